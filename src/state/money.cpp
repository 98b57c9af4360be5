// The currency's form and amounts written in it; see money.h.
#include "state/money.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "state/utf8.h"

namespace {

// The text's characters: printable, and none that could be read as part of
// the amount or its sign.
bool text_ok(std::string_view text) {
    if (text.empty())
        return false;
    size_t chars = 0;
    for (size_t at = 0; at < text.size(); chars++) {
        size_t start = at;
        uint32_t c = utf8_next(text.data(), text.size(), &at);
        // A byte that is not UTF-8 reads as one character of its own.
        bool well_formed = at - start > 1 || c < 0x80;
        if (!well_formed || c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= '0' && c <= '9') ||
            c == '_' || c == '-' || c == '+' || c == ' ')
            return false;
    }
    return chars <= MONEY_TEXT_CHARS;
}

} // namespace

bool money_parse_form(const char *word, money_form *out) {
    std::string_view w = word;
    money_form form = {};
    std::string_view text;
    bool found = false;
    for (char mark : {'.', ','}) {
        const char sample[] = {'0', mark, '0', '0', '\0'};
        if (w == sample) {
            // Amounts alone, without a symbol.
            form.mark = mark;
            *out = form;
            return true;
        }
        if (w.size() > 4 && w.substr(0, 4) == sample) {
            form.after = true;
            text = w.substr(4);
        } else if (w.size() > 4 && w.substr(w.size() - 4) == sample) {
            text = w.substr(0, w.size() - 4);
        } else {
            continue;
        }
        form.mark = mark;
        found = true;
        break;
    }
    if (!found)
        return false;
    if (form.after && text.front() == '_') {
        form.space = true;
        text.remove_prefix(1);
    } else if (!form.after && text.back() == '_') {
        form.space = true;
        text.remove_suffix(1);
    }
    if (!text_ok(text) || text.size() >= sizeof form.text)
        return false;
    memcpy(form.text, text.data(), text.size());
    *out = form;
    return true;
}

int money_write(const money_form &form, int64_t cents, bool more_than, char *out, size_t size) {
    const char *sign = cents < 0 ? "-" : "";
    // The magnitude without overflow, also of INT64_MIN.
    uint64_t units = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
    char digits[32];
    // A form all zero has a full stop, not a NUL that would end the text.
    snprintf(digits, sizeof digits, "%s%" PRIu64 "%c%02u", more_than ? ">" : "", units / 100,
             form.mark != 0 ? form.mark : '.', static_cast<unsigned>(units % 100));
    const char *gap = form.space ? " " : "";
    if (form.after)
        return snprintf(out, size, "%s%s%s%s", sign, digits, gap, form.text);
    return snprintf(out, size, "%s%s%s%s", sign, form.text, gap, digits);
}

bool money_cents(double amount, int64_t *cents) {
    double limit = static_cast<double>(MONEY_MAX_CENTS);
    double c = std::round(amount * 100.0);
    if (!(c >= -limit && c <= limit)) {
        *cents = std::signbit(amount) ? -MONEY_MAX_CENTS : MONEY_MAX_CENTS;
        return false;
    }
    *cents = static_cast<int64_t>(c);
    return true;
}
