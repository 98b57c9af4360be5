// Manager logins for the office's web page: a name and an Argon2id hash of
// the password. The password is read from the terminal without echo, or as
// one line from standard input, never from the command line (which every
// user of the machine can read), and it is never stored or shown.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

#include <sodium.h>

#include "books/books.h"

namespace {

constexpr size_t PASSWORD_MIN = 8;
constexpr size_t PASSWORD_MAX = 1024;

struct termios saved_terminal;

// Ctrl-C at the prompt must not leave the terminal without echo.
void on_signal_at_prompt(int) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    _exit(130);
}

// One line of at most PASSWORD_MAX bytes into buf (PASSWORD_MAX + 2 bytes),
// without its line end. False at the end of input or for a longer line.
bool read_line(char *buf) {
    if (fgets(buf, static_cast<int>(PASSWORD_MAX + 2), stdin) == nullptr)
        return false;
    size_t n = strcspn(buf, "\r\n");
    bool complete = buf[n] != 0 || feof(stdin);
    buf[n] = 0;
    return complete;
}

bool read_hidden(const char *prompt, char *buf) {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = on_signal_at_prompt;
    struct sigaction old_int, old_term, old_hup;
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
    sigaction(SIGHUP, &sa, &old_hup);
    struct termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // The prompt only once echo is off: an answer typed (or pasted) as soon
    // as it shows would otherwise be echoed, then flushed away unread.
    bool ok = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    if (ok) {
        fputs(prompt, stderr);
        fflush(stderr);
    }
    ok = ok && read_line(buf);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    return ok;
}

// Reads the new password into buf; asks twice on a terminal.
int read_password(const char *name, char *buf) {
    char again[PASSWORD_MAX + 2];
    bool ok;
    if (isatty(STDIN_FILENO)) {
        char prompt[128];
        snprintf(prompt, sizeof prompt, "New password for manager %s: ", name);
        ok = read_hidden(prompt, buf);
        if (ok && !read_hidden("Again: ", again)) {
            ok = false;
        } else if (ok && strcmp(buf, again) != 0) {
            sodium_memzero(again, sizeof again);
            return books_refuse("the two passwords differ; nothing changed");
        }
        sodium_memzero(again, sizeof again);
    } else {
        ok = read_line(buf);
    }
    if (!ok)
        return books_usage("no password read (at most %zu bytes, on the terminal or as one line "
                           "on standard input)",
                           PASSWORD_MAX);
    if (strlen(buf) < PASSWORD_MIN)
        return books_usage("a password has at least %zu characters", PASSWORD_MIN);
    return BOOKS_OK;
}

int hash_password(const char *password, char hash[crypto_pwhash_STRBYTES]) {
    if (crypto_pwhash_str_alg(hash, password, strlen(password), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return books_refuse("not enough memory to hash the password");
    return BOOKS_OK;
}

// Reads a password and hashes it; the clear text is wiped before returning.
int new_hash(const char *name, char hash[crypto_pwhash_STRBYTES]) {
    if (sodium_init() < 0)
        return books_refuse("libsodium cannot start");
    char password[PASSWORD_MAX + 2];
    int status = read_password(name, password);
    if (status == BOOKS_OK)
        status = hash_password(password, hash);
    sodium_memzero(password, sizeof password);
    return status;
}

// A password given by the web page, held to the tool's rules.
int given_hash(const char *password, char hash[crypto_pwhash_STRBYTES]) {
    if (sodium_init() < 0)
        return books_refuse("libsodium cannot start");
    size_t n = strlen(password);
    if (n < PASSWORD_MIN)
        return books_usage("a password has at least %zu characters", PASSWORD_MIN);
    if (n > PASSWORD_MAX)
        return books_usage("a password has at most %zu characters", PASSWORD_MAX);
    return hash_password(password, hash);
}

bool manager_exists(MYSQL *db, const char *name, bool *exists) {
    books_result r;
    if (books_db_run(db, "SELECT name FROM manager WHERE name = ? FOR UPDATE", {name}, &r) != 0)
        return false;
    *exists = !r.rows.empty();
    return true;
}

// add, password or remove for name, with the new password's hash read by
// make_hash (add and password only).
int change_manager(books_command *c, const char *action, const char *name,
                   int (*make_hash)(books_command *c, const char *name,
                                    char hash[crypto_pwhash_STRBYTES])) {
    bool add = strcmp(action, "add") == 0;
    bool password = strcmp(action, "password") == 0;
    bool remove = strcmp(action, "remove") == 0;
    if (!add && !password && !remove)
        return books_usage("manager add|password|remove NAME");
    if (!books_check_manager(name))
        return books_usage("a manager's name has 1 to 64 letters, digits, '.', '_', '-' or '@'");
    bool exists = false;
    if (!manager_exists(c->db, name, &exists))
        return BOOKS_REFUSED;
    if (add && exists)
        return books_refuse("manager %s exists already", name);
    if (!add && !exists)
        return books_refuse("no manager %s", name);
    books_result r;
    if (remove) {
        if (books_db_run(c->db, "DELETE FROM manager WHERE name = ?", {name}, &r) != 0)
            return BOOKS_REFUSED;
        books_say("removed manager %s\n", name);
        return BOOKS_OK;
    }
    char hash[crypto_pwhash_STRBYTES];
    int status = make_hash(c, name, hash);
    if (status != BOOKS_OK)
        return status;
    if (add) {
        if (books_db_run(c->db,
                         "INSERT INTO manager (name, hash, created, changed) "
                         "VALUES (?, ?, NOW(), NOW())",
                         {name, hash}, &r) != 0)
            return BOOKS_REFUSED;
        books_say("added manager %s\n", name);
    } else {
        if (books_db_run(c->db, "UPDATE manager SET hash = ?, changed = NOW() WHERE name = ?",
                         {hash, name}, &r) != 0)
            return BOOKS_REFUSED;
        books_say("changed the password of manager %s\n", name);
    }
    return BOOKS_OK;
}

} // namespace

int books_manager(books_command *c) {
    return change_manager(c, c->args[0], c->args[1],
                          [](books_command *, const char *name, char hash[crypto_pwhash_STRBYTES]) {
                              return new_hash(name, hash);
                          });
}

int books_manager_given(books_command *c) {
    if (c->args.size() < 2)
        return books_usage("manager add|password|remove NAME");
    return change_manager(c, c->args[0], c->args[1],
                          [](books_command *cmd, const char *, char hash[crypto_pwhash_STRBYTES]) {
                              if (cmd->args.size() < 3)
                                  return books_usage("a password has at least %zu characters",
                                                     PASSWORD_MIN);
                              return given_hash(cmd->args[2], hash);
                          });
}

int books_managers(books_command *c) {
    books_result r;
    if (books_db_run(c->db, "SELECT name, created, changed FROM manager ORDER BY name", {}, &r) !=
        0)
        return BOOKS_REFUSED;
    books_print_table(r, "");
    return BOOKS_OK;
}
