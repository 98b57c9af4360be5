-- The web page's benchmark office: @users users (1000 unless set) with a
-- tag each, and @rows ledger rows (10,000,000 unless set) over the last two
-- years, a row every 6 seconds with the users taking turns: one row in
-- twenty of each user a payment, the others cups of 0.50. A payment is
-- 10.00, so that the office is in credit, but 9.00 for every tenth user,
-- who is then in debt beyond any sane limit and marked on the board. Then the
-- kept sums (`balance`) and the cups per day (`cups_day`) filled from them.
--
-- Load it into a database made by db/schema.sql. bench_web does so with the
-- ledger's insert triggers set aside (row by row through them the fill
-- takes far longer); by hand, the same without that:
--
--   { echo 'SET @rows = 1000000;'; cat bench/web/fill-ledger.sql; } | mariadb DB
--
-- It needs MariaDB's sequence engine (seq_1_to_N). The data stays in the
-- benchmark's throwaway server, never in the repository.

SET @users = COALESCE(@users, 1000);
SET @rows = COALESCE(@rows, 10000000);

SET @fill = CONCAT("INSERT INTO user SELECT CONCAT('u', LPAD(seq, 4, '0')), ",
                   "CONCAT('First', seq), CONCAT('Last', seq) FROM seq_1_to_", @users);
PREPARE fill_statement FROM @fill;
EXECUTE fill_statement;
SET @fill = CONCAT("INSERT INTO tag SELECT seq, CONCAT('u', LPAD(seq, 4, '0')) FROM seq_1_to_",
                   @users);
PREPARE fill_statement FROM @fill;
EXECUTE fill_statement;

-- The user index is built once after the rows are in (sorted, much faster
-- than row by row).
ALTER TABLE transaction DROP KEY transaction_user;
SET @fill = CONCAT("INSERT INTO transaction SELECT 0, NOW() - INTERVAL (seq * 6) SECOND, ",
                   "CONCAT('u', LPAD(seq % ", @users, " + 1, 4, '0')), ",
                   "IF(seq DIV ", @users, " % 20 = 0, ",
                   "IF((seq % ", @users, " + 1) % 10 = 0, 9.00, 10.00), NULL), ",
                   "IF(seq DIV ", @users, " % 20 = 0, NULL, 0.50), NULL, 'bench' ",
                   "FROM seq_1_to_", @rows);
PREPARE fill_statement FROM @fill;
EXECUTE fill_statement;
DEALLOCATE PREPARE fill_statement;
ALTER TABLE transaction ADD KEY transaction_user (uid, time, sale, payment);
ANALYZE TABLE transaction;

-- The columns named: a column added to a kept table later must not make the
-- fill fail (bench_web_smoke runs this file in CI, so that it cannot rot).
DELETE FROM balance;
INSERT INTO balance (uid, paid, spent, last_cup)
    SELECT uid, IFNULL(SUM(payment), 0), IFNULL(SUM(sale), 0), MAX(IF(sale > 0, time, NULL))
    FROM transaction GROUP BY uid;
DELETE FROM cups_day;
INSERT INTO cups_day (day, slot, cups) SELECT DATE(time), 0, COUNT(*) FROM transaction
    WHERE sale > 0 GROUP BY DATE(time);
