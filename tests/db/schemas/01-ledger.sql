-- The kiosk's accounts: tags, users and the transaction ledger.
--
-- Load into an empty database:  mariadb cuptally < db/schema.sql
--
-- The kiosk records a sale with an INSERT that names no columns, so the
-- column order of `transaction` is part of its interface: id, time, uid,
-- payment, sale, note, source. Payments are entered by whatever manages the
-- accounts (a row with `payment` set and `sale` NULL).

CREATE TABLE user (
    uid   VARCHAR(32) NOT NULL,  -- the kiosk shows and records at most 8 characters
    first VARCHAR(64) NULL,      -- the kiosk shows at most 16 characters
    last  VARCHAR(64) NULL,
    PRIMARY KEY (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per RFID tag; a user may carry several. No foreign key: a tag may
-- be registered before its owner's row exists (the kiosk then ignores it).
CREATE TABLE tag (
    tagid BIGINT UNSIGNED NOT NULL,  -- the reader's identifier as an unsigned number
    uid   VARCHAR(32) NOT NULL,
    PRIMARY KEY (tagid),
    KEY tag_uid (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The ledger. The kiosk inserts
--   (0, NOW(), uid, NULL, price, NULL, 'Cuptally')
-- so `id` must take 0 as "next number" (the default SQL mode does).
CREATE TABLE transaction (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    time    DATETIME NOT NULL,
    uid     VARCHAR(32) NOT NULL,
    payment DECIMAL(10,2) NULL,   -- amount paid in; NULL on a sale
    sale    DECIMAL(10,2) NULL,   -- price of a sale; NULL on a payment
    note    VARCHAR(255) NULL,    -- free text of the account manager; NULL on a sale
    source  VARCHAR(32) NOT NULL, -- the program that wrote the row
    PRIMARY KEY (id),
    -- Covers the statistics statement (sums and latest sale of one user)
    -- so that it reads only this index, never the table rows.
    KEY transaction_user (uid, time, sale, payment)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
