// Running cuptally-admin against the fixture's server (see the header).
#include "admin_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/mariadb_fixture.h"

namespace {

// A file that cannot be opened reads as an empty string, so a caller sees no difference between a
// missing file and an empty one.
std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratch_dir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/cuptally-admin-test-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "/tmp";
    return dir;
}

// Each table as its rows in key order, NULL spelled out so that it differs
// from an empty text.
constexpr const char *TABLES[][2] = {
    {"user", "CONCAT_WS('|', uid, IFNULL(first, '\\\\N'), IFNULL(last, '\\\\N')) ORDER BY uid"},
    {"tag", "CONCAT_WS('|', tagid, uid) ORDER BY tagid"},
    {"transaction", "CONCAT_WS('|', id, time, uid, IFNULL(payment, '\\\\N'), IFNULL(sale, "
                    "'\\\\N'), IFNULL(note, '\\\\N'), source) ORDER BY id"},
    {"balance", "CONCAT_WS('|', uid, paid, spent) ORDER BY uid"},
    {"retired", "CONCAT_WS('|', uid, time) ORDER BY uid"},
    {"voided", "CONCAT_WS('|', id, time, IFNULL(payment, '\\\\N'), IFNULL(sale, '\\\\N'), "
               "IFNULL(note, '\\\\N'), source) ORDER BY id"},
    {"manager", "CONCAT_WS('|', name, hash, created, changed) ORDER BY name"},
};

} // namespace

// args goes in unquoted as shell words, so callers quote their own values and can append
// redirections to the result. The two assignments at the front hold for this one command only.
std::string admin_command_line(const std::string &db, const std::string &args) {
    return "HOME=/nonexistent CUPTALLY_ROOT=/nonexistent " CUPTALLY_BINARY_DIR
           "/tools/admin/cuptally-admin --socket '" +
           mariadb_socket() + "' --user root --database " + db + " " + args;
}

admin_run_result admin_run(const std::string &db, const std::string &args, const char *input) {
    std::string dir = scratch_dir();
    std::string err_path = dir + "/stderr";
    std::string cmd = admin_command_line(db, args);
    if (input != nullptr)
        cmd += " < '" + admin_write_file("stdin", input) + "'";
    else
        cmd += " < /dev/null";
    // popen offers a single pipe, which carries standard output; standard error goes to a file so
    // that the two stay apart.
    cmd += " 2> '" + err_path + "'";
    admin_run_result r = {-1, "", ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    // Drained to the end before pclose, which waits for the tool: a tool blocked on a full pipe
    // would never exit.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_all(err_path);
    unlink(err_path.c_str());
    rmdir(dir.c_str());
    return r;
}

admin_tables admin_snapshot(const std::string &db) {
    admin_tables tables;
    // Each entry's text ends in its ORDER BY, which lands inside GROUP_CONCAT: a tag 1002 of
    // asmith becomes the line "1002|asmith". The raised length limit, set for this statement
    // alone, keeps a long table from being cut short, which could hide a change.
    for (const auto &t : TABLES)
        tables[t[0]] =
            mariadb_query_value(db, std::string("SET STATEMENT group_concat_max_len = 16777216 FOR "
                                                "SELECT GROUP_CONCAT(") +
                                        t[1] + " SEPARATOR '\\n') FROM `" + t[0] + "`");
    return tables;
}

std::string admin_changed(const admin_tables &before, const admin_tables &after) {
    std::string changed;
    // Walking TABLES rather than the maps gives the names in that array's order. A table absent
    // from either snapshot counts as changed.
    for (const auto &t : TABLES) {
        auto b = before.find(t[0]);
        auto a = after.find(t[0]);
        if (b == before.end() || a == after.end() || b->second != a->second)
            changed += (changed.empty() ? "" : " ") + std::string(t[0]);
    }
    return changed;
}

std::string admin_write_file(const std::string &name, const std::string &content) {
    std::string path = scratch_dir() + "/" + name;
    // The stream is flushed and closed when the function returns, so the content is on disk before
    // the caller uses the path.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}
