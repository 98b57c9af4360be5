// The books' statements: every value travels as a bound parameter of a
// prepared statement, never inside the SQL text; results come back as text.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <errmsg.h>
#include <pwd.h>
#include <unistd.h>

#include "books/books.h"
#include "state/language.h"

const char *books_program = "cuptally-admin";
thread_local std::string *books_complaints = nullptr;
thread_local const char *books_source = "cuptally-admin";
thread_local std::string books_said;
thread_local const char *books_actor_kind = "admin";
thread_local std::string books_actor;
thread_local std::string books_subject;
thread_local books_lines *books_shown = nullptr;

namespace {

// The line of format and ap, as vsnprintf writes it.
std::string formatted(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    std::string line;
    int n = vsnprintf(nullptr, 0, format, ap);
    if (n > 0) {
        line.assign(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(line.data(), line.size(), format, again);
        line.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return line;
}

// The line in the office's language too, when a person reads it. A format
// the catalogues lack (a database's failure) stays as it is.
void show(std::string *to, const char *format, va_list ap, const char *end) {
    *to += formatted(language_text(format), ap) + end;
}

void complain(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    if (books_shown != nullptr)
        show(&books_shown->complaints, format, again, "\n");
    va_end(again);
    if (books_complaints == nullptr) {
        fprintf(stderr, "%s: ", books_program);
        vfprintf(stderr, format, ap);
        fputc('\n', stderr);
        return;
    }
    *books_complaints += formatted(format, ap) + "\n";
}

void say_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say_failure(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    complain(format, ap);
    va_end(ap);
}

void report(const char *call, MYSQL_STMT *st) {
    // A database made by an older schema lacks a table: the line names the
    // one script that adds it.
    constexpr unsigned NO_SUCH_TABLE = 1146;
    std::string remedy;
    if (mysql_stmt_errno(st) == NO_SUCH_TABLE) {
        std::string table = books_missing_table(mysql_stmt_error(st));
        if (!table.empty())
            remedy = "; " + books_table_script(table) + " adds " + table;
    }
    say_failure("%s failed: %s (%u)%s", call, mysql_stmt_error(st), mysql_stmt_errno(st),
                remedy.c_str());
}

bool quiet_error(unsigned number, std::initializer_list<unsigned> quiet) {
    for (unsigned q : quiet)
        if (q == number)
            return true;
    return false;
}

// Reads every row of an executed statement. Each column is fetched at its
// real length, so no text is ever cut to a guessed buffer size.
unsigned fetch_rows(MYSQL_STMT *st, books_result *out) {
    MYSQL_RES *meta = mysql_stmt_result_metadata(st);
    if (meta == nullptr)
        return 0;
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD *fields = mysql_fetch_fields(meta);
    for (unsigned i = 0; i < n; i++)
        out->columns.push_back(fields[i].name);
    mysql_free_result(meta);
    if (mysql_stmt_store_result(st) != 0) {
        report("mysql_stmt_store_result", st);
        return mysql_stmt_errno(st);
    }
    std::vector<MYSQL_BIND> bind(n);
    std::vector<unsigned long> length(n);
    std::vector<my_bool> is_null(n);
    for (unsigned i = 0; i < n; i++) {
        memset(&bind[i], 0, sizeof bind[i]);
        bind[i].buffer_type = MYSQL_TYPE_STRING;
        bind[i].length = &length[i];
        bind[i].is_null = &is_null[i];
    }
    if (mysql_stmt_bind_result(st, bind.data()) != 0) {
        report("mysql_stmt_bind_result", st);
        return mysql_stmt_errno(st);
    }
    for (;;) {
        int rc = mysql_stmt_fetch(st);
        if (rc == MYSQL_NO_DATA)
            break;
        if (rc == 1) {
            report("mysql_stmt_fetch", st);
            return mysql_stmt_errno(st);
        }
        books_row row(n);
        for (unsigned i = 0; i < n; i++) {
            row[i].null = is_null[i] != 0;
            if (row[i].null || length[i] == 0)
                continue;
            row[i].text.resize(length[i]);
            MYSQL_BIND column;
            memset(&column, 0, sizeof column);
            column.buffer_type = MYSQL_TYPE_STRING;
            column.buffer = row[i].text.data();
            column.buffer_length = length[i];
            unsigned long got = 0;
            column.length = &got;
            if (mysql_stmt_fetch_column(st, &column, i, 0) != 0) {
                report("mysql_stmt_fetch_column", st);
                return mysql_stmt_errno(st);
            }
        }
        out->rows.push_back(std::move(row));
    }
    return 0;
}

} // namespace

std::string books_missing_table(const char *message) {
    // The server's words: Table 'DATABASE.TABLE' doesn't exist
    std::string m = message != nullptr ? message : "";
    size_t end = m.find("' doesn't exist");
    size_t start = m.rfind('.', end);
    if (m.rfind("Table '", 0) != 0 || end == std::string::npos || start == std::string::npos)
        return "";
    return m.substr(start + 1, end - start - 1);
}

std::string books_table_script(const std::string &table) {
    struct added_by {
        const char *table;
        const char *script;
    };
    // Each table of db/schema.sql and the script that brings it to a
    // database made before it; the ledger's own tables only come with the
    // schema.
    static constexpr added_by SCRIPTS[] = {
        {"audit", "upgrade-audit.sql"},     {"balance", "upgrade-last-cup.sql"},
        {"cups_day", "upgrade-web.sql"},    {"manager", "upgrade-admin.sql"},
        {"retired", "upgrade-admin.sql"},   {"sale_key", "upgrade-sale-key.sql"},
        {"user_link", "upgrade-audit.sql"}, {"voided", "upgrade-admin.sql"},
    };
    for (const added_by &a : SCRIPTS)
        if (table == a.table)
            return std::string(CUPTALLY_DB_DIR "/") + a.script;
    return std::string(CUPTALLY_DB_DIR "/schema.sql");
}

int books_refuse(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    complain(format, ap);
    va_end(ap);
    return BOOKS_REFUSED;
}

int books_usage(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    complain(format, ap);
    va_end(ap);
    return BOOKS_USAGE;
}

void books_say(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    if (books_shown != nullptr)
        show(&books_shown->said, format, again, "");
    va_end(again);
    books_said += formatted(format, ap);
    va_end(ap);
}

unsigned books_db_run(MYSQL *db, const char *sql, std::initializer_list<const char *> params,
                      books_result *out, std::initializer_list<unsigned> quiet) {
    return books_db_run_list(db, sql, std::span<const char *const>(params.begin(), params.size()),
                             out, quiet);
}

unsigned books_db_run_list(MYSQL *db, const char *sql, std::span<const char *const> params,
                           books_result *out, std::initializer_list<unsigned> quiet) {
    *out = books_result{};
    std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> st(mysql_stmt_init(db),
                                                                mysql_stmt_close);
    if (st == nullptr) {
        say_failure("mysql_stmt_init failed: %s (%u)", mysql_error(db), mysql_errno(db));
        return mysql_errno(db) != 0 ? mysql_errno(db) : CR_OUT_OF_MEMORY;
    }
    if (mysql_stmt_prepare(st.get(), sql, strlen(sql)) != 0) {
        report("mysql_stmt_prepare", st.get());
        return mysql_stmt_errno(st.get());
    }
    std::vector<MYSQL_BIND> bind(params.size());
    std::vector<unsigned long> length(params.size());
    size_t i = 0;
    for (const char *p : params) {
        memset(&bind[i], 0, sizeof bind[i]);
        if (p == nullptr) {
            bind[i].buffer_type = MYSQL_TYPE_NULL;
        } else {
            length[i] = strlen(p);
            bind[i].buffer_type = MYSQL_TYPE_STRING;
            bind[i].buffer = const_cast<char *>(p);
            bind[i].buffer_length = length[i];
            bind[i].length = &length[i];
        }
        i++;
    }
    if (mysql_stmt_param_count(st.get()) != params.size()) {
        say_failure("internal error: %lu parameters for %zu values",
                    mysql_stmt_param_count(st.get()), params.size());
        return CR_UNKNOWN_ERROR;
    }
    if (!bind.empty() && mysql_stmt_bind_param(st.get(), bind.data()) != 0) {
        report("mysql_stmt_bind_param", st.get());
        return mysql_stmt_errno(st.get());
    }
    if (mysql_stmt_execute(st.get()) != 0) {
        unsigned number = mysql_stmt_errno(st.get());
        if (!quiet_error(number, quiet))
            report("mysql_stmt_execute", st.get());
        return number;
    }
    out->affected = mysql_stmt_affected_rows(st.get());
    out->insert_id = mysql_stmt_insert_id(st.get());
    return fetch_rows(st.get(), out);
}

std::string books_first(const books_result &result) {
    if (result.rows.empty() || result.rows[0].empty())
        return "";
    return result.rows[0][0].text;
}

void books_print_table(const books_result &result, const char *null_text) {
    for (size_t i = 0; i < result.columns.size(); i++)
        printf("%s%s", result.columns[i].c_str(), i + 1 < result.columns.size() ? "\t" : "\n");
    for (const books_row &row : result.rows)
        for (size_t i = 0; i < row.size(); i++)
            printf("%s%s", row[i].null ? null_text : row[i].text.c_str(),
                   i + 1 < row.size() ? "\t" : "\n");
}

std::string books_money(const books_command *c, const std::string &amount) {
    if (c->money == nullptr)
        return amount;
    // "-12.30", "0.50", "7": the DECIMAL columns' text, nothing else.
    const char *p = amount.c_str();
    bool negative = *p == '-';
    if (negative)
        p++;
    int64_t cents = 0;
    int whole = 0, decimals = -1;
    for (; *p != '\0'; p++) {
        if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else if (*p >= '0' && *p <= '9' && whole < 12 && decimals < 2) {
            cents = cents * 10 + (*p - '0');
            if (decimals >= 0)
                decimals++;
            else
                whole++;
        } else {
            return amount;
        }
    }
    if (whole == 0)
        return amount;
    for (int d = decimals < 0 ? 0 : decimals; d < 2; d++)
        cents *= 10;
    char out[64];
    money_write(*c->money, negative ? -cents : cents, false, out, sizeof out);
    return out;
}

std::string books_full_name(const books_value &first, const books_value &last) {
    std::string name = first.null ? "" : first.text;
    if (!last.null && !last.text.empty())
        name += name.empty() ? last.text : " " + last.text;
    return name;
}

unsigned books_find_user(MYSQL *db, const char *uid, books_user *user) {
    books_result r;
    unsigned rc = books_db_run(db,
                               "SELECT u.uid, u.first, u.last, r.uid IS NOT NULL FROM user u "
                               "LEFT JOIN retired r ON r.uid = u.uid WHERE u.uid = ? "
                               "LOCK IN SHARE MODE",
                               {uid}, &r);
    if (rc != 0)
        return rc;
    if (r.rows.empty())
        return BOOKS_NOT_FOUND;
    user->uid = r.rows[0][0].text;
    user->name = books_full_name(r.rows[0][1], r.rows[0][2]);
    user->retired = r.rows[0][3].text == "1";
    books_subject = user->uid;
    return 0;
}

int books_need_user(MYSQL *db, const char *uid, books_user *user) {
    if (!books_check_uid(uid, false))
        return books_usage("a user id has 1 to 8 characters");
    unsigned rc = books_find_user(db, uid, user);
    if (rc == BOOKS_NOT_FOUND)
        return books_refuse("no user %s", uid);
    return rc == 0 ? BOOKS_OK : BOOKS_REFUSED;
}

int books_need_active_user(MYSQL *db, const char *uid, books_user *user) {
    int status = books_need_user(db, uid, user);
    if (status == BOOKS_OK && user->retired)
        return books_refuse("%s (%s) is retired; reinstate them first", user->uid.c_str(),
                            user->name.c_str());
    return status;
}

unsigned books_balance(MYSQL *db, const char *uid, std::string *balance) {
    books_result r;
    unsigned rc = books_db_run(db,
                               "SELECT CAST(COALESCE(SUM(payment), 0) - COALESCE(SUM(sale), 0) "
                               "AS DECIMAL(14,2)) FROM transaction WHERE uid = ?",
                               {uid}, &r);
    if (rc == 0)
        *balance = books_first(r);
    return rc;
}

unsigned books_audit(MYSQL *db, const std::string &what) {
    std::string actor = books_actor;
    if (actor.empty() && strcmp(books_actor_kind, "admin") == 0) {
        const passwd *pw = getpwuid(geteuid());
        actor = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
    }
    std::string line = what;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    // The column holds 2048 characters: a longer line (a user retired with
    // a great many tags) is cut at a character's start rather than refused,
    // which would refuse the change it tells of.
    constexpr size_t WHAT_BYTES = 2000;
    if (line.size() > WHAT_BYTES) {
        size_t cut = WHAT_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            cut--;
        line = line.substr(0, cut) + "...";
    }
    books_result r;
    return books_db_run(db,
                        "INSERT INTO audit (time, actor_kind, actor, uid, what) "
                        "VALUES (NOW(), ?, ?, ?, ?)",
                        {books_actor_kind, actor.c_str(),
                         books_subject.empty() ? nullptr : books_subject.c_str(), line.c_str()},
                        &r);
}

int books_transact(books_command *c, int (*run)(books_command *c)) {
    if (mysql_autocommit(c->db, 0) != 0)
        return books_refuse("cannot start a transaction: %s (%u)", mysql_error(c->db),
                            mysql_errno(c->db));
    books_subject.clear();
    size_t said_before = books_said.size();
    int status = run(c);
    // Read-only commands print tables and say nothing: nothing to audit.
    if (status == BOOKS_OK && books_said.size() > said_before &&
        books_audit(c->db, books_said.substr(said_before)) != 0)
        status = BOOKS_REFUSED;
    if (status != BOOKS_OK) {
        mysql_rollback(c->db);
        mysql_autocommit(c->db, 1);
        return status;
    }
    if (mysql_commit(c->db) != 0) {
        unsigned number = mysql_errno(c->db);
        // With the answer lost the commit may well have been made: saying
        // "nothing changed" would have a payment booked twice.
        if (number == CR_SERVER_LOST || number == CR_SERVER_GONE_ERROR)
            status = books_refuse("the answer to COMMIT was lost (%u): the change may have been "
                                  "made; look at the ledger before doing it again",
                                  number);
        else
            status =
                books_refuse("COMMIT failed: %s (%u); nothing changed", mysql_error(c->db), number);
        mysql_rollback(c->db);
    }
    mysql_autocommit(c->db, 1);
    return status;
}
