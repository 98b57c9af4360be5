// The offline sales journal on SQLite: opening and creating the file, the
// sales in the order made and their marks, and the people seen in good
// look-ups with their figures.
//
// WAL with synchronous=FULL: each commit is written through to the disk
// before sqlite3_step returns, so a sale told with the cash sound survives
// a kill of the kiosk and a power cut alike. NORMAL would survive the kill
// but may lose the last commits on a power cut, after the drinker was told.
// Every write runs in BEGIN IMMEDIATE: the links (the user-interface
// thread's, which appends; the sender's, which marks; the accounts thread's,
// which keeps the people seen) take the write lock in turn, and a count read
// inside a transaction stays true until its commit.
#include "journal/journal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "platform/fault.h"
#include "journal/journal_vfs.h"
#include "platform/seam.h"

struct journal_link {
    sqlite3 *db;
    sqlite3_stmt *append; // INSERT INTO sale
    sqlite3_stmt *count;  // waiting sales
    sqlite3_stmt *next;   // the oldest waiting sale
    sqlite3_stmt *mark;   // a sale's state
    sqlite3_stmt *charge; // a sale counted into its drinker's figures
};

namespace {

// How long a link waits for the other's write to end; each one is a few
// rows, so this is only ever reached by a disk that stopped answering.
constexpr int BUSY_WAIT_MS = 5000;
constexpr int64_t FILETIME_PER_SECOND = 10000000;
constexpr int64_t FILETIME_UNIX_EPOCH = 11644473600; // seconds from 1601 to 1970

constexpr const char *SCHEMA =
    "CREATE TABLE IF NOT EXISTS sale ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT," // the order made
    " sale_key TEXT NOT NULL UNIQUE,"
    " uid TEXT NOT NULL,"
    " price_cents INTEGER NOT NULL,"
    " made INTEGER NOT NULL," // Unix seconds of the touch
    " day INTEGER NOT NULL,"  // local yyyymmdd of the touch
    " state INTEGER NOT NULL DEFAULT 0,"
    " settled INTEGER);" // Unix seconds of the mark
    "CREATE INDEX IF NOT EXISTS sale_waiting ON sale (seq) WHERE state = 0;"
    "CREATE INDEX IF NOT EXISTS sale_waiting_uid ON sale (uid) WHERE state = 0;"
    "CREATE TABLE IF NOT EXISTS person ("
    " uid TEXT PRIMARY KEY,"
    " first TEXT NOT NULL,"
    " last TEXT NOT NULL,"
    " figures INTEGER NOT NULL DEFAULT 0," // 1: the four columns below hold figures
    " balance_cents INTEGER NOT NULL DEFAULT 0,"
    " cups INTEGER NOT NULL DEFAULT 0,"
    " day INTEGER NOT NULL DEFAULT 0,"
    " last_cup INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS person_tag ("
    " tag INTEGER PRIMARY KEY," // the reader's identifier, its 64 bits as signed
    " uid TEXT NOT NULL);";

DWORD error_of(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return 0;
    case SQLITE_FULL:
        return JOURNAL_ERROR_DISK_FULL;
    case SQLITE_READONLY:
        return JOURNAL_ERROR_READ_ONLY;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return JOURNAL_ERROR_CORRUPT;
    case SQLITE_CANTOPEN:
        return JOURNAL_ERROR_CANNOT_OPEN;
    case SQLITE_IOERR:
        // Also a write cut short by a file-size limit (EFBIG): the disk's
        // own fullness comes back as SQLITE_FULL.
        return ERROR_IO_DEVICE;
    default:
        return ERROR_IO_DEVICE;
    }
}

DWORD exec(journal_link *link, const char *sql) {
    return error_of(sqlite3_exec(link->db, sql, nullptr, nullptr, nullptr));
}

DWORD prepare(journal_link *link, const char *sql, sqlite3_stmt **out) {
    return error_of(sqlite3_prepare_v3(link->db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr));
}

// One statement run to its end: 0 or the error.
DWORD step_done(sqlite3_stmt *st) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : error_of(rc);
}

// A write transaction: begun, and ended by commit or rollback.
DWORD begin(journal_link *link) {
    return exec(link, "BEGIN IMMEDIATE");
}

