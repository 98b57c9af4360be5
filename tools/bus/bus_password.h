// The broker password of cuptally-bus from --password-file: the first line
// of a file, so that no password has to stand on a command line.
#pragma once

#include <cstddef>
#include <string>

// The longest password taken; a longer first line is refused, never cut.
constexpr size_t BUS_PASSWORD_MAX = 1023;

// Reads the first line of path without its line end ("\n" or "\r\n"). False,
// with the reason on standard error (never the password), when the file
// cannot be read or its first line is no password: longer than
// BUS_PASSWORD_MAX or holding a NUL byte, either of which would log in
// with something other than the line. Warns on standard error when others
// may read the file.
bool bus_read_password_file(const char *path, std::string *password);
