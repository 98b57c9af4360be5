// The configuration file's grammar, apart from what any key means: white
// space separated words that pair up as key and value, comments, the word
// limits, and the checks of a value's form (whole numbers, amounts of money,
// a URL that carries a password) and of who may read a file that holds a
// secret. Nothing here touches the kiosk's state, so the office tools that
// read the same file can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t CONFIG_KEY_MAX = 63;         // characters in a key
constexpr size_t CONFIG_VALUE_MAX = 255;      // characters in a value
constexpr size_t CONFIG_FILE_MAX = 64 * 1024; // bytes in the whole file

struct config_scanner {
    const char *next;  // first character not yet read
    const char *end;   // one past the last character
    int32_t line;      // line of next, from 1
    int32_t word_line; // line on which the last word ended; 0 before the first
};

struct config_pair {
    char key[CONFIG_KEY_MAX + 1];
    char value[CONFIG_VALUE_MAX + 1];
    int32_t line;         // the key's line
    bool key_begins_line; // no word came before the key on its line
};

enum config_scan_result {
    CONFIG_PAIR,     // *pair holds the next key and value
    CONFIG_END,      // no word left
    CONFIG_NO_VALUE, // the text ended after a key
    CONFIG_TOO_LONG, // a word over its limit (CONFIG_KEY_MAX or CONFIG_VALUE_MAX); pair->line
    CONFIG_NOT_TEXT, // a NUL byte; pair->line
};

void config_scan_begin(config_scanner *scanner, const char *text, size_t length);
// Reads the next pair. A '#' where a key would begin starts a comment to the
// end of its line; a '#' where a value would begin is the value. A word over
// its limit is an error, never cut: the rest of a cut secret would be read
// as the next key and shown.
config_scan_result config_scan_pair(config_scanner *scanner, config_pair *pair);

// Lower-case letters, digits and '-', 1 to CONFIG_KEY_MAX of them: the form
// of every key. Only such a word may be shown as an unknown key; anything
// else may be a password that slid into a key's place.
constexpr bool config_looks_like_key(std::string_view word) {
    if (word.empty() || word.size() > CONFIG_KEY_MAX)
        return false;
    for (char c : word) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

// The whole word is a decimal whole number (an optional '-', digits) within
// [min, max].
bool config_parse_integer(const char *text, int64_t min, int64_t max, int64_t *out);
// The whole word is an amount of money: digits, optionally a full stop and
// one or two decimals ("0.45", "1", "2.5"), within [min_cents, max_cents].
// No sign, no exponent, no currency, no comma; nan and infinity are no
// amounts. The result is in cents, so the amount is exact.
bool config_parse_cents(const char *text, int64_t min_cents, int64_t max_cents, int64_t *out);

// An URL of the form scheme://user:password@host...: a password is in it.
bool config_url_has_password(const char *url);

// The one rule for a file that holds a secret: others (the "o" bits) have no
// access at all and the group may not write. Owner-only (0600) and owner
// plus the kiosk's group reading (0640, root:cuptally) both pass.
bool config_mode_private(uint32_t mode);

// Why the file could not be read (an error number of
// platform_read_small_file), in words for the office tools' messages.
const char *config_file_error_text(uint32_t err);

// One server of mysql-host, the blanks around it already cut: host,
// host:port, or an address in brackets with an optional :port ("[::1]:3307");
// an address with several colons and no brackets is all host. *host points
// into word; *port is 0 where the word names none (mysql-port holds then).
// The kiosk and the office web page read the list with this one rule.
bool config_parse_server(std::string_view word, std::string_view *host, uint32_t *port);
