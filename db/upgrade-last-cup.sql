-- Brings a database's `balance` table to the form schema.sql makes: each
-- user's sums and latest cup (`last_cup`), kept by triggers on the ledger.
-- A database without the table (made before the kiosk kept the sums) gets
-- it, filled from the ledger, with its `uid` as wide as the ledger's; one
-- whose table keeps only the sums gets `last_cup`, filled in. Afterwards a
-- user's figures cost the kiosk one key look-up however long their history
-- (see schema.sql). Run as an administrator in the kiosk's database; it may
-- be run again, before or after the other upgrade scripts:
--
--   mariadb cuptally < db/upgrade-last-cup.sql
--
-- The kiosk's account (cuptally@'%', or the host in @cuptally_host) is let
-- read a table it makes. Kiosks may keep running meanwhile; a kiosk started
-- before the upgrade keeps reading the figures as it did. The ledger is
-- write-locked while the triggers are replaced and a new table is filled
-- (at once, so that no row is ever written without them or counted twice),
-- and each user's row in `balance` while their latest cup is filled in: a
-- sale meanwhile waits, and on a ledger of millions of rows, where the fill
-- takes seconds, may fail with 1205 and be touched again. Run it when
-- nobody is having coffee.

-- Without the ledger there is nothing to upgrade: load schema.sql instead.
SELECT 1 FROM transaction LIMIT 0;

SET @cuptally_new_balance = NOT EXISTS (
    SELECT 1 FROM information_schema.tables
    WHERE table_schema = DATABASE() AND table_name = 'balance');
SET @cuptally_uid = (
    SELECT column_type FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 'transaction' AND column_name = 'uid');
SET @cuptally_sql = IF(@cuptally_new_balance,
    CONCAT('CREATE TABLE balance (',
           'uid ', @cuptally_uid, ' NOT NULL, ',
           'paid DECIMAL(14,2) NOT NULL DEFAULT 0, ',
           'spent DECIMAL(14,2) NOT NULL DEFAULT 0, ',
           'last_cup DATETIME NULL, ',
           'PRIMARY KEY (uid)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4'),
    'DO 0');
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;

SET @cuptally_sql = IF(
    EXISTS (SELECT 1 FROM information_schema.columns
            WHERE table_schema = DATABASE() AND table_name = 'balance' AND column_name = 'last_cup'),
    'DO 0',
    'ALTER TABLE balance ADD COLUMN last_cup DATETIME NULL');
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;

LOCK TABLES transaction WRITE, balance WRITE;
DROP TRIGGER IF EXISTS transaction_balance_insert;
DROP TRIGGER IF EXISTS transaction_balance_update;
DROP TRIGGER IF EXISTS transaction_balance_delete;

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

-- A new table is filled while the ledger is locked, so that every row is
-- counted once: before the triggers nothing was kept, after them the
-- triggers keep it.
SET @cuptally_sql = IF(@cuptally_new_balance,
    'INSERT INTO balance SELECT uid, IFNULL(SUM(payment), 0), IFNULL(SUM(sale), 0), MAX(IF(sale > 0, time, NULL)) FROM transaction GROUP BY uid',
    'DO 0');
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;
UNLOCK TABLES;

-- A cup sold while this runs has already set its user's latest cup through
-- the new insert trigger: the fill only ever moves a latest cup later.
UPDATE balance b
    JOIN (SELECT uid, MAX(time) AS latest FROM transaction WHERE sale > 0 GROUP BY uid) c
    USING (uid)
SET b.last_cup = c.latest
WHERE b.last_cup IS NULL OR c.latest > b.last_cup;

-- The kiosk reads the sums; an account that does not exist is left alone.
SET @cuptally_host = COALESCE(@cuptally_host, '%');
SET @cuptally_sql = IF(
    EXISTS (SELECT 1 FROM mysql.user WHERE User = 'cuptally' AND Host = @cuptally_host),
    CONCAT('GRANT SELECT ON `', REPLACE(DATABASE(), '`', '``'), '`.`balance` TO ''cuptally''@',
           QUOTE(@cuptally_host)),
    'DO 0');
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;