DWORD end(journal_link *link, DWORD err) {
    if (err != 0) {
        sqlite3_exec(link->db, "ROLLBACK", nullptr, nullptr, nullptr);
        return err;
    }
    err = exec(link, "COMMIT");
    // A commit that could not be written leaves the transaction open.
    if (err != 0 && !sqlite3_get_autocommit(link->db))
        sqlite3_exec(link->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return err;
}

void copy_text(char *field, size_t size, const unsigned char *value) {
    const char *text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
    size_t length = strnlen(text, size - 1);
    memcpy(field, text, length);
    field[length] = '\0';
}

DWORD count_waiting(journal_link *link, uint32_t *count) {
    int rc = sqlite3_step(link->count);
    if (rc == SQLITE_ROW)
        *count = static_cast<uint32_t>(sqlite3_column_int64(link->count, 0));
    sqlite3_reset(link->count);
    return rc == SQLITE_ROW ? 0 : error_of(rc);
}

// The person's figures from a row of person (figures, balance_cents, cups,
// day, last_cup from column `at` on).
void read_figures(sqlite3_stmt *st, int at, int32_t today, journal_person *out) {
    out->figures_known = sqlite3_column_int(st, at) != 0;
    out->balance_cents = sqlite3_column_int64(st, at + 1);
    out->cups_today = sqlite3_column_int(st, at + 2);
    out->day = sqlite3_column_int(st, at + 3);
    out->last_cup = static_cast<uint64_t>(sqlite3_column_int64(st, at + 4));
    if (out->day != today) {
        out->cups_today = 0;
        out->day = today;
    }
}

DWORD recall(journal_link *link, const char *sql, uint64_t tag, const char *uid, int32_t today,
             journal_person *out) {
    sqlite3_stmt *st = nullptr;
    DWORD err = error_of(sqlite3_prepare_v2(link->db, sql, -1, &st, nullptr));
    if (err != 0)
        return err;
    if (uid != nullptr)
        sqlite3_bind_text(st, 1, uid, -1, SQLITE_STATIC);
    else
        sqlite3_bind_int64(st, 1, static_cast<int64_t>(tag));
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        *out = {};
        out->tag = tag;
        copy_text(out->uid, sizeof out->uid, sqlite3_column_text(st, 0));
        copy_text(out->first, sizeof out->first, sqlite3_column_text(st, 1));
        copy_text(out->last, sizeof out->last, sqlite3_column_text(st, 2));
        read_figures(st, 3, today, out);
        err = 0;
    } else {
        err = rc == SQLITE_DONE ? ERROR_NOT_FOUND : error_of(rc);
    }
    sqlite3_finalize(st);
    return err;
}

DWORD make_folder(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return 0;
    return platform_make_private_folder(path.substr(0, slash).c_str());
}

} // namespace

