-- Demo accounts for trying the kiosk: load after schema.sql.
--
--   mariadb cuptally < db/demo.sql
--
-- Tags 1001..1005 suit the reader simulator; 2147483649 (0x80000001) has the
-- top bit of the reader's 32-bit identifier set.

INSERT INTO user (uid, first, last) VALUES
    ('jdoe', 'John', 'Doe'),           -- in credit, had coffee today
    ('asmith', 'Alice', 'Smith'),      -- in debit
    ('bnew', 'Bob', 'Newman'),         -- no transactions at all: "never"
    ('guest', NULL, NULL),             -- names unknown
    ('mmuster', 'Maximiliane', 'Mustermann-Luedenscheid'); -- names longer than the kiosk shows

INSERT INTO tag (tagid, uid) VALUES
    (1001, 'jdoe'),
    (1002, 'asmith'),
    (2147483649, 'asmith'),
    (1003, 'bnew'),
    (1004, 'guest'),
    (1005, 'mmuster'),
    (1006, 'nobody');                  -- registered tag whose owner has no user row

INSERT INTO transaction (id, time, uid, payment, sale, note, source) VALUES
    (0, NOW() - INTERVAL 30 DAY, 'jdoe', 20.00, NULL, 'cash', 'demo'),
    (0, NOW() - INTERVAL 2 DAY, 'jdoe', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 3 HOUR, 'jdoe', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 20 MINUTE, 'jdoe', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 10 DAY, 'asmith', 2.00, NULL, 'cash', 'demo'),
    (0, NOW() - INTERVAL 9 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 8 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 7 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 6 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 5 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 4 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 1 DAY, 'guest', 5.00, NULL, 'cash', 'demo'),
    (0, NOW() - INTERVAL 1 DAY, 'guest', NULL, 0.50, NULL, 'Cuptally'),
    (0, NOW() - INTERVAL 1 HOUR, 'mmuster', 10.00, NULL, 'transfer', 'demo'),
    (0, NOW() - INTERVAL 40 SECOND, 'mmuster', NULL, 0.50, NULL, 'Cuptally');
