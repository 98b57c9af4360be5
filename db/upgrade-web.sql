-- Adds the office's cups per day (the web page's chart) to a database made
-- by an older db/schema.sql, or brings a table of one row a day to the form
-- of several slots a day, and fills it from the ledger:
--
--   mariadb cuptally < db/upgrade-web.sql
--
-- It changes no other table and may be run again: each run counts every
-- day afresh from the ledger. Run it while no kiosk records a sale (a sale
-- during the change could be missed on the chart; running it again at a
-- quiet time mends that). The ledger itself is not touched.

CREATE TABLE IF NOT EXISTS cups_day (
    day  DATE NOT NULL,                      -- DATE(time): the server's day, as "cups today" counts
    slot TINYINT UNSIGNED NOT NULL DEFAULT 0, -- 0 to 15
    cups INT NOT NULL DEFAULT 0,
    PRIMARY KEY (day, slot)
) ENGINE=InnoDB;

-- The table of one row a day: its rows become slot 0 of their day.
SET @cuptally_sql = IF((SELECT COUNT(*) FROM information_schema.columns
                        WHERE table_schema = DATABASE() AND table_name = 'cups_day'
                          AND column_name = 'slot') = 0,
                       'ALTER TABLE cups_day ADD COLUMN slot TINYINT UNSIGNED NOT NULL DEFAULT 0 AFTER day, DROP PRIMARY KEY, ADD PRIMARY KEY (day, slot)',
                       'DO 0');
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;

-- The triggers as db/schema.sql has them, in place of any older ones.
DROP TRIGGER IF EXISTS transaction_cups_insert;
DROP TRIGGER IF EXISTS transaction_cups_update_new;
DROP TRIGGER IF EXISTS transaction_cups_update;
DROP TRIGGER IF EXISTS transaction_cups_delete;

CREATE TRIGGER transaction_cups_insert AFTER INSERT ON transaction FOR EACH ROW
    INSERT INTO cups_day (day, slot, cups)
    SELECT DATE(NEW.time), FLOOR(RAND() * 16), 1 FROM DUAL WHERE NEW.sale > 0
    ON DUPLICATE KEY UPDATE cups = cups + 1;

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

-- Every day counted afresh, at once for a reader: each day's cups in its
-- slot 0.
START TRANSACTION;
DELETE FROM cups_day;
INSERT INTO cups_day (day, slot, cups)
    SELECT DATE(time), 0, COUNT(*) FROM transaction WHERE sale > 0 GROUP BY DATE(time);
COMMIT;
