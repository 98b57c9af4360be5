// The records every subsystem shares: rectangles and the screen's parts by
// name, the status line, the user entries of the two lists and the
// statistics of the user at the kiosk, the drinker list's index and the
// limits on what the bus may cost, the sales and look-ups awaiting the
// database, and the few calls one subsystem makes of another; the messages
// between the threads and the window's timers are numbered in
// state/messages.h. A subsystem includes this header, never
// another subsystem's: what it needs of the others is declared here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/window.h"
#include "state/language.h"
#include "state/messages.h"

struct rect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The parts of the screen that other subsystems ask to be repainted; where
// each lies is the display's to say (display/layout.h, screen_area).
enum screen_part : int32_t {
    SCREEN_WHOLE = 0,
    SCREEN_PANEL = 1,  // the panel: greeting or drinker list
    SCREEN_STATS = 2,  // the greeting's figures
    SCREEN_STATUS = 3, // the status strip
};

struct gfx_context;

// The status line: the last text shown on the bottom strip and its timer.
// What reached standard error of a text that comes back by itself while a
// fault lasts: its repeats are counted there, not each written.
struct status_repeat {
    const char *format; // the recurring text's format; null while the slot is free
    char text[64];      // the text last written of this kind; empty before the first
    uint32_t logged_at; // GetTickCount when it was written
    uint32_t seen_at;   // ... when it last came
    uint32_t held;      // times it came since, not written
};

struct status_line {
    gfx_context *context;     // status_gfx: font 6x13, black on 0xCCCCCC, clip STATUS_RECT
    char text[256];           // the formatted message, terminated
    int32_t length;           // characters in text
    uint32_t timer_id;        // running expiry timer; 0 when none
    int32_t shown;            // 1 while a message is on the line
    status_repeat repeats[8]; // one per recurring text, by its format, in order of first use
};

// Statistics of the user at the head of the present-user list.
struct user_stats {
    double balance;     // payments minus sales; above zero is credit
    int32_t cups_today; // sale rows above 0 on the server's current day
    uint64_t last_cup;  // FILETIME count (100 ns since 1601 UTC); 0 = never
};

// A first or last name as the kiosk keeps it: UTF-8, cut to 16 characters
// (never inside one), each of at most four bytes.
constexpr size_t NAME_CHARS = 16;
constexpr size_t NAME_SIZE = NAME_CHARS * 4 + 1;

// One user on the present-user list or the drinker list.
struct user_entry {
    user_entry *next;      // link to the next entry; null at the tail
    char uid[9];           // at most 8 bytes and the terminator
    char first[NAME_SIZE]; // at most NAME_CHARS characters and the terminator
    char last[NAME_SIZE];  // at most NAME_CHARS characters and the terminator
    uint64_t tag;          // tag identifier; present-user list only, 0 on the drinker list
    uint32_t timer_id;     // expiry timer; drinker list only
    // Present-user list only: the entry's own figures as last read, shown at
    // once when it becomes the head again, so that a change of head never
    // shows anyone else's.
    user_stats figures;
    bool figures_known; // false: they could not be read, the greeting says so
};

// An entry of the drinker list with what keeping the list needs besides. The
// user entry comes first, so the list's links and whoever walks them (the
// screen) see user entries; the rest lets an entry leave the list without a
// walk and the entry nearest to expiry make room for a new one.
struct drinker_entry {
    user_entry user;
    drinker_entry *prev; // the entry before it on the list; null at the head
    uint32_t expires;    // GetTickCount() when its announcement runs out
    bool awaiting_names; // newly listed, its names asked for: not yet repainted for it
};
static_assert(std::is_standard_layout_v<drinker_entry> && offsetof(drinker_entry, user) == 0,
              "a drinker entry is reached from its user entry");

// The drinker list holds at most this many: its screen shows about thirteen,
// and a bound keeps a flood of announced ids from growing it.
constexpr uint32_t DRINKERS_MAX = 32;
// Each table has twice as many slots as entries, so that probes stay short.
constexpr size_t DRINKER_SLOTS = 64;
static_assert((DRINKER_SLOTS & (DRINKER_SLOTS - 1)) == 0 && DRINKER_SLOTS >= 2 * DRINKERS_MAX);

