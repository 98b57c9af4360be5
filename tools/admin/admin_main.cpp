// cuptally-admin: the accounts side of the kiosk for whoever looks after the
// coffee money: users, their tags, payments, corrections, voids, reports and
// the export for the accountant, and the managers of the office's web page.
// The kiosk itself only reads accounts and records sales.
//
// Each command runs in one database transaction: it changes everything it
// says or, on any refusal, nothing. The database password never goes on the
// command line (other users can read it there): it comes from the [client]
// or [cuptally-admin] group of the usual option files (~/.my.cnf) or a file
// named with --password-file.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

#include "books/books.h"

namespace {

// Turns the command line into one run of one command. A single table holds each command's words,
// help, argument counts, permitted options and function, and both the help texts and the dispatch
// read it. Parsing fills a set of connection settings and an admin_command; main then finds the
// row, answers help, checks the arguments and options against the row, and only then connects,
// runs and closes. These bits link the two sides: parsing sets one for each command-specific
// option it meets, and main compares the set with the row's own.
enum admin_option : unsigned {
    OPT_FROM = 1u << 0,
    OPT_TO = 1u << 1,
    OPT_CSV = 1u << 2,
    OPT_ALL = 1u << 3,
    OPT_LIMIT = 1u << 4,
    OPT_TIMEOUT = 1u << 5,
};

struct admin_command_row {
    const char *name;
    const char *synopsis; // the command line, as --help shows it
    const char *summary;  // one line for the tool's --help
    const char *help;     // what it does and an example, for the command's --help
    size_t min_args;
    size_t max_args;
    unsigned options;     // the admin_option bits it takes
    bool own_transaction; // it opens its transaction itself (enrol: not during the wait)
    int (*run)(books_command *c);
};

constexpr std::array<admin_command_row, 20> COMMANDS = {{
    {"users", "users [--all]", "users with balance and cups today",
     "Lists the users with their balance and cups today; --all adds the retired ones\n"
     "with the time they retired.\n"
     "  cuptally-admin users\n",
     0, 0, OPT_ALL, false, books_users},
    {"add-user", "add-user UID FIRST LAST", "add a user",
     "Adds a user. UID has 1 to 8 letters, digits, '.', '_' or '-'; LAST may be \"\".\n"
     "  cuptally-admin add-user jdoe John Doe\n",
     3, 3, 0, false, books_add_user},
    {"rename", "rename UID FIRST LAST", "change a user's names",
     "Changes the names the kiosk greets a user with.\n"
     "  cuptally-admin rename jdoe Jonathan Doe\n",
     3, 3, 0, false, books_rename},
    {"rename-uid", "rename-uid UID NEWUID", "change a user's id",
     "Gives a user a new id and moves their tags and ledger rows to it. Do it while\n"
     "they are not at a kiosk.\n"
     "  cuptally-admin rename-uid jdoe jdoe2\n",
     2, 2, 0, false, books_rename_uid},
    {"retire", "retire UID", "retire a user who has left",
     "Retires a user: their tags are removed, so the kiosks no longer know them, and\n"
     "they leave the lists; their ledger rows and balance stay (history, report).\n"
     "  cuptally-admin retire jdoe\n",
     1, 1, 0, false, books_retire},
    {"reinstate", "reinstate UID", "bring a retired user back",
     "Undoes a retirement; give the user a tag again with add-tag or enrol.\n"
     "  cuptally-admin reinstate jdoe\n",
     1, 1, 0, false, books_reinstate},
    {"tags", "tags", "list the tags and their owners",
     "Lists every tag with its owner's id and names.\n"
     "  cuptally-admin tags\n",
     0, 0, 0, false, books_tags},
    {"add-tag", "add-tag TAGID UID", "give a tag to a user",
     "Gives the tag (a decimal number, as the kiosk shows an unknown tag) to a user.\n"
     "  cuptally-admin add-tag 4243 jdoe\n",
     2, 2, 0, false, books_add_tag},
    {"remove-tag", "remove-tag TAGID", "take a tag away",
     "Takes a tag from its owner (a lost tag, or one to give to someone else).\n"
     "  cuptally-admin remove-tag 4243\n",
     1, 1, 0, false, books_remove_tag},
    {"enrol", "enrol UID [--timeout SECONDS]", "give the next unknown tag at a kiosk to a user",
     "Waits for the next tag that nobody owns to be held to any kiosk (the kiosks\n"
     "announce unknown tags on the event bus of elvin-url in the configuration) and\n"
     "gives it to the user. Waits 120 seconds unless --timeout says otherwise.\n"
     "  cuptally-admin enrol jdoe\n",
     1, 1, OPT_TIMEOUT, true, books_enrol},
    {"pay", "pay UID AMOUNT [NOTE]", "record a payment or a correction",
     "Records money paid in, or with a sign a correction; a negative amount goes\n"
     "after -- so that it is not read as an option.\n"
     "  cuptally-admin pay jdoe 10.00 cash\n"
     "  cuptally-admin pay jdoe -- -0.50 \"cup charged twice\"\n",
     2, 3, 0, false, books_pay},
    {"balance", "balance UID", "show one user's balance",
     "Prints the user's balance (payments minus sales).\n"
     "  cuptally-admin balance jdoe\n",
     1, 1, 0, false, books_balance_command},
    {"void", "void TRANSACTION [NOTE]", "take back a mistaken ledger row",
     "Voids a ledger row (its id is in history): its amount becomes 0.00 and the old\n"
     "amount, the time and the note are kept beside it, shown by history and export.\n"
     "  cuptally-admin void 1234 \"paid twice\"\n",
     1, 2, 0, false, books_void},
    {"undo", "undo UID", "take back a user's latest cup",
     "Voids the user's latest cup if it is younger than undo-minutes in the\n"
     "configuration (default 10).\n"
     "  cuptally-admin undo jdoe\n",
     1, 1, 0, false, books_undo},
    {"history", "history UID [--limit N]", "a user's ledger rows",
     "Lists the user's ledger rows, oldest first (--limit N: the latest N).\n"
     "  cuptally-admin history jdoe --limit 20\n",
     1, 1, OPT_LIMIT, false, books_history},
    {"report", "report [--from DATE] [--to DATE]", "cups, spent, paid and balance per person",
     "Per person: cups, spent and paid within the days given (inclusive), and the\n"
     "balance at the end of the last day; debtors first.\n"
     "  cuptally-admin report --from 2024-03-01 --to 2024-03-31\n",
     0, 0, OPT_FROM | OPT_TO, false, books_report},
    {"export", "export --from DATE --to DATE --csv", "the ledger rows as CSV for the accountant",
     "Writes one CSV row per ledger row of the days given (inclusive), with a header.\n"
     "  cuptally-admin export --from 2024-03-01 --to 2024-03-31 --csv > march.csv\n",
     0, 0, OPT_FROM | OPT_TO | OPT_CSV, false, books_export},
    {"manager", "manager add|password|remove NAME", "web page logins",
     "Adds a manager of the office's web page, sets a new password, or removes one.\n"
     "The password is asked on the terminal (twice, without echo) or read as one line\n"
     "from standard input; it is stored only as an Argon2id hash.\n"
     "  cuptally-admin manager add alice\n",
     2, 2, 0, false, books_manager},
    {"managers", "managers", "list the web page's managers",
     "Lists the managers with the time each was added and last given a password.\n"
     "  cuptally-admin managers\n",
     0, 0, 0, false, books_managers},
    {"help", "help [COMMAND]", "this text, or a command's",
     "Prints the tool's help, or a command's.\n"
     "  cuptally-admin help pay\n",
     0, 1, 0, false, nullptr},
}};

constexpr const char *OPTIONS_HELP =
    "Options:\n"
    "  --host HOST  --port PORT  --socket PATH  --user USER  --database NAME (default cuptally)\n"
    "  --password-file FILE   read the database password from the first line of FILE\n"
    "  --config FILE          the kiosk's configuration (elvin-url, undo-minutes); default\n"
    "                         $CUPTALLY_ROOT/My Documents/Cuptally/config.txt\n"
    "  --help                 this text; after a command, the command's\n"
    "\n"
    "Without --password-file the password comes from the [client] and\n"
    "[cuptally-admin] groups of the MariaDB option files (~/.my.cnf).\n"
    "Exit status: 0 done, 1 refused or failed (nothing changed), 2 usage error.\n";

// The caller picks the stream: standard output when help was asked for, standard error when the
// command is missing, so that a script reading the output does not take the help for a result.
void usage(FILE *out) {
    fputs("usage: cuptally-admin [options] COMMAND [ARGS]\n\nCommands:\n", out);
    // The synopsis column is 36 wide and the longest synopsis, that of export, has 34 characters;
    // a longer one would push its summary out of line.
    for (const admin_command_row &row : COMMANDS)
        fprintf(out, "  %-36s %s\n", row.synopsis, row.summary);
    fputc('\n', out);
    fputs(OPTIONS_HELP, out);
}

// Names match exactly, with no abbreviations. The pointer returned points into the constant table,
// so it stays valid and nobody frees it; null means no such command.
const admin_command_row *find_command(const char *name) {
    for (const admin_command_row &row : COMMANDS)
        if (strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

void command_help(const admin_command_row *row) {
    printf("usage: cuptally-admin [options] %s\n\n%s", row->synopsis, row->help);
}

// main zeroes this before parsing, so a null pointer or port 0 means the option was not given, and
// connect_database passes that on to the client library.
struct admin_options {
    const char *host;
    unsigned port;
    const char *user;
    const char *database;
    const char *socket;
    std::string password;
    // Kept apart from the text, because a password file whose first line is empty yields an empty
    // password, which is not the same as no file given.
    bool have_password;
    bool help;
    // Compared with the row's options once the command is known; it cannot be checked during
    // parsing, since options may come before the command's name.
    unsigned given; // admin_option bits seen
};

bool read_password_file(const char *path, std::string *out) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        books_refuse("cannot read %s: %s", path, strerror(errno));
        return false;
    }
    char line[512];
    if (fgets(line, sizeof line, f) == nullptr)
        line[0] = 0;
    fclose(f);
    line[strcspn(line, "\r\n")] = 0;
    *out = line;
    return true;
}

// A whole decimal number from min to max, nothing else.
bool parse_number(const char *text, long min, long max, long *out) {
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    // Each test stops a different input: errno an overflow, end == text a word without digits,
    // *end a tail as in "20x". A minus sign is parsed and then left to the range, so "-5" fails
    // against a minimum of 1. On failure out keeps its old value.
    if (errno != 0 || end == text || *end != 0 || text[0] == '+' || text[0] == ' ' || value < min ||
        value > max)
        return false;
    *out = value;
    return true;
}

// The values start at 256, above any character, so a long option cannot be mistaken for 'h', ':'
// or the '?' that getopt_long returns for an error.
enum long_only : int {
    LONG_HOST = 256,
    LONG_PORT,
    LONG_SOCKET,
    LONG_USER,
    LONG_DATABASE,
    LONG_PASSWORD_FILE,
    LONG_CONFIG,
    LONG_FROM,
    LONG_TO,
    LONG_CSV,
    LONG_ALL,
    LONG_LIMIT,
    LONG_TIMEOUT,
};

// With a null flag, getopt_long returns the last column, so --help arrives as 'h' just like -h.
// The all-zero row ends the table and must stay last.
constexpr struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"host", required_argument, nullptr, LONG_HOST},
    {"port", required_argument, nullptr, LONG_PORT},
    {"socket", required_argument, nullptr, LONG_SOCKET},
    {"user", required_argument, nullptr, LONG_USER},
    {"database", required_argument, nullptr, LONG_DATABASE},
    {"password-file", required_argument, nullptr, LONG_PASSWORD_FILE},
    {"config", required_argument, nullptr, LONG_CONFIG},
    {"from", required_argument, nullptr, LONG_FROM},
    {"to", required_argument, nullptr, LONG_TO},
    {"csv", no_argument, nullptr, LONG_CSV},
    {"all", no_argument, nullptr, LONG_ALL},
    {"limit", required_argument, nullptr, LONG_LIMIT},
    {"timeout", required_argument, nullptr, LONG_TIMEOUT},
    {nullptr, 0, nullptr, 0},
};

