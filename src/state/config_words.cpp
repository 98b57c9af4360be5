// The configuration file's grammar: words, pairs, comments and limits, and
// the form checks of values; see config_words.h.
#include "state/config_words.h"

#include <charconv>
#include <cstring>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void skip_space(config_scanner *s) {
    while (s->next < s->end && is_space(*s->next)) {
        if (*s->next == '\n')
            s->line++;
        s->next++;
    }
}

// The comment runs to its line end however long it is: a limit would read
// the rest of a long line, perhaps a commented-out password, as words.
config_scan_result skip_comment(config_scanner *s, int32_t *line) {
    while (s->next < s->end && *s->next != '\n') {
        if (*s->next == '\0') {
            *line = s->line;
            return CONFIG_NOT_TEXT;
        }
        s->next++;
    }
    return CONFIG_PAIR;
}

// Copies the word at s->next into out (room for limit characters and the
// terminator).
config_scan_result take_word(config_scanner *s, char *out, size_t limit, int32_t *line) {
    const char *start = s->next;
    while (s->next < s->end && !is_space(*s->next)) {
        if (*s->next == '\0') {
            *line = s->line;
            return CONFIG_NOT_TEXT;
        }
        s->next++;
    }
    size_t length = static_cast<size_t>(s->next - start);
    if (length > limit) {
        *line = s->line;
        return CONFIG_TOO_LONG;
    }
    memcpy(out, start, length);
    out[length] = '\0';
    s->word_line = s->line;
    return CONFIG_PAIR;
}

} // namespace

void config_scan_begin(config_scanner *scanner, const char *text, size_t length) {
    scanner->next = text;
    scanner->end = text + length;
    scanner->line = 1;
    scanner->word_line = 0;
}

config_scan_result config_scan_pair(config_scanner *s, config_pair *pair) {
    for (;;) {
        skip_space(s);
        if (s->next == s->end)
            return CONFIG_END;
        if (*s->next != '#')
            break;
        config_scan_result r = skip_comment(s, &pair->line);
        if (r != CONFIG_PAIR)
            return r;
    }
    pair->line = s->line;
    pair->key_begins_line = s->word_line != s->line;
    config_scan_result r = take_word(s, pair->key, CONFIG_KEY_MAX, &pair->line);
    if (r != CONFIG_PAIR)
        return r;
    skip_space(s);
    if (s->next == s->end)
        return CONFIG_NO_VALUE;
    int32_t value_line = s->line;
    r = take_word(s, pair->value, CONFIG_VALUE_MAX, &value_line);
    if (r != CONFIG_PAIR)
        pair->line = value_line;
    return r;
}

bool config_parse_integer(const char *text, int64_t min, int64_t max, int64_t *out) {
    const char *end = text + strlen(text);
    int64_t value = 0;
    // from_chars takes no '+', no white space, no base prefix and no locale.
    std::from_chars_result r = std::from_chars(text, end, value);
    if (r.ec != std::errc() || r.ptr != end || value < min || value > max)
        return false;
    *out = value;
    return true;
}

bool config_parse_cents(const char *text, int64_t min_cents, int64_t max_cents, int64_t *out) {
    const char *end = text + strlen(text);
    const char *point = static_cast<const char *>(memchr(text, '.', strlen(text)));
    const char *whole_end = point != nullptr ? point : end;
    // Digits only, at least one before the point: from_chars would take a '-'.
    if (whole_end == text)
        return false;
    for (const char *p = text; p < end; p++) {
        if (p != point && (*p < '0' || *p > '9'))
            return false;
    }
    int64_t whole = 0;
    std::from_chars_result r = std::from_chars(text, whole_end, whole);
    if (r.ec != std::errc() || r.ptr != whole_end || whole > max_cents / 100)
        return false;
    int64_t cents = whole * 100;
    if (point != nullptr) {
        size_t decimals = static_cast<size_t>(end - point - 1);
        if (decimals < 1 || decimals > 2)
            return false;
        int64_t fraction = 0;
        r = std::from_chars(point + 1, end, fraction);
        if (r.ec != std::errc() || r.ptr != end)
            return false;
        cents += decimals == 1 ? fraction * 10 : fraction;
    }
    if (cents < min_cents || cents > max_cents)
        return false;
    *out = cents;
    return true;
}

bool config_url_has_password(const char *url) {
    const char *authority = strstr(url, "://");
    if (authority == nullptr)
        return false;
    authority += 3;
    // The authority ends where the bus's own reading of the URL ends it, at
    // the first '/': a '?' or '#' is no end there, so "mqtt://h?a:b@c" logs
    // in to c with the password b.
    size_t length = strcspn(authority, "/");
    // The user information ends at the last '@' of the authority; a ':' in
    // it starts the password, also an empty one.
    const char *at = nullptr;
    for (const char *p = authority; p < authority + length; p++) {
        if (*p == '@')
            at = p;
    }
    return at != nullptr && memchr(authority, ':', static_cast<size_t>(at - authority)) != nullptr;
}

bool config_mode_private(uint32_t mode) {
    constexpr uint32_t OTHERS_ANY = 0007;
    constexpr uint32_t GROUP_WRITE = 0020;
    return (mode & (OTHERS_ANY | GROUP_WRITE)) == 0;
}

bool config_parse_server(std::string_view word, std::string_view *host, uint32_t *port) {
    if (word.empty())
        return false;
    *host = word;
    *port = 0;
    std::string_view digits;
    if (word.front() == '[') {
        size_t close = word.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        *host = word.substr(1, close - 1);
        std::string_view rest = word.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1))
            return false;
        digits = rest.empty() ? rest : rest.substr(1);
    } else if (size_t colon = word.find(':');
               colon != std::string_view::npos && word.find(':', colon + 1) == word.npos) {
        *host = word.substr(0, colon);
        digits = word.substr(colon + 1);
        if (host->empty() || digits.empty())
            return false;
    }
    if (digits.empty())
        return true;
    // Digits only: from_chars into an unsigned number takes no sign.
    uint32_t number = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || ptr != digits.data() + digits.size() || number == 0 || number > 65535)
        return false;
    *port = number;
    return true;
}

const char *config_file_error_text(uint32_t err) {
    // The platform's numbers (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
    // ERROR_ACCESS_DENIED, ERROR_BAD_FILE_TYPE, ERROR_FILE_TOO_LARGE), which
    // this header does not include: the grammar stands on nothing.
    switch (err) {
    case 2:
    case 3:
        return "no such file";
    case 5:
        return "permission denied";
    case 222:
        return "not a regular file";
    case 223:
        return "larger than 64 KiB";
    default:
        return "read error";
    }
}