// The drinker list by user id and by expiry timer (open addressing), so that
// neither an announcement nor an expiry walks the list. All zero is empty.
struct drinker_index {
    std::array<drinker_entry *, DRINKER_SLOTS> by_uid;
    std::array<drinker_entry *, DRINKER_SLOTS> by_timer;
    drinker_entry *tail; // the last entry, where new ones go
    uint32_t count;
};

// Tokens that refill at a fixed rate, for what may happen only so often.
// All zero is a bucket not yet used, full at its first take.
struct token_bucket {
    int32_t started;   // tokens and refilled are set
    uint32_t tokens;   // takes left now
    uint32_t refilled; // GetTickCount() up to which tokens have been added
};

// What the bus may cost the user-interface thread: a new drinker (a look-up
// and a sound) takes a token from a bucket that refills at a fixed rate;
// dropped notifications are counted and reported now and then. All zero is
// the state before the first announcement.
struct bus_limit_state {
    token_bucket announce; // new drinkers that may be listed now
    uint32_t dropped;      // notifications dropped since the last report
    uint32_t report_timer; // the report's window timer; 0 when none runs
};

// The tags lately told on the bus as unknown. A tag held at the reader
// arrives again each time it is lifted and brought back: it is told once in
// a while, and a bucket bounds what all unknown tags together send.
constexpr size_t UNKNOWN_TAGS_KEPT = 8;
struct unknown_tag_told {
    uint64_t tag;
    uint32_t when; // GetTickCount() when it was told
    bool used;
};
struct unknown_tag_limits {
    token_bucket bucket;
    std::array<unknown_tag_told, UNKNOWN_TAGS_KEPT> told;
    uint32_t next; // the slot the next tag told takes
};

// Shown on the greeting in place of figures that could not be read; looked
// up in the office's language where it is shown.
constexpr const char *FIGURES_UNAVAILABLE = language_mark("unavailable");

// A sale key: 128 random bits as 32 lower-case hex digits, made by the kiosk
// at the touch, before anything is sent, and stored with the sale. It is
// what makes asking about a sale, or sending it again, safe.
constexpr size_t SALE_KEY_DIGITS = 32;

enum sale_outcome : int32_t {
    SALE_PENDING = 0,      // not yet sent, or awaiting its answer
    SALE_RECORDED = 1,     // its ledger row and key committed
    SALE_NOT_RECORDED = 2, // it never committed and never will
    SALE_UNKNOWN = 3,      // the answer was lost after the commit was sent
};

// One sale, from the touch until its outcome is known.
struct sale_record {
    char key[SALE_KEY_DIGITS + 1]; // the sale key and its terminator
    char uid[9];                   // the drinker charged: the head at the touch
    double price;                  // the configured price at the touch
    int64_t made; // Unix seconds of the touch, kept by the sales journal; 0: the server's clock
    sale_outcome outcome;
    DWORD error; // why it was not recorded or is not known yet; 0 otherwise
};

// A tag whose owner is being looked up. It joins the present-user list when
// the answer comes, unless it left the reader's field meanwhile.
struct pending_arrival {
    pending_arrival *next;
    uint32_t request; // the look-up's number, carried by its answer
    uint64_t tag;
    bool departed;     // the answer is dropped
    bool retry_due;    // the server could not answer: asked again when the retry timer fires
    bool failure_said; // that the server could not answer is on the status line once
};

// A touch whose sale has no final answer yet: awaiting the database, or
// answered as not yet known. The drinker's further touches are not orders
// until it is settled.
struct open_sale {
    open_sale *next;
    char key[SALE_KEY_DIGITS + 1];
    char uid[9];
    bool unknown; // answered as not yet known; settled later by the accounts thread
};

// What the sender of the offline sales journal tells the user-interface
// thread: posted with WM_JOURNAL_REPORT, a heap record that the window
// procedure frees after the handler.
struct journal_report {
    bool offline;       // the server cannot be reached now
    uint32_t waiting;   // sales on the kiosk's disk that the server has not confirmed
    uint32_t delivered; // sales the server confirmed since the last report
    DWORD error;        // the server's refusal of the oldest waiting sale; 0 when none
    // A sale whose key was fenced off on the server (by hand): it can never
    // be recorded, and the journal gives it up. Empty when none.
    char refused_key[SALE_KEY_DIGITS + 1];
    char refused_uid[9];
};

