// The books: what the admin tool and the web page share of the office's
// bookkeeping: the exit statuses, the record one command runs with, the
// database helpers around prepared statements, the input checks and the
// command handlers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <mysql.h>

#include "platform/elvin.h"
#include "state/money.h"

// Exit statuses. A refusal changes nothing, whatever made it.
enum books_status : int {
    BOOKS_OK = 0,
    BOOKS_REFUSED = 1, // the database or the bus said no, or could not be reached
    BOOKS_USAGE = 2,   // the command line or one of its values is malformed
};

// One command's arguments and the options that apply to it.
struct books_command {
    std::vector<const char *> args; // the words after the command's name
    const char *from;               // --from DATE, or null
    const char *to;                 // --to DATE, or null
    bool csv;                       // --csv
    bool all;                       // --all
    long limit;                     // --limit N, 0 for none
    long timeout_s;                 // --timeout SECONDS
    const char *config_path;        // --config FILE, or null for the kiosk's own
    MYSQL *db;                      // connected; the command runs in one transaction
    // The office's currency, for the amounts of the lines people read and
    // of what they type; null: the plain form (a full stop, no symbol).
    const money_form *money;
};

// An amount as the database writes it ("-3.50") in the command's currency
// ("-£3.50", "-3,50 €"); text that is not such an amount stays as it is.
std::string books_money(const books_command *c, const std::string &amount);