// Options may stand before or after the command's words; "--" ends them, so
// that "pay jdoe -- -0.50" reads -0.50 as the amount.
int parse_options(int argc, char **argv, admin_options *opt, books_command *c) {
    opterr = 0;
    optind = 1;
    for (;;) {
        int ch = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr);
        if (ch == -1)
            break;
        long n = 0;
        switch (ch) {
        case 'h':
            opt->help = true;
            break;
        case LONG_HOST:
            opt->host = optarg;
            break;
        case LONG_PORT:
            if (!parse_number(optarg, 1, 65535, &n))
                return books_usage("--port is a number from 1 to 65535");
            opt->port = static_cast<unsigned>(n);
            break;
        case LONG_SOCKET:
            opt->socket = optarg;
            break;
        case LONG_USER:
            opt->user = optarg;
            break;
        case LONG_DATABASE:
            opt->database = optarg;
            break;
        case LONG_PASSWORD_FILE:
            if (!read_password_file(optarg, &opt->password))
                return BOOKS_USAGE;
            opt->have_password = true;
            break;
        case LONG_CONFIG:
            c->config_path = optarg;
            break;
        case LONG_FROM:
            c->from = optarg;
            opt->given |= OPT_FROM;
            break;
        case LONG_TO:
            c->to = optarg;
            opt->given |= OPT_TO;
            break;
        case LONG_CSV:
            c->csv = true;
            opt->given |= OPT_CSV;
            break;
        case LONG_ALL:
            c->all = true;
            opt->given |= OPT_ALL;
            break;
        case LONG_LIMIT:
            if (!parse_number(optarg, 1, 1000000, &c->limit))
                return books_usage("--limit is a number from 1 to 1000000");
            opt->given |= OPT_LIMIT;
            break;
        case LONG_TIMEOUT:
            if (!parse_number(optarg, 1, 86400, &c->timeout_s))
                return books_usage("--timeout is a number of seconds from 1 to 86400");
            opt->given |= OPT_TIMEOUT;
            break;
        case ':':
            return books_usage("%s needs a value", argv[optind - 1]);
        default:
            // A short option is named by its character: "-0.50" stops at '0'.
            if (optopt >= '0' && optopt <= '9')
                return books_usage("unknown option -%c: a negative amount goes after --, as in "
                                   "pay jdoe -- -0.50",
                                   optopt);
            if (optopt != 0)
                return books_usage("unknown option -%c (cuptally-admin --help)", optopt);
            return books_usage("unknown option %s (cuptally-admin --help)", argv[optind - 1]);
        }
    }
    return BOOKS_OK;
}

