// cuptally-admin: the accounts side of the kiosk for whoever looks after the
// coffee money: users, their tags, payments and balances. The kiosk itself
// only reads accounts and records sales; payments come in through here.
//
// The password never goes on the command line (other users can read it
// there): it comes from the [client] or [cuptally-admin] group of the
// usual option files (~/.my.cnf) or a file named with --password-file.
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct admin_options {
    const char *host = nullptr;
    unsigned port = 0;
    const char *user = nullptr;
    const char *database = "cuptally";
    const char *socket = nullptr;
    std::string password;
    bool have_password = false;
};

void usage(FILE *out) {
    fputs("usage: cuptally-admin [options] COMMAND [ARGS]\n"
          "\n"
          "Commands:\n"
          "  users                       list users with balance and cups today\n"
          "  add-user UID FIRST LAST     add a user (uid at most 8 characters)\n"
          "  add-tag TAGID UID           register an RFID tag for a user\n"
          "  remove-tag TAGID            forget a tag\n"
          "  pay UID AMOUNT [NOTE]       record a payment (AMOUNT like 10.00)\n"
          "  balance UID                 show one user's balance\n"
          "\n"
          "Options:\n"
          "  --host HOST  --port PORT  --socket PATH  --user USER  --database NAME (default "
          "cuptally)\n"
          "  --password-file FILE        read the password from the first line of FILE\n"
          "\n"
          "Without --password-file the password comes from the [client] and\n"
          "[cuptally-admin] groups of the MariaDB option files (~/.my.cnf).\n",
          out);
}

bool read_password_file(const char *path, std::string *out) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        perror(path);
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

std::string quoted(MYSQL *db, const char *text) {
    std::string buf(strlen(text) * 2 + 1, '\0');
    unsigned long n = mysql_real_escape_string(db, buf.data(), text, strlen(text));
    buf.resize(n);
    return "'" + buf + "'";
}

// A decimal number with at most two places, so that a typo never becomes money.
bool valid_amount(const char *text) {
    int digits = 0;
    int places = -1;
    for (const char *p = text; *p != 0; p++) {
        if (*p >= '0' && *p <= '9') {
            digits++;
            if (places >= 0 && ++places > 2)
                return false;
        } else if (*p == '.' && places < 0) {
            places = 0;
        } else {
            return false;
        }
    }
    return digits > 0 && digits <= 10;
}

bool valid_tag(const char *text) {
    if (*text == 0 || strlen(text) > 20)
        return false;
    for (const char *p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return strtoull(text, nullptr, 10) != 0 || strcmp(text, "0") == 0;
}

int run(MYSQL *db, const std::string &sql) {
    if (mysql_query(db, sql.c_str()) != 0) {
        fprintf(stderr, "cuptally-admin: %s (%u)\n", mysql_error(db), mysql_errno(db));
        return 1;
    }
    return 0;
}

int print_rows(MYSQL *db, const std::string &sql) {
    if (run(db, sql) != 0)
        return 1;
    MYSQL_RES *res = mysql_store_result(db);
    if (res == nullptr)
        return 0;
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD *fields = mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; i++)
        printf("%s%s", fields[i].name, i + 1 < n ? "\t" : "\n");
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        for (unsigned i = 0; i < n; i++)
            printf("%s%s", row[i] != nullptr ? row[i] : "NULL", i + 1 < n ? "\t" : "\n");
    }
    mysql_free_result(res);
    return 0;
}

int command(MYSQL *db, const std::vector<const char *> &args) {
    const std::string cmd = args[0];
    size_t argc = args.size() - 1;
    if (cmd == "users" && argc == 0)
        return print_rows(
            db, "SELECT u.uid, u.first, u.last, "
                "COALESCE(SUM(t.payment), 0) - COALESCE(SUM(t.sale), 0) AS balance, "
                "COALESCE(SUM(t.sale IS NOT NULL AND TO_DAYS(t.time) = TO_DAYS(NOW())), 0) "
                "AS cups_today FROM user u LEFT JOIN transaction t USING (uid) "
                "GROUP BY u.uid ORDER BY u.uid");
    if (cmd == "add-user" && argc == 3) {
        if (strlen(args[1]) == 0 || strlen(args[1]) > 8) {
            fprintf(stderr, "cuptally-admin: a user id has 1 to 8 characters\n");
            return 2;
        }
        return run(db, "INSERT INTO user (uid, first, last) VALUES (" + quoted(db, args[1]) + ", " +
                           quoted(db, args[2]) + ", " + quoted(db, args[3]) + ")");
    }
    if (cmd == "add-tag" && argc == 2) {
        if (!valid_tag(args[1])) {
            fprintf(stderr, "cuptally-admin: a tag id is a decimal number below 2^64\n");
            return 2;
        }
        return run(db, std::string("INSERT INTO tag (tagid, uid) VALUES (") + args[1] + ", " +
                           quoted(db, args[2]) + ")");
    }
    if (cmd == "remove-tag" && argc == 1) {
        if (!valid_tag(args[1])) {
            fprintf(stderr, "cuptally-admin: a tag id is a decimal number below 2^64\n");
            return 2;
        }
        return run(db, std::string("DELETE FROM tag WHERE tagid = ") + args[1]);
    }
    if (cmd == "pay" && (argc == 2 || argc == 3)) {
        if (!valid_amount(args[2])) {
            fprintf(stderr, "cuptally-admin: an amount looks like 10 or 10.50\n");
            return 2;
        }
        std::string note = argc == 3 ? quoted(db, args[3]) : "NULL";
        return run(db, "INSERT INTO transaction (id, time, uid, payment, sale, note, source) "
                       "VALUES (0, NOW(), " +
                           quoted(db, args[1]) + ", " + args[2] + ", NULL, " + note +
                           ", 'cuptally-admin')");
    }
    if (cmd == "balance" && argc == 1)
        return print_rows(db, "SELECT COALESCE(SUM(payment), 0) - COALESCE(SUM(sale), 0) AS "
                              "balance FROM transaction WHERE uid = " +
                                  quoted(db, args[1]));
    usage(stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    admin_options opt;
    std::vector<const char *> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char **out) {
            if (i + 1 >= argc) {
                usage(stderr);
                exit(2);
            }
            *out = argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--host") {
            value(&opt.host);
        } else if (a == "--socket") {
            value(&opt.socket);
        } else if (a == "--user") {
            value(&opt.user);
        } else if (a == "--database") {
            value(&opt.database);
        } else if (a == "--port") {
            const char *p = nullptr;
            value(&p);
            opt.port = static_cast<unsigned>(strtoul(p, nullptr, 10));
        } else if (a == "--password-file") {
            const char *p = nullptr;
            value(&p);
            if (!read_password_file(p, &opt.password))
                return 1;
            opt.have_password = true;
        } else if (a.size() > 1 && a[0] == '-') {
            fprintf(stderr, "cuptally-admin: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.empty()) {
        usage(stderr);
        return 2;
    }
    MYSQL *db = mysql_init(nullptr);
    if (db == nullptr)
        return 1;
    mysql_optionsv(db, MYSQL_READ_DEFAULT_GROUP, "cuptally-admin");
    if (mysql_real_connect(db, opt.host, opt.user,
                           opt.have_password ? opt.password.c_str() : nullptr, opt.database,
                           opt.port, opt.socket, 0) == nullptr) {
        fprintf(stderr, "cuptally-admin: cannot connect: %s (%u)\n", mysql_error(db),
                mysql_errno(db));
        mysql_close(db);
        return 1;
    }
    int rc = command(db, args);
    mysql_close(db);
    return rc;
}