// The command handlers serve two front ends: this tool, and the office's web
// page, which runs them on the threads that serve its requests. What they
// say is therefore kept per thread.
//
// Prints "PROGRAM: TEXT" on standard error, or adds the line to
// *books_complaints when a caller collects them; returns BOOKS_REFUSED so
// that a handler can end with `return books_refuse(...)`.
int books_refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
int books_usage(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern thread_local std::string *books_complaints; // null: standard error
extern const char *books_program;                  // the name before the text there
// The line that says what a command changed. It is shown only once the
// command's transaction has committed, so that it never claims a change the
// database rolled back.
void books_say(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern thread_local std::string books_said;
// What a person reads of a command in the office's language (the web page's
// flash): while books_shown is set, each line said or complained is also
// written there as the catalogues give it (state/language.h), with the same
// values. books_said, the complaints, the audit row and standard error keep
// the English line, which operators and scripts read.
struct books_lines {
    std::string said;
    std::string complaints;
};
extern thread_local books_lines *books_shown;
// The program named in the ledger's `source` of the rows a command writes
// (payments, voids): "cuptally-admin" unless a front end says otherwise.
extern thread_local const char *books_source;
// Who a change is audited as: "admin" (this tool, as the operating
// system's user running it, unless books_actor says otherwise), "manager"
// (a manager of the web page) or "link" (a drinker's own link, books_actor
// their id).
extern thread_local const char *books_actor_kind;
extern thread_local std::string books_actor;
// The user a command changed, for the audit; set by books_need_user and
// the commands that find their user otherwise; cleared by books_transact.
extern thread_local std::string books_subject;
// Runs a handler in one transaction: committed when it succeeded, rolled
// back on any refusal. A change that said what it did (books_say) is
// written to `audit` in the same transaction, so that the audit holds a
// change exactly when the books do. BOOKS_OK only once the commit has
// succeeded.
int books_transact(books_command *c, int (*run)(books_command *c));
// Writes the audit row of the running transaction's change (what: the
// line of what changed). Returns 0 or the client's error number.
unsigned books_audit(MYSQL *db, const std::string &what);

// --- Database --------------------------------------------------------------------
struct books_value {
    bool null;
    std::string text;
};
using books_row = std::vector<books_value>;

struct books_result {
    std::vector<books_row> rows;
    std::vector<std::string> columns; // names of the result's columns
    uint64_t affected;                // rows changed by an INSERT, UPDATE or DELETE
    uint64_t insert_id;               // AUTO_INCREMENT value of an INSERT
};

// Runs one prepared statement with text parameters (nullptr binds NULL) and
// collects every row as text. Returns 0 or the client's error number, which
// it has already reported on standard error unless it is in quiet (a key
// conflict that the caller turns into a refusal of its own).
unsigned books_db_run(MYSQL *db, const char *sql, std::initializer_list<const char *> params,
                      books_result *out, std::initializer_list<unsigned> quiet = {});
// The same with as many parameters as a list holds (an IN list).
unsigned books_db_run_list(MYSQL *db, const char *sql, std::span<const char *const> params,
                           books_result *out, std::initializer_list<unsigned> quiet = {});
// One row's first column, or "" when there is no row.
std::string books_first(const books_result &result);
// The table a server's "doesn't exist" error (1146) names, or "".
std::string books_missing_table(const char *message);
// The script, as installed (DATADIR/cuptally/db/), that adds the table to a
// database made by an older schema: one of the upgrade-*.sql, schema.sql
// for the ledger's own tables.
std::string books_table_script(const std::string &table);
// Tab-separated rows under a header of the column names; NULL as null_text.
void books_print_table(const books_result &result, const char *null_text);
// "First Last", "First", or "" for names that are NULL or empty.
std::string books_full_name(const books_value &first, const books_value &last);

// The user's names and state, locked against a concurrent change until the
// command's transaction ends. Returns 0, ERROR_NOT_FOUND (1168) when there is
// no such user, or the client's error number.
struct books_user {
    std::string uid; // as stored (the server compares ids without case)
    std::string name;
    bool retired;
};
unsigned books_find_user(MYSQL *db, const char *uid, books_user *user);
// books_find_user as a command needs it, the id's form checked first:
// BOOKS_OK, or the refusal said (a malformed id, "no user X", or the
// database's failure).
int books_need_user(MYSQL *db, const char *uid, books_user *user);
// The same for giving a tag: a retired user is refused too.
int books_need_active_user(MYSQL *db, const char *uid, books_user *user);
// The user's balance over the whole ledger as the kiosk shows it ("0.00" for none).
unsigned books_balance(MYSQL *db, const char *uid, std::string *balance);

constexpr unsigned BOOKS_NOT_FOUND = 1168;
constexpr unsigned BOOKS_DUPLICATE_KEY = 1062; // ER_DUP_ENTRY

// --- Input checks ------------------------------------------------------------------
// A user id as the kiosk keeps it: 1 to 8 characters. A new one must also be
// letters, digits, '.', '_' or '-', beginning with a letter or digit, so that
// it travels on the bus and through shells unquoted; existing ones are
// taken as stored.
bool books_check_uid(const char *text, bool new_uid);
// Names: UTF-8 without control characters, at most max characters;
// allow_empty for a last name.
bool books_check_text(const char *text, size_t max, bool allow_empty);
// An amount with at most two decimals and an optional sign, not zero, that
// fits the ledger's DECIMAL(10,2); out is its canonical form ("-0.50"). As a
// person types it in the office's form (money; null: the plain form): the
// form's decimal mark or a full stop, with the currency's text where the
// form puts it, with or without its space, or without it ("-10,50 €",
// "£10.50", "10,5").
bool books_check_amount(const char *text, bool allow_sign, std::string *out,
                        const money_form *money = nullptr);
// The refusal of an amount that is none, with examples in the form.
int books_amount_usage(const money_form *money);
// A tag id: a decimal number below 2^64; out without leading zeros.
bool books_check_tag(const char *text, std::string *out);
// YYYY-MM-DD, a real calendar day.
bool books_check_date(const char *text);
// A ledger row's id: a positive decimal number.
bool books_check_id(const char *text);
// A manager's login name: 1 to 64 of letters, digits, '.', '_', '-', '@'.
bool books_check_manager(const char *text);

// --- The kiosk's configuration ------------------------------------------------------
struct books_config {
    std::string path; // the file read, for messages
    bool found;       // false: the kiosk's default file does not exist
    std::string elvin_url;
    bool has_elvin_url;
    bool has_elvin_scope;
    long undo_minutes; // 10 unless the file says otherwise
    money_form money;  // currency; MONEY_DEFAULT unless the file says otherwise
    bool unreadable;   // false returned because the file could not be read at all
};
// Reads the keys the tool uses from path, or from the kiosk's own file when
// path is null (a missing default file leaves the defaults). False, with the
// reason on standard error, when the file cannot be read or holds a bad value.
bool books_read_config(const char *path, books_config *config);

// The kiosks tell unknown tags on their topic + "/unknown-tag": the URL of
// that topic for the kiosk's elvin-url (its path, percent escapes and all,
// or the kiosk's default topic without one).
std::string books_unknown_tag_url(const std::string &url);

// --- The kiosks' event bus, as the office tools hear it ------------------------------
struct books_bus {
    elvin_error_t error; // the callers' error object
    elvin_client_t client;
};
// Starts the one client of the process and its loop on a thread of its own;
// ended, when given, is called on that thread if the loop fails. False when
// the client or the thread could not be made (or a client runs already).
bool books_bus_start(books_bus *bus, void (*ended)());
enum books_bus_failure { BOOKS_BUS_OK, BOOKS_BUS_SET_UP, BOOKS_BUS_BAD_URL };
// A connection of the client to url (a scope too, when not empty), with
// status, when given, told each status event; not connected yet. Null with
// the reason in *failure.
elvin_handle_t books_bus_open(const books_bus &bus, const std::string &url,
                              const std::string &scope, elvin_status_cb_t status,
                              books_bus_failure *failure);
// The tag of an unknown-tag notification ({"tag":"4243"}): false for one
// without a decimal string below 2^64 there, which anyone on the bus may send.
bool books_unknown_tag_of(elvin_notification_t notification, elvin_error_t error, std::string *tag);

// --- Commands ------------------------------------------------------------------------
int books_users(books_command *c);
int books_add_user(books_command *c);
int books_rename(books_command *c);
int books_rename_uid(books_command *c);
int books_retire(books_command *c);
int books_reinstate(books_command *c);
int books_tags(books_command *c);
int books_add_tag(books_command *c);
int books_remove_tag(books_command *c);
int books_enrol(books_command *c);
int books_pay(books_command *c);
int books_balance_command(books_command *c);
int books_void(books_command *c);
int books_undo(books_command *c);
int books_history(books_command *c);
int books_report(books_command *c);
int books_export(books_command *c);
int books_manager(books_command *c);
int books_managers(books_command *c);
// The web page's side of manager: args "add"|"password"|"remove", the
// name, and for add and password the new password (checked and hashed as
// the tool's; never stored or shown).
int books_manager_given(books_command *c);
// A drinker's private link: args the user and the hash of the new link's
// token (the token itself is never stored); the old link stops working.
int books_renew_link(books_command *c);
// The drinker's undo from their page: args the user and the ledger row of
// the cup the page showed. Only the user's latest sale, if that is the row
// shown, not taken back already and younger than undo-minutes: a cup
// taken back leaves the ones before it to a manager.
int books_undo_shown(books_command *c);

// Gives the tag to the user inside the running transaction and prints the
// line; shared by add-tag and enrol.
int books_give_tag(MYSQL *db, const std::string &tag, const char *uid);

// --- The lists behind the commands, for the tool's tables and the web page ---------
unsigned books_tags_rows(MYSQL *db, books_result *out);
// A user's ledger rows, oldest first; the latest `limit` when it is above 0.
unsigned books_history_rows(MYSQL *db, const char *uid, long limit, books_result *out);
// A report's first day when none is given: the first of the month of its
// last day, which is today when none is given either; the admin tool and the
// web page alike.
std::string books_report_from(const std::string &to);
// The first and last day of a period from --from and --to (either may be
// null unless required); BOOKS_OK or the refusal said.
int books_check_period(const char *from_text, const char *to_text, bool required, std::string *from,
                       std::string *to);
// Per person for the days from..to: uid first last cups spent paid balance note.
unsigned books_report_rows(MYSQL *db, const std::string &from, const std::string &to,
                           books_result *out);
// The ledger rows of the days from..to as the accountant's CSV file.
int books_export_csv(MYSQL *db, const std::string &from, const std::string &to, std::string *csv);
