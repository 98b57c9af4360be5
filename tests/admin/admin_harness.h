// Running cuptally-admin as an office manager would, against a database of
// the fixture's server: its exit status, standard output and standard error,
// and a picture of every table to see what a command changed.
#pragma once

#include <map>
#include <string>

struct admin_run_result {
    int status; // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The shell command that runs the tool as root over the fixture's socket with
// args, without redirections; the kiosk's root is a directory that does not
// exist, so the kiosk's own configuration is never read by accident.
std::string admin_command_line(const std::string &db, const std::string &args);

// Runs the tool as root over the fixture's socket with args (shell words),
// standard input from input (none when null) and no option files of the
// test's home directory.
admin_run_result admin_run(const std::string &db, const std::string &args,
                           const char *input = nullptr);

// Every row of the tables a command may touch, one text per table.
using admin_tables = std::map<std::string, std::string>;
admin_tables admin_snapshot(const std::string &db);

// The tables whose rows differ between two snapshots, separated by spaces
// in their order ("balance transaction").
std::string admin_changed(const admin_tables &before, const admin_tables &after);

// A file under a fresh temporary directory with the given content; returns
// its path.
std::string admin_write_file(const std::string &name, const std::string &content);
