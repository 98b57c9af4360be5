-- Upgrades a database made before the kiosk kept sale keys: adds the table
-- `sale_key` (see schema.sql for what it holds) and lets the kiosk's account
-- read and add to it. The kiosk does not start without this table, since
-- without it a sale whose answer was lost could not be settled. Run once as
-- an administrator in the kiosk's database; the ledger is not touched, and
-- kiosks may keep running meanwhile:
--
--   mariadb cuptally < db/upgrade-sale-key.sql
--
-- The account is cuptally@'%' unless @cuptally_host is set first, as for
-- setup-user.sql. An account that does not exist is left alone.

CREATE TABLE IF NOT EXISTS sale_key (
    sale_key       CHAR(32) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,  -- 32 lower-case hex digits
    transaction_id BIGINT UNSIGNED NULL,  -- the sale's row in `transaction`; NULL: never recorded
    time           DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,  -- when the row was written
    PRIMARY KEY (sale_key),
    UNIQUE KEY sale_key_transaction (transaction_id)  -- one key per ledger row
) ENGINE=InnoDB;

SET @cuptally_host = COALESCE(@cuptally_host, '%');
SET @cuptally_db = DATABASE();
SET @cuptally_account = CONCAT('''cuptally''@', QUOTE(@cuptally_host));
SET @cuptally_sql = IF(
    EXISTS (SELECT 1 FROM mysql.user WHERE User = 'cuptally' AND Host = @cuptally_host),
    CONCAT('GRANT SELECT, INSERT ON `', REPLACE(@cuptally_db, '`', '``'), '`.`sale_key` TO ',
           @cuptally_account),
    'DO 0');
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;
