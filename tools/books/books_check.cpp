// The books' checks of what is typed: ids, names, amounts, tags and
// dates are refused before any statement runs, so that a typo never becomes
// a row.
#include <cstdint>
#include <cstring>

#include "books/books.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts the code points of well-formed UTF-8 without control characters;
// -1 for anything else (a broken sequence, a tab, a line break, DEL).
long utf8_printable_length(const char *text) {
    long count = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        unsigned c = *p;
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                return -1;
            extra = 0;
            cp = c;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return -1;
        }
        p++;
        for (int i = 0; i < extra; i++, p++) {
            if ((*p & 0xc0) != 0x80)
                return -1;
            cp = (cp << 6) | (*p & 0x3f);
        }
        // Overlong forms, surrogates, beyond Unicode, and C1 controls.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0x80 && cp <= 0x9f))
            return -1;
        count++;
    }
    return count;
}

} // namespace

bool books_check_uid(const char *text, bool new_uid) {
    size_t n = strlen(text);
    if (n == 0 || n > 8)
        return false;
    if (!new_uid)
        return utf8_printable_length(text) > 0;
    if (!is_alnum(text[0]))
        return false;
    for (const char *p = text; *p != 0; p++)
        if (!is_alnum(*p) && *p != '.' && *p != '_' && *p != '-')
            return false;
    return true;
}

bool books_check_text(const char *text, size_t max, bool allow_empty) {
    long n = utf8_printable_length(text);
    if (n < 0 || static_cast<size_t>(n) > max)
        return false;
    if (n == 0)
        return allow_empty;
    // Leading or trailing blanks would make two names that look alike.
    return text[0] != ' ' && text[strlen(text) - 1] != ' ';
}

namespace {

// The amount as a person typed it in the office's form, in the plain form:
// the sign first, the currency's text (and its space) dropped, the form's
// decimal mark a full stop. Anything else is left for the check to refuse.
std::string plain_amount(const char *text, const money_form *money) {
    std::string s = text;
    if (money == nullptr)
        return s;
    std::string sign;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        sign = s.substr(0, 1);
        s.erase(0, 1);
    }
    std::string symbol = money->text;
    if (!symbol.empty()) {
        if (money->after && s.size() > symbol.size() &&
            s.compare(s.size() - symbol.size(), symbol.size(), symbol) == 0) {
            s.erase(s.size() - symbol.size());
            if (!s.empty() && s.back() == ' ')
                s.pop_back();
        } else if (!money->after && s.compare(0, symbol.size(), symbol) == 0) {
            s.erase(0, symbol.size());
            if (!s.empty() && s[0] == ' ')
                s.erase(0, 1);
        }
    }
    if (money->mark != '.') {
        size_t mark = s.find(money->mark);
        if (mark != std::string::npos)
            s[mark] = '.';
    }
    return sign + s;
}

} // namespace

int books_amount_usage(const money_form *money) {
    money_form form = money != nullptr ? *money : money_form{"", false, false, '.'};
    char example[64], correction[64];
    money_write(form, 1050, false, example, sizeof example);
    money_write(form, -50, false, correction, sizeof correction);
    // A line for each mark, so that each reads whole in another language.
    if (form.mark == ',')
        return books_usage("an amount looks like 10 or %s (a correction: -- %s); not 0, at most "
                           "8 digits before the comma",
                           example, correction);
    return books_usage("an amount looks like 10 or %s (a correction: -- %s); not 0, at most 8 "
                       "digits before the point",
                       example, correction);
}

bool books_check_amount(const char *typed, bool allow_sign, std::string *out,
                        const money_form *money) {
    std::string plain = plain_amount(typed, money);
    const char *text = plain.c_str();
    const char *p = text;
    bool negative = false;
    if (allow_sign && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        p++;
    }
    const char *whole = p;
    while (is_digit(*p))
        p++;
    size_t whole_digits = static_cast<size_t>(p - whole);
    // DECIMAL(10,2) holds eight digits before the point.
    if (whole_digits == 0 || whole_digits > 8)
        return false;
    std::string cents = "00";
    if (*p == '.') {
        p++;
        if (!is_digit(p[0]) || (p[1] != 0 && (!is_digit(p[1]) || p[2] != 0)))
            return false;
        cents[0] = p[0];
        cents[1] = p[1] != 0 ? p[1] : '0';
    } else if (*p != 0) {
        return false;
    }
    while (whole_digits > 1 && *whole == '0') {
        whole++;
        whole_digits--;
    }
    std::string value(whole, whole_digits);
    if (value == "0" && cents == "00")
        return false;
    *out = (negative ? "-" : "") + value + "." + cents;
    return true;
}

bool books_check_tag(const char *text, std::string *out) {
    size_t n = strlen(text);
    if (n == 0)
        return false;
    uint64_t value = 0;
    for (const char *p = text; *p != 0; p++) {
        if (!is_digit(*p))
            return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        if (value > (UINT64_MAX - d) / 10)
            return false;
        value = value * 10 + d;
    }
    *out = std::to_string(value);
    return true;
}

bool books_check_date(const char *text) {
    if (strlen(text) != 10 || text[4] != '-' || text[7] != '-')
        return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(text[i]))
            return false;
    int year =
        (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    int month = (text[5] - '0') * 10 + (text[6] - '0');
    int day = (text[8] - '0') * 10 + (text[9] - '0');
    if (year < 1000 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool books_check_id(const char *text) {
    std::string canonical;
    return text[0] != '0' && books_check_tag(text, &canonical) && canonical != "0";
}

bool books_check_manager(const char *text) {
    size_t n = strlen(text);
    if (n == 0 || n > 64)
        return false;
    for (const char *p = text; *p != 0; p++)
        if (!is_alnum(*p) && strchr("._-@", *p) == nullptr)
            return false;
    return true;
}
