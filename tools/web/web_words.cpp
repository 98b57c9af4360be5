// The page's words: its texts from the message catalogues in the office's
// language, escaped for HTML, and amounts in the office's currency, as the
// kiosk's screen and the admin tool write them.
#include <cstdarg>
#include <cstdio>

#include "state/language.h"
#include "web.h"

namespace {

std::string filled(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    std::string text;
    int n = vsnprintf(nullptr, 0, format, ap);
    if (n > 0) {
        text.assign(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace

std::string web_t(const char *msgid) {
    return web_h(language_text(msgid));
}

std::string web_tc(const char *context, const char *msgid) {
    return web_h(language_in_context(context, msgid));
}

std::string web_tf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = filled(language_text(format), ap);
    va_end(ap);
    return web_h(text);
}

std::string web_nf(const char *one, const char *many, unsigned long n, ...) {
    va_list ap;
    va_start(ap, n);
    std::string text = filled(language_plural(one, many, n), ap);
    va_end(ap);
    return web_h(text);
}

std::string web_th(const char *format, ...) {
    // Escaping leaves every % as it is, so the directives stay whole.
    std::string escaped = web_h(language_text(format));
    va_list ap;
    va_start(ap, format);
    std::string text = filled(escaped.c_str(), ap);
    va_end(ap);
    return text;
}

std::string web_lang() {
    std::string lang = language_current();
    for (char &c : lang)
        if (c == '_')
            c = '-';
    return lang;
}

std::string web_money_cents(int64_t cents) {
    char text[64];
    money_write(web_config.currency, cents, false, text, sizeof text);
    return text;
}

std::string web_money(const std::string &amount) {
    books_command c = {};
    c.money = &web_config.currency;
    return books_money(&c, amount);
}
