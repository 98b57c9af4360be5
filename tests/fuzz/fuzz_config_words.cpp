// Fuzzes the checks that stand between a typing error in config.txt and the
// money or a secret, each against a reading of its own: whole numbers and
// amounts for every numeric key of the key table (in its range, or refused),
// and whether a URL carries a password, which must agree with the event
// bus's own reading of the URL (else a password would go unnoticed in a
// file that others can read).
//
// Input: the word to check, up to the first NUL byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/elvin_url.h"
#include "shell/config.h"
#include "state/config_words.h"

namespace {

bool digits(const std::string &s, size_t from, size_t to) {
    if (from >= to)
        return false;
    for (size_t i = from; i < to; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// The decimal value of s[from, to), or -1 beyond 10^18 (out of every range).
int64_t value_of(const std::string &s, size_t from, size_t to) {
    int64_t v = 0;
    for (size_t i = from; i < to; i++) {
        if (v > 100000000000000000LL)
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// The reading of a whole number: an optional '-', then digits only.
bool expect_integer(const std::string &s, int64_t min, int64_t max, int64_t *out) {
    bool negative = !s.empty() && s[0] == '-';
    size_t from = negative ? 1 : 0;
    if (!digits(s, from, s.size()))
        return false;
    int64_t v = value_of(s, from, s.size());
    if (v < 0)
        return false;
    v = negative ? -v : v;
    if (v < min || v > max)
        return false;
    *out = v;
    return true;
}

// The reading of an amount: digits, then optionally '.' and one or two.
bool expect_cents(const std::string &s, int64_t min, int64_t max, int64_t *out) {
    size_t point = s.find('.');
    size_t whole_end = point == std::string::npos ? s.size() : point;
    if (!digits(s, 0, whole_end))
        return false;
    int64_t cents = value_of(s, 0, whole_end);
    if (cents < 0 || cents > max)
        return false;
    cents *= 100;
    if (point != std::string::npos) {
        size_t decimals = s.size() - point - 1;
        if (decimals < 1 || decimals > 2 || !digits(s, point + 1, s.size()))
            return false;
        int64_t fraction = value_of(s, point + 1, s.size());
        cents += decimals == 1 ? fraction * 10 : fraction;
    }
    if (cents < min || cents > max)
        return false;
    *out = cents;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string word(reinterpret_cast<const char *>(data),
                     strnlen(reinterpret_cast<const char *>(data), size));
    for (const config_key &key : config_keys()) {
        int64_t got = 0, expected = 0;
        if (key.kind == CONFIG_INTEGER) {
            bool ok = config_parse_integer(word.c_str(), key.min, key.max, &got);
            if (ok != expect_integer(word, key.min, key.max, &expected) || (ok && got != expected))
                abort();
        } else if (key.kind == CONFIG_AMOUNT) {
            bool ok = config_parse_cents(word.c_str(), key.min, key.max, &got);
            if (ok != expect_cents(word, key.min, key.max, &expected) || (ok && got != expected))
                abort();
        }
    }
    elvin_server server;
    if (elvin_url_parse(word.c_str(), &server) &&
        server.has_password != config_url_has_password(word.c_str()))
        abort();
    return 0;
}
