-- Adds the audit of every change the books make and the drinkers' private
-- links of the web page to a database made by an older db/schema.sql:
--
--   mariadb cuptally < db/upgrade-audit.sql
--
-- It changes no existing table or row and may be run again: a table that
-- exists is left as it is. The kiosk keeps running meanwhile. Run
-- db/setup-web-user.sql again afterwards, so that the web page's account may
-- write the audit, the links and the managers.

CREATE TABLE IF NOT EXISTS audit (
    id         BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
    time       DATETIME NOT NULL,
    actor_kind VARCHAR(8) NOT NULL,    -- 'admin' (the tool), 'manager' (the web page), 'link'
    actor      VARCHAR(64) NOT NULL,   -- the system user, the manager, or the link's user
    uid        VARCHAR(8) NULL,        -- the user changed, if any
    what       VARCHAR(2048) NOT NULL, -- the books' line of what changed
    PRIMARY KEY (id),
    KEY audit_uid (uid, id)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS user_link (
    uid  VARCHAR(8) NOT NULL,
    hash CHAR(64) CHARACTER SET ascii NOT NULL, -- BLAKE2b of the token, hex
    made DATETIME NOT NULL,
    PRIMARY KEY (uid),
    UNIQUE KEY user_link_hash (hash)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
