// The offline sales journal: every sale of a kiosk that keeps selling while
// its server is away, on the kiosk's own disk before the drinker hears that
// it is recorded, in the order made, until the server has confirmed it; and
// the people whose tags were seen in good look-ups, with their figures, so
// that they are still greeted while the server cannot be asked.
//
// One SQLite file in WAL mode, each commit written through to the disk
// (synchronous=FULL). Each thread opens a link of its own: the
// user-interface thread appends, the sender marks what it delivered, the
// accounts thread keeps and recalls the people seen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_types.h"

constexpr size_t JOURNAL_KEY_DIGITS = 32;
constexpr size_t JOURNAL_UID_SIZE = 9;   // at most 8 characters and the terminator
constexpr size_t JOURNAL_NAME_SIZE = 65; // at most 16 characters of UTF-8 and the terminator

// Results besides 0 and the platform's numbers: the journal holds as many
// waiting sales as it may (ERROR_NOT_ENOUGH_QUOTA), and the journal file's
// own failures, which SQLite reports.
constexpr DWORD JOURNAL_ERROR_LIMIT = 1816;
constexpr DWORD JOURNAL_ERROR_DISK_FULL = 112;   // ERROR_DISK_FULL, also a file-size limit
constexpr DWORD JOURNAL_ERROR_READ_ONLY = 19;    // ERROR_WRITE_PROTECT
constexpr DWORD JOURNAL_ERROR_CORRUPT = 1392;    // ERROR_FILE_CORRUPT: not a journal
constexpr DWORD JOURNAL_ERROR_CANNOT_OPEN = 110; // ERROR_OPEN_FAILED

struct journal_link; // one thread's connection to the journal file

enum journal_state : int32_t {
    JOURNAL_WAITING = 0,   // on disk, not yet confirmed by the server
    JOURNAL_DELIVERED = 1, // the server holds it, once
    JOURNAL_REFUSED = 2,   // its key was fenced off on the server: it can never be recorded
};

// One sale as the journal keeps it.
struct journal_sale {
    int64_t seq; // the journal's order; set by journal_append
    char key[JOURNAL_KEY_DIGITS + 1];
    char uid[JOURNAL_UID_SIZE];
    int64_t price_cents;
    int64_t made; // Unix seconds of the touch
    int32_t day;  // the kiosk's local date of the touch, yyyymmdd
};

// A person whose tag a good look-up found, with their figures. balance and
// cups count this kiosk's waiting sales too.
struct journal_person {
    uint64_t tag;
    char uid[JOURNAL_UID_SIZE];
    char first[JOURNAL_NAME_SIZE];
    char last[JOURNAL_NAME_SIZE];
    bool figures_known; // false: only the names and the tag are kept
    int64_t balance_cents;
    int32_t cups_today; // of the day below; 0 when recalled on another day
    int32_t day;        // yyyymmdd of cups_today
    uint64_t last_cup;  // FILETIME; 0 = never
};

// Opens (and on first use creates) the journal at path, making its folder
// (mode 0700) when missing; the file is the kiosk user's alone (0600).
DWORD journal_open(const char *path, journal_link **out);
void journal_close(journal_link *link);
// For a link that only marks sales and keeps figures (the sender's, the
// look-ups'): its commits are not each written through. A mark lost in a
// power cut sends its sale once more, and the server knows its key; the
// sales themselves are always appended on a link that writes through.
DWORD journal_write_lazily(journal_link *link);

// Appends a sale unless limit sales wait already, and counts it into its
// drinker's kept figures, in one transaction that is on the disk when this
// returns 0. seq is set; *waiting is the number of sales waiting with it.
DWORD journal_append(journal_link *link, journal_sale *sale, uint32_t limit, uint32_t *waiting);
// The oldest waiting sale; ERROR_NOT_FOUND when none waits.
DWORD journal_next(journal_link *link, journal_sale *out);
// Marks a sale delivered or refused, at Unix time `when`.
DWORD journal_mark(journal_link *link, int64_t seq, journal_state state, int64_t when);
DWORD journal_waiting(journal_link *link, uint32_t *count);

// Keeps what a good look-up found. With figures, they are the server's:
// this kiosk's waiting sales of the person are counted in, in the same
// transaction as a concurrent append would take, and the result is in
// *kept. today is the local date (yyyymmdd).
DWORD journal_remember(journal_link *link, const journal_person *found, int32_t today,
                       journal_person *kept);
// What was kept of a tag, or of a user id (tag 0 in the answer);
// ERROR_NOT_FOUND when it was never seen.
DWORD journal_recall_tag(journal_link *link, uint64_t tag, int32_t today, journal_person *out);
DWORD journal_recall_uid(journal_link *link, const char *uid, int32_t today, journal_person *out);
// A tag the server no longer knows is no longer greeted from the journal.
DWORD journal_forget_tag(journal_link *link, uint64_t tag);

// Drops delivered and refused sales settled before `before` (Unix seconds).
DWORD journal_prune(journal_link *link, int64_t before);

// FILETIME of a Unix time, the form of the kiosk's last-cup figure.
uint64_t journal_filetime(int64_t unix_seconds);
