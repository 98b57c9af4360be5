-- The kiosk's accounts: tags, users, the transaction ledger and the keys of
-- the kiosk's sales.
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
    -- Covers what the statistics read of the ledger (today's cups of one
    -- user, and the sums and latest sale of a database without `balance`),
    -- and the triggers' search for a latest cup, from the index alone.
    KEY transaction_user (uid, time, sale, payment)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The key of each sale the kiosk recorded, written in the same database
-- transaction as the sale's ledger row: a key is here exactly when its sale
-- was recorded. After a lost answer the kiosk asks this table whether the
-- sale committed; where it cannot tell, it writes the key itself with a NULL
-- transaction_id (a fence): from then on that sale can never be recorded,
-- since its own insert of the key would fail. So every sale is recorded once
-- or not at all, and the kiosk can say which. The keys are made by the kiosk
-- (128 random bits) before anything is sent; keep the rows for as long as a
-- kiosk could still ask about them. The ledger itself keeps its seven columns.
CREATE TABLE sale_key (
    sale_key       CHAR(32) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,  -- 32 lower-case hex digits
    transaction_id BIGINT UNSIGNED NULL,  -- the sale's row in `transaction`; NULL: never recorded
    time           DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,  -- when the row was written
    PRIMARY KEY (sale_key),
    UNIQUE KEY sale_key_transaction (transaction_id)  -- one key per ledger row
) ENGINE=InnoDB;

