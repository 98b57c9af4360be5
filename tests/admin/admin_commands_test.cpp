// Every changing command of cuptally-admin and the inputs it must refuse,
// each on a fresh copy of one small office: the exit status, the line it
// prints, and which tables it changed. A refusal changes no table at all.
#include <gtest/gtest.h>

#include <string>

#include "admin_harness.h"
#include "fixtures/mariadb_fixture.h"

namespace {

// jdoe: paid 10.00, a cup just now and a voided one (balance 9.50);
// asmith: a cup two hours ago (-0.50); old: retired, paid 5.00; bnew: no
// rows; ghost: no user, but a tag and a payment of 2.00 booked under the id.
// asmith's second tag has every bit set: ids next to it are other tags.
constexpr const char *OFFICE =
    "INSERT INTO user VALUES ('jdoe', 'John', 'Doe'), ('asmith', 'Alice', 'Smith'), "
    "('old', 'Olga', 'Old'), ('bnew', 'Bob', 'New');"
    "INSERT INTO tag VALUES (1001, 'jdoe'), (1002, 'asmith'), (1003, 'ghost'), "
    "(18446744073709551615, 'asmith');"
    "INSERT INTO retired VALUES ('old', NOW() - INTERVAL 7 DAY);"
    "INSERT INTO transaction VALUES "
    "(1, NOW() - INTERVAL 1 DAY, 'jdoe', 10.00, NULL, 'cash', 'cuptally-admin'),"
    "(2, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally'),"
    "(3, NOW() - INTERVAL 2 HOUR, 'asmith', NULL, 0.50, NULL, 'Cuptally'),"
    "(4, NOW() - INTERVAL 1 DAY, 'old', 5.00, NULL, NULL, 'cuptally-admin'),"
    "(5, NOW() - INTERVAL 1 HOUR, 'jdoe', NULL, 0.00, NULL, 'Cuptally'),"
    "(6, NOW() - INTERVAL 1 DAY, 'ghost', 2.00, NULL, NULL, 'cuptally-admin');"
    "INSERT INTO voided VALUES (5, NOW(), NULL, 0.50, 'touched twice', 'cuptally-admin');"
    "INSERT INTO manager VALUES ('boss', '$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA', "
    "NOW(), NOW())";

// One command line with everything it may do to the office: what it prints, how it exits and which
// tables differ afterwards. A refusal leaves changes empty, which is itself a check, since the
// test compares the tables after refusals too. The amounts and ids in a row follow from OFFICE, so
// a change there, such as one more ledger row, has to be carried through the rows below.
struct command_case {
    // The text passes through a shell, so it needs shell quoting inside the C++ quoting. That is
    // also how odd bytes get in: printf 'A\351' gives a name that is not valid UTF-8, and printf
    // '%065d' 0 gives one of 65 characters. A bare -- ends the options, so that -0.50 or -x
    // arrives as an argument.
    const char *args;
    // 0 is success. 1 means the command was well formed but the books do not allow it, such as an
    // unknown user or a tag already taken. 2 means the command line itself is wrong, such as a bad
    // amount, a bad date or a missing argument.
    int status;
    // A success needs its closing line end here, because the whole output is compared. For
    // example, pay jdoe 10.5 prints transaction 7, as OFFICE uses ids 1 to 6, and balance 20.00,
    // which is 9.50 + 10.50.
    const char *line;    // success: the whole of standard output; refusal: part of stderr
    // Compared as one string, so the names are separated by single spaces and their order counts.
    // A changed ledger amount also changes balance, so pay, void and undo name both tables; retire
    // names neither, because the books stay as they are. A table goes in only if its rows really
    // differ: retiring bnew, who has no tags, changes retired alone.
    const char *changes; // the tables a success changes, in admin_snapshot's order
    // It runs after the command and must give a single value, so several facts are joined with
    // slashes. For rename-uid, 9.50/0/3/jd says that the balance moved, nothing is left under the
    // old id, three ledger rows followed, and so did the tag. CONCAT gives NULL if any part is
    // NULL, which is why the check on a payment wraps the empty sale in IFNULL.
    const char *check;   // a SELECT whose value shows the change, or null
    // Needed whenever check is set and not read otherwise. It is compared as text, so amounts
    // carry both decimals: 9.00, not 9.
    const char *value;
};

constexpr command_case CASES[] = {
    // Users.
    {"add-user bnew2 Bob Newman", 0, "added user bnew2 (Bob Newman)\n", "user",
     "SELECT CONCAT(first, '/', last) FROM user WHERE uid = 'bnew2'", "Bob/Newman"},
    {"add-user single Cher ''", 0, "added user single (Cher)\n", "user",
     "SELECT CONCAT(first, '/', last, '/') FROM user WHERE uid = 'single'", "Cher//"},
    {"add-user ghost Gho St", 0,
     "added user ghost (Gho St); earlier ledger rows: 1, balance \xC2\xA3"
     "2.00\n",
     "user", nullptr, nullptr},
    {"add-user jdoe Jane Doe", 1, "user jdoe exists already (John Doe)", "", nullptr, nullptr},
    {"add-user JDOE Jane Doe", 1, "user jdoe exists already (John Doe)", "", nullptr, nullptr},
    {"add-user toolongid A B", 2, "1 to 8", "", nullptr, nullptr},
    {"add-user \"o'b\" A B", 2, "letters, digits", "", nullptr, nullptr},
    {"add-user -- -x A B", 2, "letters, digits", "", nullptr, nullptr},
    {"add-user nn '' Doe", 2, "first name", "", nullptr, nullptr},
    {"add-user nn \"$(printf 'A\\tB')\" Doe", 2, "first name", "", nullptr, nullptr},
    {"add-user nn \"$(printf 'A\\351')\" Doe", 2, "first name", "", nullptr, nullptr},
    {"add-user nn A \"$(printf '%065d' 0)\"", 2, "last name", "", nullptr, nullptr},
    {"rename jdoe Jonathan Doe", 0, "renamed jdoe: John Doe -> Jonathan Doe\n", "user",
     "SELECT first FROM user WHERE uid = 'jdoe'", "Jonathan"},
    {"rename ghost A B", 1, "no user ghost", "", nullptr, nullptr},
    // A new id takes the tags and every ledger row along; the sums follow.
    {"rename-uid jdoe jd", 0, "moved jdoe (John Doe) to jd: 1 tags, 3 ledger rows\n",
     "user tag transaction balance",
     "SELECT CONCAT((SELECT paid - spent FROM balance WHERE uid = 'jd'), '/', "
     "(SELECT COUNT(*) FROM balance WHERE uid = 'jdoe'), '/', "
     "(SELECT COUNT(*) FROM transaction WHERE uid = 'jd'), '/', "
     "(SELECT uid FROM tag WHERE tagid = 1001))",
     "9.50/0/3/jd"},
    {"rename-uid old olga", 0, "moved old (Olga Old) to olga: 0 tags, 1 ledger rows\n",
     "user transaction balance retired", "SELECT uid FROM retired", "olga"},
    {"rename-uid jdoe asmith", 1, "asmith is taken", "", nullptr, nullptr},
    {"rename-uid jdoe ghost", 1, "ghost is taken", "", nullptr, nullptr},
    {"rename-uid jdoe jdoe", 1, "already the id", "", nullptr, nullptr},
    {"rename-uid jdoe 'j d'", 2, "letters, digits", "", nullptr, nullptr},
    {"rename-uid nobody nb", 1, "no user nobody", "", nullptr, nullptr},
    // Retiring keeps the books and ends the tags.
    {"retire jdoe", 0,
     "retired jdoe (John Doe): tags 1001 removed; balance \xC2\xA3"
     "9.50 stays on the books\n",
     "tag retired",
     "SELECT CONCAT((SELECT COUNT(*) FROM tag WHERE uid = 'jdoe'), '/', "
     "(SELECT COUNT(*) FROM transaction WHERE uid = 'jdoe'))",
     "0/3"},
    {"retire bnew", 0,
     "retired bnew (Bob New): no tags; balance \xC2\xA3"
     "0.00 stays on the books\n",
     "retired", nullptr, nullptr},
    {"retire old", 1, "old (Olga Old) is retired already", "", nullptr, nullptr},
    {"retire ghost", 1, "no user ghost", "", nullptr, nullptr},
    {"reinstate old", 0, "reinstated old (Olga Old); give them a tag with add-tag or enrol\n",
     "retired", "SELECT COUNT(*) FROM retired", "0"},
    {"reinstate jdoe", 1, "jdoe (John Doe) is not retired", "", nullptr, nullptr},
    // Tags.
    {"add-tag 004243 jdoe", 0, "tag 4243 given to jdoe (John Doe)\n", "tag",
     "SELECT uid FROM tag WHERE tagid = 4243", "jdoe"},
    {"add-tag 18446744073709551614 jdoe", 0, "tag 18446744073709551614 given to jdoe (John Doe)\n",
     "tag", "SELECT uid FROM tag WHERE tagid = 18446744073709551614", "jdoe"},
    {"remove-tag 18446744073709551614", 1, "no tag 18446744073709551614", "", nullptr, nullptr},
    {"remove-tag 18446744073709551615", 0,
     "tag 18446744073709551615 taken from asmith (Alice Smith)\n", "tag",
     "SELECT COUNT(*) FROM tag WHERE uid = 'asmith'", "1"},
    {"add-tag 4243 ghost", 1, "no user ghost", "", nullptr, nullptr},
    {"add-tag 4243 old", 1, "old (Olga Old) is retired", "", nullptr, nullptr},
    {"add-tag 1002 jdoe", 1, "tag 1002 already belongs to asmith (Alice Smith)", "", nullptr,
     nullptr},
    {"add-tag 1003 jdoe", 1, "tag 1003 already belongs to ghost, who is no user", "", nullptr,
     nullptr},
    {"add-tag 18446744073709551616 jdoe", 2, "below 2^64", "", nullptr, nullptr},
    {"add-tag 12x jdoe", 2, "below 2^64", "", nullptr, nullptr},
    {"add-tag -- -1 jdoe", 2, "below 2^64", "", nullptr, nullptr},
    {"add-tag '' jdoe", 2, "below 2^64", "", nullptr, nullptr},
    {"remove-tag 1001", 0, "tag 1001 taken from jdoe (John Doe)\n", "tag",
     "SELECT COUNT(*) FROM tag WHERE tagid = 1001", "0"},
    {"remove-tag 1003", 0, "tag 1003 taken from ghost, who is no user\n", "tag", nullptr, nullptr},
    {"remove-tag 4243", 1, "no tag 4243", "", nullptr, nullptr},
    {"remove-tag '1 OR 1=1'", 2, "below 2^64", "", nullptr, nullptr},
    // Payments and signed corrections.
    {"pay jdoe 10.5 cash", 0,
     "jdoe paid \xC2\xA3"
     "10.50 (transaction 7); balance \xC2\xA3"
     "20.00\n",
     "transaction balance",
     "SELECT CONCAT(payment, '/', IFNULL(sale, '-'), '/', note, '/', source) FROM transaction "
     "WHERE id = 7",
     "10.50/-/cash/cuptally-admin"},
    {"pay jdoe -- -0.50 'charged twice'", 0,
     "jdoe corrected by -\xC2\xA3"
     "0.50 (transaction 7); balance \xC2\xA3"
     "9.00\n",
     "transaction balance", "SELECT paid - spent FROM balance WHERE uid = 'jdoe'", "9.00"},
    {"pay old +5", 0,
     "old paid \xC2\xA3"
     "5.00 (transaction 7); balance \xC2\xA3"
     "10.00\n",
     "transaction balance", nullptr, nullptr},
    {"pay ghost 5", 1, "no user ghost", "", nullptr, nullptr},
    {"pay jdoe -5", 2, "a negative amount goes after --", "", nullptr, nullptr},
    {"pay jdoe -- 0.00", 2, "an amount", "", nullptr, nullptr},
    {"pay jdoe 1e3", 2, "an amount", "", nullptr, nullptr},
    {"pay jdoe 10.505", 2, "an amount", "", nullptr, nullptr},
    {"pay jdoe 10,50", 2, "an amount", "", nullptr, nullptr},
    {"pay jdoe .50", 2, "an amount", "", nullptr, nullptr},
    {"pay jdoe 123456789", 2, "an amount", "", nullptr, nullptr},
    {"pay jdoe 5 ''", 2, "a note", "", nullptr, nullptr},
    {"pay jdoe", 2, "usage: cuptally-admin pay UID AMOUNT [NOTE]", "", nullptr, nullptr},
    // Void and undo take a row back and leave it, zeroed, in the ledger.
    {"void 1 'paid twice'", 0,
     "voided transaction 1 of jdoe (payment \xC2\xA3"
     "10.00); balance -\xC2\xA3"
     "0.50\n",
     "transaction balance voided",
     "SELECT CONCAT((SELECT payment FROM transaction WHERE id = 1), '/', "
     "(SELECT CONCAT(payment, '/', note) FROM voided WHERE id = 1))",
     "0.00/10.00/paid twice"},
    {"void 6", 0,
     "voided transaction 6 of ghost (payment \xC2\xA3"
     "2.00); balance \xC2\xA3"
     "0.00\n",
     "transaction balance voided", nullptr, nullptr},
    {"void 5", 1, "transaction 5 was voided already", "", nullptr, nullptr},
    {"void 999", 1, "no transaction 999", "", nullptr, nullptr},
    {"void 0", 2, "positive whole number", "", nullptr, nullptr},
    {"void 1x", 2, "positive whole number", "", nullptr, nullptr},
    {"undo jdoe", 0,
     "undid the cup of jdoe from 0 minutes ago (transaction 2, sale \xC2\xA3"
     "0.50); balance \xC2\xA3"
     "10.00\n",
     "transaction balance voided",
     "SELECT CONCAT(t.sale, '/', v.sale, '/', v.note) FROM transaction t JOIN voided v "
     "USING (id) WHERE id = 2",
     "0.00/0.50/undo"},
    {"undo asmith", 1, "is 120 minutes old", "", nullptr, nullptr},
    {"undo bnew", 1, "bnew (Bob New) has no cup to undo", "", nullptr, nullptr},
    {"undo ghost", 1, "no user ghost", "", nullptr, nullptr},
    // Enrolling is refused before anyone holds a tag to a kiosk for nothing
    // (the bus itself: admin_enrol_test).
    {"enrol ghost", 1, "no user ghost", "", nullptr, nullptr},
    {"enrol old", 1, "old (Olga Old) is retired", "", nullptr, nullptr},
    {"enrol jdoe --timeout 0", 2, "--timeout", "", nullptr, nullptr},
    // Managers (adding one needs a password: admin_manager_test).
    {"manager remove boss", 0, "removed manager boss\n", "manager", nullptr, nullptr},
    {"manager remove nobody", 1, "no manager nobody", "", nullptr, nullptr},
    {"manager add boss", 1, "manager boss exists already", "", nullptr, nullptr},
    {"manager add 'a b'", 2, "a manager's name", "", nullptr, nullptr},
    {"manager fire boss", 2, "manager add|password|remove NAME", "", nullptr, nullptr},
    {"manager add alice secret123", 2, "usage: cuptally-admin manager", "", nullptr, nullptr},
    // Reading commands refuse what they cannot answer.
    {"balance ghost", 1, "no user ghost", "", nullptr, nullptr},
    {"history nobody", 1, "no user nobody", "", nullptr, nullptr},
    {"history jdoe --limit 0", 2, "--limit", "", nullptr, nullptr},
    {"report --from 2024-02-30", 2, "a date is YYYY-MM-DD", "", nullptr, nullptr},
    {"report --from 2024-3-01", 2, "a date is YYYY-MM-DD", "", nullptr, nullptr},
    {"report --from 2024-03-02 --to 2024-03-01", 2, "is after", "", nullptr, nullptr},
    {"export --from 2024-03-01 --to 2024-03-31", 2, "give --csv", "", nullptr, nullptr},
    {"export --csv --from 2024-03-01", 2, "--from DATE and --to DATE", "", nullptr, nullptr},
    {"users --from 2024-01-01", 2, "does not take that option", "", nullptr, nullptr},
    {"report --from", 2, "--from needs a value", "", nullptr, nullptr},
    {"frobnicate", 2, "unknown command frobnicate", "", nullptr, nullptr},
};

// Within the loop an ASSERT guards the setup and an EXPECT the outcome. A database that cannot be
// made or filled ends the whole run, while a command that misbehaves is reported and the next row
// still gets its turn.
TEST(AdminCommands, EachChangesWhatItSaysOrNothing) {
    ASSERT_TRUE(mariadb_start());
    for (const command_case &c : CASES) {
        // All rows fail at the same few lines of code, so the trace adds the command to each
        // message; without it a failure would not say which row it belongs to.
        SCOPED_TRACE(c.args);
        std::string db = mariadb_create_database();
        ASSERT_FALSE(db.empty());
        // Filled before the first snapshot, so that the office's own rows do not count as changes
        // made by the command.
        ASSERT_TRUE(mariadb_exec(db, OFFICE));
        admin_tables before = admin_snapshot(db);
        admin_run_result r = admin_run(db, c.args);
        // Taken right after the command, before any checking, so the two snapshots have nothing
        // but that one run between them.
        admin_tables after = admin_snapshot(db);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.line);
            // A success keeps standard error empty, so a stray warning fails the row even when the
            // printed line is right.
            EXPECT_EQ(r.err, "");
        } else {
            // A refusal prints nothing on standard output, so a half-done answer cannot be taken
            // for a result.
            EXPECT_EQ(r.out, "");
            // Only part of the message is matched, so the wording around it may change. This also
            // makes sure that the message is not empty: with empty text the comparison of
            // positions below would hold by wraparound, since find gives npos and size() - 1 is
            // the same value.
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
            // One line of why, never a page of usage.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
        // This applies to refusals as well, where the expected text is empty: a command that wrote
        // something and only then gave up would show here, even with the right message and status.
        EXPECT_EQ(admin_changed(before, after), c.changes);
        if (c.check != nullptr) {
            // A row with a check must have a value too, because a null pointer cannot be compared
            // with the text the query returns.
            EXPECT_EQ(mariadb_query_value(db, c.check), c.value);
        }
    }
}

} // namespace