// What a reader back end tells the user-interface thread besides the tags:
// posted with WM_READER_NEWS, a heap record that the window procedure frees
// after the handler. The serial reader tells its own news with
// WM_READER_VERSION and WM_READER_ERROR.
enum reader_news_kind : int32_t {
    READER_NEWS_PCSC_READY = 0,      // the PC/SC reader named by text is used
    READER_NEWS_PCSC_NO_SERVICE = 1, // pcscd cannot be reached (number: the PC/SC code)
    READER_NEWS_PCSC_NO_READER = 2,  // no reader, or none whose name holds text
    READER_NEWS_PCSC_GONE = 3,       // the reader named by text was removed
    READER_NEWS_PCSC_ERROR = 4,      // another PC/SC failure (number: its code)
    READER_NEWS_UID_TOO_LONG = 5,    // a card whose UID has number bytes, more than 8
    READER_NEWS_NO_UID = 6,          // a card that gave no UID (number: its status word or code)
    READER_NEWS_HID_READY = 7,       // the keyboard reader text is open and held
    READER_NEWS_HID_UNAVAILABLE = 8, // it cannot be opened or went away (number: the error)
    READER_NEWS_HID_NOT_A_TAG = 9,   // it typed a line that is no tag number
};
struct reader_news {
    reader_news_kind kind;
    uint32_t number;
    char text[128]; // a reader's name or path, cut to fit; terminated
};

// --- What one subsystem asks of another --------------------------------------
// Each is defined by the subsystem named and declared only here, so that the
// caller compiles against this header alone. The names of an announced
// drinker are asked of the accounts by the shell, which also hands their
// answer to the alerts.

// The state: asks the window system to repaint that part of the main window,
// without erasing. Every change of what the screen shows goes through it,
// except the status line, which draws itself at once.
void invalidate_rect(const rect &r);

// The display: shows a text on the status line for 1.5 seconds when level
// is at most the configured verbosity, and writes it to standard error with
// the priority its caller names; 0, or why it could not be drawn. The
// caller says what the text is, where it is raised:
// - an error: something that should have happened did not (a start-up step,
//   a sale, a refused configuration);
// - a warning: the operator should look although the kiosk goes on or
//   recovers by itself (a link down for now, a tag to register);
// - a notice: news, at the priority its level gives (0 notice, 1 info,
//   2 and up debug);
// - recurring: a warning that comes back by itself every few seconds while
//   its fault lasts; standard error gets the first and then a count once a
//   minute, the screen every one.
DWORD status_error(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
DWORD status_warning(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
DWORD status_notice(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
DWORD status_recurring(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The display: where that part of the screen lies.
rect screen_area(screen_part part);
// The display: where the greeting shows the age of the last cup, for a text
// that many pixels wide.
rect screen_last_cup_area(int32_t width);
// The display: the width in pixels of a text in the greeting's font; 0
// before start-up has made the screen's drawing context.
int32_t screen_text_width(const char *text, int32_t length);

// The alerts: announces a greeted user on the event bus for that many
// seconds, with their names (as the user entry keeps them) unless first or
// last is null; 1 when the announcement was handed to the bus, 0 when not.
int notify_biff(const char *uid, const char *first, const char *last, int32_t seconds);
// The alerts: tells the bus of a tag that nobody owns, on the announcements'
// topic + "/unknown-tag", so that a new tag is enrolled by holding it to any
// kiosk. A tag told in the last few seconds, a tag beyond the bucket's rate,
// and a bus not connected now send nothing. 1 when it was handed to the bus.
int notify_unknown_tag(uint64_t tag);

// The reader: a sale for the drinker of that tag was recorded and told with
// the cash sound. A reader that cannot see a tag leave (a keyboard reader,
// whose tag counts as present for a while after its read) ends its hold of
// that tag, so that the next at the kiosk is not charged to the one before.
// Any thread; the other readers ignore it.
void reader_sale_ended(uint64_t tag);
