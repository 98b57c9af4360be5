-- Creates the database account of the office's web page (cuptally-web): it
-- may read every table it shows and make the changes its manager pages
-- make (users and their names, tags, payments, corrections, voids,
-- retirements, managers, the drinkers' links) and the audit of each,
-- nothing else: no DELETE of ledger rows or audit rows, no change of a
-- row's user or time. Run
-- as an administrator in the kiosk's database, with the password and
-- (optionally) the client host given as variables, so that no password is
-- written into this file:
--
--   { printf "SET @cuptally_web_password = '%s';\n" \
--         "$(printf %s "$CUPTALLY_WEB_DB_PASSWORD" | sed "s/[\\\\']/\\\\&/g")"
--     cat db/setup-web-user.sql; } | mariadb cuptally
--
-- @cuptally_web_host defaults to 'localhost' (the page runs beside the
-- database); set it to the web server's address otherwise. The account's
-- name is cuptally_web; the web page finds it in the configuration as
-- web-mysql-user and web-mysql-password.

SET @cuptally_web_host = COALESCE(@cuptally_web_host, 'localhost');
SET @cuptally_db = DATABASE();

SET @cuptally_check = IF(@cuptally_db IS NULL OR COALESCE(@cuptally_web_password, '') = '',
                         'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = ''select the database and set @cuptally_web_password''',
                         'DO 0');
PREPARE cuptally_stmt FROM @cuptally_check;
EXECUTE cuptally_stmt;

SET @cuptally_account = CONCAT('''cuptally_web''@', QUOTE(@cuptally_web_host));
SET @cuptally_sql = CONCAT('CREATE USER IF NOT EXISTS ', @cuptally_account,
                           ' IDENTIFIED BY ', QUOTE(@cuptally_web_password));
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('ALTER USER ', @cuptally_account,
                           ' IDENTIFIED BY ', QUOTE(@cuptally_web_password));
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;

SET @cuptally_on = CONCAT(' ON `', REPLACE(@cuptally_db, '`', '``'), '`.');
-- What every page reads.
SET @cuptally_sql = CONCAT('GRANT SELECT', @cuptally_on, '`balance` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT', @cuptally_on, '`cups_day` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- Managers: added, their passwords changed, removed, as on the managers' page.
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT, UPDATE (hash, changed), DELETE', @cuptally_on, '`manager` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- The audit: rows added and read, never changed.
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT', @cuptally_on, '`audit` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT, UPDATE (hash, made)', @cuptally_on, '`user_link` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- Users: new ones and new names, never a new id (cuptally-admin rename-uid).
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT, UPDATE (first, last)', @cuptally_on, '`user` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT, DELETE', @cuptally_on, '`tag` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT, DELETE', @cuptally_on, '`retired` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- The ledger: new rows, and a void's amounts set to 0; nothing else changes.
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT, UPDATE (payment, sale)', @cuptally_on, '`transaction` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT', @cuptally_on, '`voided` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;
SET @cuptally_web_password = NULL;