-- Each user's sums and latest cup, kept by the triggers below whoever writes
-- the ledger (the kiosk's sales, the payments of whatever books them,
-- corrections), so that a user's figures cost one key look-up however long
-- their history is: without `last_cup` the search for the latest sale reads
-- back through every payment since it. A database without this table works
-- too: the kiosk then sums the user's rows, which takes a few milliseconds per
-- ten thousand of them. db/upgrade-last-cup.sql adds `last_cup` to a table made
-- before it.
CREATE TABLE balance (
    uid      VARCHAR(8) NOT NULL,
    paid     DECIMAL(14,2) NOT NULL DEFAULT 0,  -- all payments of the user
    spent    DECIMAL(14,2) NOT NULL DEFAULT 0,  -- all sales of the user
    last_cup DATETIME NULL,                     -- the latest row with a sale above 0; NULL: none
    PRIMARY KEY (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- A new row can only make the latest cup later. A row changed or deleted
-- that may have been the latest cup (a void sets its sale to 0.00, a
-- correction moves it to another user or time) has the user's latest cup
-- looked up again, from the end of the user's rows in `transaction_user`.
-- Each trigger is one statement, so that this file loads through the
-- client library as well as through the mariadb command.
CREATE TRIGGER transaction_balance_insert AFTER INSERT ON transaction FOR EACH ROW
    INSERT INTO balance (uid, paid, spent, last_cup)
    VALUES (NEW.uid, IFNULL(NEW.payment, 0), IFNULL(NEW.sale, 0), IF(NEW.sale > 0, NEW.time, NULL))
    ON DUPLICATE KEY UPDATE paid = paid + VALUES(paid), spent = spent + VALUES(spent),
        last_cup = IF(last_cup IS NULL OR VALUES(last_cup) > last_cup, VALUES(last_cup), last_cup);

CREATE TRIGGER transaction_balance_update AFTER UPDATE ON transaction FOR EACH ROW
    INSERT INTO balance (uid, paid, spent, last_cup)
    VALUES (OLD.uid, -IFNULL(OLD.payment, 0), -IFNULL(OLD.sale, 0), NULL),
           (NEW.uid, IFNULL(NEW.payment, 0), IFNULL(NEW.sale, 0), IF(NEW.sale > 0, NEW.time, NULL))
    ON DUPLICATE KEY UPDATE paid = paid + VALUES(paid), spent = spent + VALUES(spent),
        last_cup = IF(uid = OLD.uid AND OLD.sale > 0 AND last_cup <= OLD.time,
                      (SELECT t.time FROM transaction t WHERE t.uid = OLD.uid AND t.sale > 0
                       ORDER BY t.time DESC LIMIT 1),
                      IF(last_cup IS NULL OR VALUES(last_cup) > last_cup, VALUES(last_cup), last_cup));

CREATE TRIGGER transaction_balance_delete AFTER DELETE ON transaction FOR EACH ROW
    UPDATE balance SET paid = paid - IFNULL(OLD.payment, 0), spent = spent - IFNULL(OLD.sale, 0),
        last_cup = IF(OLD.sale > 0 AND last_cup <= OLD.time,
                      (SELECT t.time FROM transaction t WHERE t.uid = OLD.uid AND t.sale > 0
                       ORDER BY t.time DESC LIMIT 1),
                      last_cup)
    WHERE uid = OLD.uid;

-- Adding the table to a ledger that already has rows: create it and the
-- triggers as above, then fill it once, with the ledger's writers stopped:
--   INSERT INTO balance SELECT uid, IFNULL(SUM(payment), 0), IFNULL(SUM(sale), 0),
--   MAX(IF(sale > 0, time, NULL)) FROM transaction GROUP BY uid;

-- The office's cups per day, kept by the triggers below whoever writes the
-- ledger, so that the web page's chart of the last 30 days reads a few rows
-- a day rather than every sale of those days. A cup is a row with a sale
-- above 0; a void (the sale set to 0) takes it back from its day. A change
-- that keeps a cup on its day (a new uid) touches no row here.
-- A day's count is spread over up to 16 rows (slots), a sale adding to one
-- drawn at random: with one row a day every sale of every kiosk updated
-- that row, and on a cluster sales written to different nodes at once
-- refused each other (1213) on it. A day's cups are the sum of its slots.
-- A cup taken back comes off the day's fullest slot, so that no slot goes
-- below 0.
-- db/upgrade-web.sql adds the table to an existing database (or brings the
-- one-row-a-day table to this form) and fills it.
CREATE TABLE cups_day (
    day  DATE NOT NULL,                      -- DATE(time): the server's day, as "cups today" counts
    slot TINYINT UNSIGNED NOT NULL DEFAULT 0, -- 0 to 15
    cups INT NOT NULL DEFAULT 0,
    PRIMARY KEY (day, slot)
) ENGINE=InnoDB;

CREATE TRIGGER transaction_cups_insert AFTER INSERT ON transaction FOR EACH ROW
    INSERT INTO cups_day (day, slot, cups)
    SELECT DATE(NEW.time), FLOOR(RAND() * 16), 1 FROM DUAL WHERE NEW.sale > 0
    ON DUPLICATE KEY UPDATE cups = cups + 1;

-- A change is two triggers, one statement each (so that this file loads
-- as it is, without a client's delimiter): the cup taken from its old day,
-- then the cup added to its new day.
CREATE TRIGGER transaction_cups_update AFTER UPDATE ON transaction FOR EACH ROW
    UPDATE cups_day SET cups = cups - 1
    WHERE day = DATE(OLD.time) AND cups > 0
      AND OLD.sale > 0 AND NOT (NEW.sale > 0 AND DATE(NEW.time) = DATE(OLD.time))
    ORDER BY cups DESC, slot LIMIT 1;

CREATE TRIGGER transaction_cups_update_new AFTER UPDATE ON transaction FOR EACH ROW
    FOLLOWS transaction_cups_update
    INSERT INTO cups_day (day, slot, cups)
    SELECT DATE(NEW.time), FLOOR(RAND() * 16), 1 FROM DUAL
    WHERE NEW.sale > 0 AND NOT (OLD.sale > 0 AND DATE(NEW.time) = DATE(OLD.time))
    ON DUPLICATE KEY UPDATE cups = cups + 1;

CREATE TRIGGER transaction_cups_delete AFTER DELETE ON transaction FOR EACH ROW
    UPDATE cups_day SET cups = cups - 1
    WHERE day = DATE(OLD.time) AND cups > 0 AND OLD.sale > 0
    ORDER BY cups DESC, slot LIMIT 1;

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
