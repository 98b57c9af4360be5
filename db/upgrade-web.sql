-- Adds the office's cups per day (the web page's chart) to a database made
-- by an older db/schema.sql, and fills it from the ledger:
--
--   mariadb cuptally < db/upgrade-web.sql
--
-- It changes no existing table or row and may be run again: each run counts
-- every day afresh. Run it while no kiosk records a sale (a sale during the
-- count could be missed on the chart; running it again at a quiet time
-- mends that). The ledger itself is not touched.

CREATE TABLE IF NOT EXISTS cups_day (
    day  DATE NOT NULL,           -- DATE(time): the server's day, as "cups today" counts
    cups INT NOT NULL DEFAULT 0,
    PRIMARY KEY (day)
) ENGINE=InnoDB;

CREATE TRIGGER IF NOT EXISTS transaction_cups_insert AFTER INSERT ON transaction FOR EACH ROW
    INSERT INTO cups_day (day, cups) SELECT DATE(NEW.time), 1 FROM DUAL WHERE NEW.sale > 0
    ON DUPLICATE KEY UPDATE cups = cups + 1;

CREATE TRIGGER IF NOT EXISTS transaction_cups_update AFTER UPDATE ON transaction FOR EACH ROW
    INSERT INTO cups_day (day, cups)
    SELECT DATE(OLD.time), -1 FROM DUAL
    WHERE OLD.sale > 0 AND NOT (NEW.sale > 0 AND DATE(NEW.time) = DATE(OLD.time))
    UNION ALL
    SELECT DATE(NEW.time), 1 FROM DUAL
    WHERE NEW.sale > 0 AND NOT (OLD.sale > 0 AND DATE(NEW.time) = DATE(OLD.time))
    ON DUPLICATE KEY UPDATE cups = cups + VALUES(cups);

CREATE TRIGGER IF NOT EXISTS transaction_cups_delete AFTER DELETE ON transaction FOR EACH ROW
    UPDATE cups_day SET cups = cups - 1 WHERE day = DATE(OLD.time) AND OLD.sale > 0;

-- Every day counted afresh: days without a cup left go to 0.
UPDATE cups_day SET cups = 0;
INSERT INTO cups_day (day, cups)
    SELECT DATE(time), COUNT(*) FROM transaction WHERE sale > 0 GROUP BY DATE(time)
    ON DUPLICATE KEY UPDATE cups = VALUES(cups);
