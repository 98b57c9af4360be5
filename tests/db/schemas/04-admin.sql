-- The kiosk's accounts: tags, users and the transaction ledger.
--
-- Load into an empty database:  mariadb cuptally < db/schema.sql
--
-- The kiosk records a sale with an INSERT that names no columns, so the
-- column order of `transaction` is part of its interface: id, time, uid,
-- payment, sale, note, source. Payments are entered by whatever manages the
-- accounts (a row with `payment` set and `sale` NULL).

CREATE TABLE user (
    uid   VARCHAR(8) NOT NULL,   -- the kiosk keeps user ids of at most 8 characters
    first VARCHAR(64) NULL,      -- the kiosk shows at most 16 characters
    last  VARCHAR(64) NULL,
    PRIMARY KEY (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per RFID tag; a user may carry several. No foreign key: a tag may
-- be registered before its owner's row exists (the kiosk then ignores it).
CREATE TABLE tag (
    tagid BIGINT UNSIGNED NOT NULL,  -- the reader's identifier as an unsigned number
    uid   VARCHAR(8) NOT NULL,
    PRIMARY KEY (tagid),
    KEY tag_uid (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The ledger. The kiosk inserts
--   (0, NOW(), uid, NULL, price, NULL, 'Cuptally')
-- so `id` must take 0 as "next number" (the default SQL mode does).
CREATE TABLE transaction (
    id      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    time    DATETIME NOT NULL,
    uid     VARCHAR(8) NOT NULL,
    payment DECIMAL(10,2) NULL,   -- amount paid in; NULL on a sale
    sale    DECIMAL(10,2) NULL,   -- price of a sale; NULL on a payment
    note    VARCHAR(255) NULL,    -- free text of the account manager; NULL on a sale
    source  VARCHAR(32) NOT NULL, -- the program that wrote the row
    PRIMARY KEY (id),
    -- Covers the statistics statement (sums and latest sale of one user)
    -- so that it reads only this index, never the table rows.
    KEY transaction_user (uid, time, sale, payment)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Each user's sums, kept by the triggers below whoever writes the ledger
-- (the kiosk's sales, the payments of whatever books them, corrections), so
-- that a balance costs one key look-up however long a user's history is.
-- A database without this table works too: the kiosk then sums the user's
-- rows, which takes a few milliseconds per ten thousand of them.
CREATE TABLE balance (
    uid   VARCHAR(8) NOT NULL,
    paid  DECIMAL(14,2) NOT NULL DEFAULT 0,  -- all payments of the user
    spent DECIMAL(14,2) NOT NULL DEFAULT 0,  -- all sales of the user
    PRIMARY KEY (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TRIGGER transaction_balance_insert AFTER INSERT ON transaction FOR EACH ROW
    INSERT INTO balance (uid, paid, spent)
    VALUES (NEW.uid, IFNULL(NEW.payment, 0), IFNULL(NEW.sale, 0))
    ON DUPLICATE KEY UPDATE paid = paid + VALUES(paid), spent = spent + VALUES(spent);

CREATE TRIGGER transaction_balance_update AFTER UPDATE ON transaction FOR EACH ROW
    INSERT INTO balance (uid, paid, spent)
    VALUES (OLD.uid, -IFNULL(OLD.payment, 0), -IFNULL(OLD.sale, 0)),
           (NEW.uid, IFNULL(NEW.payment, 0), IFNULL(NEW.sale, 0))
    ON DUPLICATE KEY UPDATE paid = paid + VALUES(paid), spent = spent + VALUES(spent);

CREATE TRIGGER transaction_balance_delete AFTER DELETE ON transaction FOR EACH ROW
    UPDATE balance SET paid = paid - IFNULL(OLD.payment, 0), spent = spent - IFNULL(OLD.sale, 0)
    WHERE uid = OLD.uid;

-- Adding the table to a ledger that already has rows: create it and the
-- triggers as above, then fill it once, with the ledger's writers stopped:
--   INSERT INTO balance SELECT uid, IFNULL(SUM(payment), 0), IFNULL(SUM(sale), 0)
--   FROM transaction GROUP BY uid;

-- The admin tool's side tables. They stand beside `user` and `transaction`
-- rather than adding columns, since other writers insert into those tables
-- without naming columns. db/upgrade-admin.sql adds them to an existing
-- database.

-- Users who have left. Retiring removes their tags, so the kiosks no longer
-- know them; their ledger rows and balance stay.
CREATE TABLE retired (
    uid  VARCHAR(8) NOT NULL,
    time DATETIME NOT NULL,     -- when they were retired
    PRIMARY KEY (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ledger rows taken back. A voided row stays in `transaction` with its
-- amount set to 0.00 (so that `balance`, cups and the last cup no longer
-- count it); what it held, when and why it was voided are kept here.
CREATE TABLE voided (
    id      BIGINT UNSIGNED NOT NULL, -- the `transaction` row
    time    DATETIME NOT NULL,        -- when it was voided
    payment DECIMAL(10,2) NULL,       -- the row's amounts before
    sale    DECIMAL(10,2) NULL,
    note    VARCHAR(255) NULL,        -- why ("undo" for a drinker's latest cup)
    source  VARCHAR(32) NOT NULL,     -- the program that voided it
    PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Logins of the office's web page, set with cuptally-admin manager. Only
-- an Argon2id hash of each password is kept (libsodium's string form,
-- which carries its own salt and limits).
CREATE TABLE manager (
    name    VARCHAR(64) NOT NULL,
    hash    VARCHAR(128) CHARACTER SET ascii NOT NULL,
    created DATETIME NOT NULL,
    changed DATETIME NOT NULL,      -- when the password was last set
    PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