DWORD journal_open(const char *path, journal_link **out) {
    *out = nullptr;
    std::string file = path;
    DWORD err = make_folder(file);
    if (err != 0)
        return err;
    // Created by us first, so that SQLite's -wal and -shm files take its
    // mode: names and balances are nobody else's business. Only when it is
    // not there yet: closing any descriptor of a file drops every POSIX lock
    // this process holds on it, the locks of the links already open among
    // them, and another process (a reader of the journal) would then take
    // itself for the last one and delete the WAL under our feet, with every
    // later commit of ours in it.
    err = platform_make_private_file(path);
    if (err != 0)
        return err;
    if (journal_vfs_ready() != SQLITE_OK)
        return JOURNAL_ERROR_CANNOT_OPEN;
    auto *link = static_cast<journal_link *>(platform_calloc(1, sizeof(journal_link)));
    if (link == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    int rc =
        sqlite3_open_v2(path, &link->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, JOURNAL_VFS);
    err = error_of(rc);
    if (err == 0) {
        sqlite3_busy_timeout(link->db, BUSY_WAIT_MS);
        sqlite3_extended_result_codes(link->db, 1);
        err = exec(link, "PRAGMA journal_mode = WAL");
    }
    if (err == 0)
        err = exec(link, "PRAGMA synchronous = FULL");
    if (err == 0)
        err = exec(link, SCHEMA);
    // A file that is not a journal says so here rather than at the first sale.
    if (err == 0)
        err = exec(link, "SELECT COUNT(*) FROM sale");
    if (err == 0)
        err = prepare(link,
                      "INSERT INTO sale (sale_key, uid, price_cents, made, day) "
                      "VALUES (?, ?, ?, ?, ?)",
                      &link->append);
    if (err == 0)
        err = prepare(link, "SELECT COUNT(*) FROM sale WHERE state = 0", &link->count);
    if (err == 0)
        err = prepare(link,
                      "SELECT seq, sale_key, uid, price_cents, made, day FROM sale "
                      "WHERE state = 0 ORDER BY seq LIMIT 1",
                      &link->next);
    if (err == 0)
        err = prepare(link, "UPDATE sale SET state = ?, settled = ? WHERE seq = ?", &link->mark);
    if (err == 0)
        err = prepare(link,
                      "UPDATE person SET balance_cents = balance_cents - ?1,"
                      " cups = CASE WHEN day = ?2 THEN cups + 1 ELSE 1 END, day = ?2,"
                      " last_cup = MAX(last_cup, ?3) WHERE uid = ?4 AND figures = 1",
                      &link->charge);
    if (err != 0) {
        journal_close(link);
        return err;
    }
    *out = link;
    return 0;
}

void journal_close(journal_link *link) {
    if (link == nullptr)
        return;
    sqlite3_finalize(link->append);
    sqlite3_finalize(link->count);
    sqlite3_finalize(link->next);
    sqlite3_finalize(link->mark);
    sqlite3_finalize(link->charge);
    sqlite3_close(link->db);
    free(link);
}

DWORD journal_write_lazily(journal_link *link) {
    return exec(link, "PRAGMA synchronous = NORMAL");
}

DWORD journal_append(journal_link *link, journal_sale *sale, uint32_t limit, uint32_t *waiting) {
    DWORD err = begin(link);
    if (err != 0)
        return err;
    uint32_t count = 0;
    err = count_waiting(link, &count);
    if (err == 0 && count >= limit)
        err = JOURNAL_ERROR_LIMIT;
    if (err == 0) {
        sqlite3_stmt *st = link->append;
        sqlite3_bind_text(st, 1, sale->key, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, sale->uid, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 3, sale->price_cents);
        sqlite3_bind_int64(st, 4, sale->made);
        sqlite3_bind_int(st, 5, sale->day);
        err = step_done(st);
        sqlite3_clear_bindings(st);
    }
    if (err == 0) {
        sale->seq = sqlite3_last_insert_rowid(link->db);
        sqlite3_stmt *st = link->charge;
        sqlite3_bind_int64(st, 1, sale->price_cents);
        sqlite3_bind_int(st, 2, sale->day);
        sqlite3_bind_int64(st, 3, static_cast<int64_t>(journal_filetime(sale->made)));
        sqlite3_bind_text(st, 4, sale->uid, -1, SQLITE_STATIC);
        err = step_done(st);
        sqlite3_clear_bindings(st);
    }
    err = end(link, err);
    if (err == 0 && waiting != nullptr)
        *waiting = count + 1;
    return err;
}

DWORD journal_next(journal_link *link, journal_sale *out) {
    sqlite3_stmt *st = link->next;
    int rc = sqlite3_step(st);
    DWORD err = 0;
    if (rc == SQLITE_ROW) {
        *out = {};
        out->seq = sqlite3_column_int64(st, 0);
        copy_text(out->key, sizeof out->key, sqlite3_column_text(st, 1));
        copy_text(out->uid, sizeof out->uid, sqlite3_column_text(st, 2));
        out->price_cents = sqlite3_column_int64(st, 3);
        out->made = sqlite3_column_int64(st, 4);
        out->day = sqlite3_column_int(st, 5);
    } else {
        err = rc == SQLITE_DONE ? ERROR_NOT_FOUND : error_of(rc);
    }
    sqlite3_reset(st);
    return err;
}

DWORD journal_mark(journal_link *link, int64_t seq, journal_state state, int64_t when) {
    sqlite3_stmt *st = link->mark;
    sqlite3_bind_int(st, 1, state);
    sqlite3_bind_int64(st, 2, when);
    sqlite3_bind_int64(st, 3, seq);
    return step_done(st);
}

DWORD journal_waiting(journal_link *link, uint32_t *count) {
    return count_waiting(link, count);
}

DWORD journal_remember(journal_link *link, const journal_person *found, int32_t today,
                       journal_person *kept) {
    *kept = *found;
    DWORD err = begin(link);
    if (err != 0)
        return err;
    sqlite3_stmt *st = nullptr;
    if (found->figures_known) {
        // The server's figures, with this kiosk's sales it has not had yet.
        err = error_of(sqlite3_prepare_v2(
            link->db,
            "SELECT COUNT(*), IFNULL(SUM(price_cents), 0), IFNULL(SUM(day = ?2), 0),"
            " IFNULL(MAX(made), 0) FROM sale WHERE state = 0 AND uid = ?1",
            -1, &st, nullptr));
        if (err == 0) {
            sqlite3_bind_text(st, 1, found->uid, -1, SQLITE_STATIC);
            sqlite3_bind_int(st, 2, today);
            int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                kept->balance_cents -= sqlite3_column_int64(st, 1);
                kept->cups_today += sqlite3_column_int(st, 2);
                kept->day = today;
                int64_t latest = sqlite3_column_int64(st, 3);
                if (sqlite3_column_int64(st, 0) > 0 && journal_filetime(latest) > kept->last_cup)
                    kept->last_cup = journal_filetime(latest);
            } else {
                err = error_of(rc);
            }
            sqlite3_finalize(st);
            st = nullptr;
        }
        if (err == 0)
            err = error_of(sqlite3_prepare_v2(
                link->db,
                "INSERT INTO person (uid, first, last, figures, balance_cents, cups, day, last_cup)"
                " VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6, ?7) ON CONFLICT (uid) DO UPDATE SET"
                " first = ?2, last = ?3, figures = 1, balance_cents = ?4, cups = ?5, day = ?6,"
                " last_cup = ?7",
                -1, &st, nullptr));
        if (err == 0) {
            sqlite3_bind_int64(st, 4, kept->balance_cents);
            sqlite3_bind_int(st, 5, kept->cups_today);
            sqlite3_bind_int(st, 6, kept->day);
            sqlite3_bind_int64(st, 7, static_cast<int64_t>(kept->last_cup));
        }
    } else {
        err = error_of(sqlite3_prepare_v2(link->db,
                                          "INSERT INTO person (uid, first, last) VALUES (?1, ?2, "
                                          "?3) ON CONFLICT (uid) DO UPDATE SET first = ?2, last "
                                          "= ?3",
                                          -1, &st, nullptr));
    }
    if (err == 0) {
        sqlite3_bind_text(st, 1, found->uid, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, found->first, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, found->last, -1, SQLITE_STATIC);
        err = step_done(st);
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (err == 0 && found->tag != 0) {
        err = error_of(sqlite3_prepare_v2(link->db,
                                          "INSERT OR REPLACE INTO person_tag (tag, uid) VALUES "
                                          "(?, ?)",
                                          -1, &st, nullptr));
        if (err == 0) {
            sqlite3_bind_int64(st, 1, static_cast<int64_t>(found->tag));
            sqlite3_bind_text(st, 2, found->uid, -1, SQLITE_STATIC);
            err = step_done(st);
        }
        sqlite3_finalize(st);
    }
    return end(link, err);
}

DWORD journal_recall_tag(journal_link *link, uint64_t tag, int32_t today, journal_person *out) {
    return recall(link,
                  "SELECT p.uid, first, last, figures, balance_cents, cups, day, last_cup "
                  "FROM person_tag t JOIN person p USING (uid) WHERE t.tag = ?",
                  tag, nullptr, today, out);
}

DWORD journal_recall_uid(journal_link *link, const char *uid, int32_t today, journal_person *out) {
    return recall(link,
                  "SELECT uid, first, last, figures, balance_cents, cups, day, last_cup "
                  "FROM person WHERE uid = ?",
                  0, uid, today, out);
}

DWORD journal_forget_tag(journal_link *link, uint64_t tag) {
    sqlite3_stmt *st = nullptr;
    DWORD err = error_of(
        sqlite3_prepare_v2(link->db, "DELETE FROM person_tag WHERE tag = ?", -1, &st, nullptr));
    if (err == 0) {
        sqlite3_bind_int64(st, 1, static_cast<int64_t>(tag));
        err = step_done(st);
    }
    sqlite3_finalize(st);
    return err;
}

DWORD journal_prune(journal_link *link, int64_t before) {
    sqlite3_stmt *st = nullptr;
    DWORD err = error_of(sqlite3_prepare_v2(
        link->db, "DELETE FROM sale WHERE state != 0 AND settled < ?", -1, &st, nullptr));
    if (err == 0) {
        sqlite3_bind_int64(st, 1, before);
        err = step_done(st);
    }
    sqlite3_finalize(st);
    return err;
}

uint64_t journal_filetime(int64_t unix_seconds) {
    return static_cast<uint64_t>((unix_seconds + FILETIME_UNIX_EPOCH) * FILETIME_PER_SECOND);
}
