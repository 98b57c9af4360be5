-- Adds the admin tool's side tables (retired users, voided ledger rows,
-- web page managers) to a database made by an older db/schema.sql:
--
--   mariadb cuptally < db/upgrade-admin.sql
--
-- It changes no existing table or row and may be run again: a table that
-- exists is left as it is. The kiosk keeps running meanwhile.

-- Users who have left. Retiring removes their tags, so the kiosks no longer
-- know them; their ledger rows and balance stay.
CREATE TABLE IF NOT EXISTS retired (
    uid  VARCHAR(8) NOT NULL,
    time DATETIME NOT NULL,     -- when they were retired
    PRIMARY KEY (uid)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Ledger rows taken back. A voided row stays in `transaction` with its
-- amount set to 0.00 (so that `balance`, cups and the last cup no longer
-- count it); what it held, when and why it was voided are kept here.
CREATE TABLE IF NOT EXISTS voided (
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
CREATE TABLE IF NOT EXISTS manager (
    name    VARCHAR(64) NOT NULL,
    hash    VARCHAR(128) CHARACTER SET ascii NOT NULL,
    created DATETIME NOT NULL,
    changed DATETIME NOT NULL,      -- when the password was last set
    PRIMARY KEY (name)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
