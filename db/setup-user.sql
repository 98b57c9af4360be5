-- Creates the kiosk's database account: it may read tags, users and the
-- per-user sums, read and add transactions and sale keys, nothing else. Run as an
-- administrator in the kiosk's database, with the password and (optionally)
-- the client host given as variables, so that no password is written into
-- this file:
--
--   { printf "SET @cuptally_password = '%s';\n" \
--         "$(printf %s "$CUPTALLY_DB_PASSWORD" | sed "s/[\\\\']/\\\\&/g")"
--     cat db/setup-user.sql; } | mariadb cuptally
--
-- @cuptally_host defaults to '%' (any host); set it to the kiosk's address
-- to narrow the account. The account's name is cuptally.

SET @cuptally_host = COALESCE(@cuptally_host, '%');
SET @cuptally_db = DATABASE();

-- Refuse to run without a database or without a password.
SET @cuptally_check = IF(@cuptally_db IS NULL OR COALESCE(@cuptally_password, '') = '',
                         'SIGNAL SQLSTATE ''45000'' SET MESSAGE_TEXT = ''select the database and set @cuptally_password''',
                         'DO 0');
PREPARE cuptally_stmt FROM @cuptally_check;
EXECUTE cuptally_stmt;

SET @cuptally_account = CONCAT('''cuptally''@', QUOTE(@cuptally_host));
SET @cuptally_sql = CONCAT('CREATE USER IF NOT EXISTS ', @cuptally_account,
                           ' IDENTIFIED BY ', QUOTE(@cuptally_password));
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- An existing account gets the new password.
SET @cuptally_sql = CONCAT('ALTER USER ', @cuptally_account,
                           ' IDENTIFIED BY ', QUOTE(@cuptally_password));
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;

SET @cuptally_sql = CONCAT('GRANT SELECT ON `', REPLACE(@cuptally_db, '`', '``'), '`.`tag` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT ON `', REPLACE(@cuptally_db, '`', '``'), '`.`user` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT ON `', REPLACE(@cuptally_db, '`', '``'), '`.`transaction` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- The sale keys: the kiosk adds one with each sale, and one to settle a
-- sale whose answer was lost; it never changes or removes them.
SET @cuptally_sql = CONCAT('GRANT SELECT, INSERT ON `', REPLACE(@cuptally_db, '`', '``'), '`.`sale_key` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
-- The per-user sums: read only; the ledger's triggers keep them.
SET @cuptally_sql = CONCAT('GRANT SELECT ON `', REPLACE(@cuptally_db, '`', '``'), '`.`balance` TO ', @cuptally_account);
PREPARE cuptally_stmt FROM @cuptally_sql;
EXECUTE cuptally_stmt;
DEALLOCATE PREPARE cuptally_stmt;
SET @cuptally_password = NULL;
