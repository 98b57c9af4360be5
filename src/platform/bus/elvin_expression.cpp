// Subscription expressions of the event-bus library. The kiosk needs only
// conjunctions of require(NAME); anything else is refused, so that an
// expression the library does not understand never matches silently.
#include <cctype>

#include "platform/bus/elvin_internal.h"

namespace {

void skip_space(const char **p) {
    while (**p == ' ' || **p == '\t' || **p == '\n' || **p == '\r')
        (*p)++;
}

// Moves the caller's pointer only on a full match; text that ends early mismatches at its
// terminator, so nothing past it is read.
bool take(const char **p, const char *word) {
    const char *q = *p;
    while (*word != '\0') {
        if (*q != *word)
            return false;
        q++;
        word++;
    }
    *p = q;
    return true;
}

bool name_char(char c, bool first) {
    // isalpha and isdigit are undefined for negative values, which a plain char above 127 can be.
    unsigned char u = static_cast<unsigned char>(c);
    if (isalpha(u) || c == '_')
        return true;
    return !first && (isdigit(u) || c == '-' || c == '.');
}

} // namespace

// On false, required may still hold the names read so far: "require(A) || require(B)" fails at
// "||" with A already stored.
bool elvin_expression_parse(const char *expression, std::vector<std::string> *required) {
    if (expression == nullptr || required == nullptr)
        return false;
    required->clear();
    const char *p = expression;
    for (;;) {
        skip_space(&p);
        if (!take(&p, "require"))
            return false;
        skip_space(&p);
        if (!take(&p, "("))
            return false;
        skip_space(&p);
        const char *start = p;
        while (name_char(*p, p == start))
            p++;
        // Refuses "require()" and "require(1A)", since a digit cannot start a name.
        if (p == start)
            return false;
        required->emplace_back(start, p);
        skip_space(&p);
        if (!take(&p, ")"))
            return false;
        skip_space(&p);
        // The text may end only after a closing parenthesis, so a trailing "&&" fails at the next
        // "require".
        if (*p == '\0')
            return true;
        if (!take(&p, "&&"))
            return false;
    }
}

bool elvin_expression_matches(const std::vector<std::string> &required,
                              elvin_notification_t notification) {
    // Only presence counts, whatever the value; an empty list matches every notification.
    for (const std::string &name : required)
        if (json_object_get(notification->attributes, name.c_str()) == nullptr)
            return false;
    return true;
}
