// The keys of the kiosk's configuration file that the admin tool uses: the
// bus for enrolling tags, the age limit of an undo and the currency. The file is read by
// the kiosk's own grammar (state/config_words.h), its limits and all; every
// other key is the kiosk's business.
#include <string>
#include <string_view>

#include "books/books.h"
#include "platform/seam.h"
#include "state/config_words.h"

namespace {

constexpr int64_t UNDO_MINUTES_MAX = 24 * 60;

bool take(books_config *config, const config_pair &p) {
    std::string_view key = p.key;
    if (key == "elvin-url") {
        config->elvin_url = p.value;
        config->has_elvin_url = true;
    } else if (key == "elvin-scope") {
        config->has_elvin_scope = true;
    } else if (key == "undo-minutes") {
        int64_t minutes = 0;
        if (config_parse_integer(p.value, 0, UNDO_MINUTES_MAX, &minutes)) {
            config->undo_minutes = static_cast<long>(minutes);
            return true;
        }
        books_refuse("%s: undo-minutes must be a whole number from 0 to %ld", config->path.c_str(),
                     static_cast<long>(UNDO_MINUTES_MAX));
        return false;
    } else if (key == "currency") {
        if (money_parse_form(p.value, &config->money))
            return true;
        books_refuse("%s: currency is not a form like \xC2\xA3"
                     "0.00, 0,00_\xE2\x82\xAC or CHF_0.00",
                     config->path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool books_read_config(const char *path, books_config *config) {
    *config = books_config{};
    config->undo_minutes = 10;
    config->money = MONEY_DEFAULT;
    config->path =
        path != nullptr ? path : platform_map_path(u"\\My Documents\\Cuptally\\config.txt");
    std::string text;
    uint32_t mode = 0;
    DWORD err = platform_read_small_file_at(config->path.c_str(), CONFIG_FILE_MAX, &text, &mode);
    if (err == ERROR_FILE_NOT_FOUND && path == nullptr)
        return true;
    if (err != 0) {
        books_refuse("cannot read %s: %s", config->path.c_str(), config_file_error_text(err));
        config->unreadable = true;
        return false;
    }
    config->found = true;
    config_scanner scanner;
    config_scan_begin(&scanner, text.data(), text.size());
    config_pair pair;
    for (;;) {
        config_scan_result got = config_scan_pair(&scanner, &pair);
        if (got == CONFIG_END)
            return true;
        if (got == CONFIG_NO_VALUE) {
            books_refuse("%s: the last key has no value", config->path.c_str());
            return false;
        }
        if (got == CONFIG_TOO_LONG || got == CONFIG_NOT_TEXT) {
            if (got == CONFIG_TOO_LONG)
                books_refuse("%s line %d: word too long", config->path.c_str(),
                             static_cast<int>(pair.line));
            else
                books_refuse("%s line %d: not text", config->path.c_str(),
                             static_cast<int>(pair.line));
            return false;
        }
        if (!take(config, pair))
            return false;
    }
}