MYSQL *connect_database(const admin_options &opt, bool reconnect) {
    MYSQL *db = mysql_init(nullptr);
    if (db == nullptr) {
        books_refuse("mysql_init failed");
        return nullptr;
    }
    // A command that waits outside its transaction (enrol) may find its idle
    // connection closed by the server's wait_timeout; connecting again then
    // loses nothing.
    my_bool again = reconnect ? 1 : 0;
    mysql_optionsv(db, MYSQL_OPT_RECONNECT, &again);
    mysql_optionsv(db, MYSQL_READ_DEFAULT_GROUP, "cuptally-admin");
    // Names are UTF-8; the client's default character set would garble them.
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(db, opt.host, opt.user,
                           opt.have_password ? opt.password.c_str() : nullptr, opt.database,
                           opt.port, opt.socket, 0) == nullptr) {
        books_refuse("cannot connect: %s (%u)", mysql_error(db), mysql_errno(db));
        mysql_close(db);
        return nullptr;
    }
    return db;
}

// The office's currency from the kiosk's configuration, for the lines the
// command prints and the amounts it reads. A file this user may not read
// (the kiosk's, with its password) leaves the default with a warning, so
// that the books can be kept without it; a currency the file gets wrong
// refuses, as the kiosk would.
bool read_money(const books_command *c, money_form *money) {
    books_config config;
    std::string complaint;
    books_complaints = &complaint;
    bool read = books_read_config(c->config_path, &config);
    books_complaints = nullptr;
    if (read) {
        *money = config.money;
        return true;
    }
    complaint.erase(complaint.find_last_not_of('\n') + 1);
    if (!config.unreadable) {
        books_refuse("%s", complaint.c_str());
        return false;
    }
    char example[64];
    money_write(MONEY_DEFAULT, 150, false, example, sizeof example);
    fprintf(stderr, "%s: warning: %s; amounts are written as %s\n", books_program,
            complaint.c_str(), example);
    *money = MONEY_DEFAULT;
    return true;
}

