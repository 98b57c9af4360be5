-- Upgrades a database whose `balance` table keeps only the sums: adds each
-- user's latest cup (`last_cup`), the triggers that keep it, and fills it
-- from the ledger. Afterwards a user's figures cost the kiosk one key look-up
-- however many payments came after their last cup (see schema.sql). Run once
-- as an administrator in the kiosk's database; it may be run again:
--
--   mariadb cuptally < db/upgrade-last-cup.sql
--
-- Kiosks may keep running meanwhile; a kiosk started before the upgrade
-- keeps reading the figures as it did. The ledger is write-locked while the
-- triggers are replaced (at once, so that no row is ever written without
-- them), and each user's row in `balance` while their latest cup is filled
-- in: a sale meanwhile waits, and on a ledger of millions of rows, where the
-- fill takes seconds, may fail with 1205 and be touched again. Run it when
-- nobody is having coffee.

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
UNLOCK TABLES;

-- A cup sold while this runs has already set its user's latest cup through
-- the new insert trigger: the fill only ever moves a latest cup later.
UPDATE balance b
    JOIN (SELECT uid, MAX(time) AS latest FROM transaction WHERE sale > 0 GROUP BY uid) c
    USING (uid)
SET b.last_cup = c.latest
WHERE b.last_cup IS NULL OR c.latest > b.last_cup;