// Runs the command in its transaction: committed when it succeeded, rolled
// back on any refusal. Its line is printed only after the commit.
int run_command(const admin_command_row *row, books_command *c) {
    int status = row->own_transaction ? row->run(c) : books_transact(c, row->run);
    if (status == BOOKS_OK)
        fputs(books_said.c_str(), stdout);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    admin_options opt = {};
    opt.database = "cuptally";
    books_command c = {};
    c.timeout_s = 120;
    int status = parse_options(argc, argv, &opt, &c);
    const char *name = optind < argc ? argv[optind] : nullptr;
    const admin_command_row *row = name != nullptr ? find_command(name) : nullptr;
    if (opt.help || (row != nullptr && row->run == nullptr)) {
        // "help pay" and "pay --help" both show pay's help.
        const admin_command_row *about = row;
        if (row != nullptr && row->run == nullptr)
            about = optind + 1 < argc ? find_command(argv[optind + 1]) : nullptr;
        if (about != nullptr && about->run != nullptr)
            command_help(about);
        else
            usage(stdout);
        return BOOKS_OK;
    }
    if (status != BOOKS_OK)
        return status;
    if (name == nullptr) {
        usage(stderr);
        return BOOKS_USAGE;
    }
    if (row == nullptr)
        return books_usage("unknown command %s (cuptally-admin --help)", name);
    for (int i = optind + 1; i < argc; i++)
        c.args.push_back(argv[i]);
    if (c.args.size() < row->min_args || c.args.size() > row->max_args)
        return books_usage("usage: cuptally-admin %s", row->synopsis);
    if ((opt.given & ~row->options) != 0)
        return books_usage("%s does not take that option; usage: cuptally-admin %s", row->name,
                           row->synopsis);
    money_form money = MONEY_DEFAULT;
    if (!read_money(&c, &money))
        return BOOKS_REFUSED;
    c.money = &money;
    c.db = connect_database(opt, row->own_transaction);
    if (c.db == nullptr)
        return BOOKS_REFUSED;
    status = run_command(row, &c);
    mysql_close(c.db);
    return status;
}
