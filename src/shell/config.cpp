// The configuration file: read whole, every pair checked against the key
// table, and applied to app_state only once the whole file is good, so that
// a refused file changes nothing and the file's own texts show at the
// verbosity that start-up began with. No value is ever shown: after a stray
// word every later value slides into a key's place, and one of them may be
// a password.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/screen.h"
#include "display/status.h"
#include "platform/fault.h"
#include "platform/log.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "state/app_state.h"
#include "shell/config.h"
#include "state/config_words.h"
#include "state/language.h"
#include "shell/kiosk.h"

namespace {

constexpr const char16_t *CONFIG_PATH = u"\\My Documents\\Cuptally\\config.txt";

// What one key will be set to once the whole file has been read.
struct staged_value {
    bool set;
    char *text;          // CONFIG_TEXT, CONFIG_LANGUAGE: a heap copy
    int64_t number;      // CONFIG_INTEGER; CONFIG_AMOUNT in cents
    money_form currency; // CONFIG_CURRENCY
};

DWORD stage_copy(staged_value *v, const char *value) {
    char *copy = platform_strdup(value);
    if (copy == nullptr)
        return platform_set_error_from_errno(errno != 0 ? errno : ENOMEM);
    free(v->text);
    v->text = copy;
    return 0;
}

struct config_reading {
    std::vector<staged_value> staged; // one per key, in the table's order
    int unknown;                      // unknown keys met so far
    bool holds_secret;                // a pair of the file is a secret
};

const config_key *find_key(const char *name, size_t *index) {
    std::span<const config_key> keys = config_keys();
    for (size_t i = 0; i < keys.size(); i++) {
        if (strcmp(keys[i].name, name) == 0) {
            *index = i;
            return &keys[i];
        }
    }
    return nullptr;
}

DWORD stage(config_reading *r, size_t index, const config_key &key, const char *value) {
    staged_value &v = r->staged[index];
    switch (key.kind) {
    case CONFIG_TEXT: {
        DWORD err = stage_copy(&v, value);
        if (err != 0)
            return err;
        break;
    }
    case CONFIG_LANGUAGE: {
        // The name becomes part of the catalogue's path: only a language's
        // name is taken, and only one that has its catalogue.
        if (!language_available(value)) {
            status_error(0, "%s: no catalogue of that language", key.name);
            return CONFIG_ERROR_REFUSED;
        }
        DWORD err = stage_copy(&v, value);
        if (err != 0)
            return err;
        break;
    }
    case CONFIG_CURRENCY:
        if (!money_parse_form(value, &v.currency)) {
            status_error(0,
                         "%s: not a form like \xC2\xA3"
                         "0.00, 0,00_\xE2\x82\xAC or CHF_0.00",
                         key.name);
            return CONFIG_ERROR_REFUSED;
        }
        // Refused here rather than cut or drawn as boxes on every greeting.
        switch (screen_currency_fits(v.currency)) {
        case CURRENCY_FITS:
            break;
        case CURRENCY_TOO_WIDE:
            status_error(0, "%s: too wide for the screen", key.name);
            return CONFIG_ERROR_REFUSED;
        case CURRENCY_UNDRAWABLE:
            status_error(0, "%s: a letter the screen cannot show", key.name);
            return CONFIG_ERROR_REFUSED;
        }
        break;
    case CONFIG_INTEGER:
        if (!config_parse_integer(value, key.min, key.max, &v.number)) {
            status_error(0, "%s: not a number %lld to %lld", key.name,
                         static_cast<long long>(key.min), static_cast<long long>(key.max));
            return CONFIG_ERROR_REFUSED;
        }
        break;
    case CONFIG_AMOUNT:
        if (!config_parse_cents(value, key.min, key.max, &v.number)) {
            status_error(
                0, "%s: not an amount %lld.%02lld to %lld.%02lld", key.name,
                static_cast<long long>(key.min / 100), static_cast<long long>(key.min % 100),
                static_cast<long long>(key.max / 100), static_cast<long long>(key.max % 100));
            return CONFIG_ERROR_REFUSED;
        }
        break;
    case CONFIG_CHOICE: {
        int64_t number = 0;
        bool taken = config_parse_integer(value, INT32_MIN, INT32_MAX, &number);
        bool listed = false;
        for (int32_t c : key.choices)
            listed = listed || (taken && c == number);
        if (!listed) {
            // "display-rotate: not 0, 90, 180 or 270"
            std::string said;
            for (size_t i = 0; i < key.choices.size(); i++) {
                if (i > 0)
                    said += i + 1 == key.choices.size() ? " or " : ", ";
                said += std::to_string(key.choices[i]);
            }
            status_error(0, "%s: not %s", key.name, said.c_str());
            return CONFIG_ERROR_REFUSED;
        }
        v.number = number;
        break;
    }
    case CONFIG_OTHER:
        break;
    }
    v.set = true;
    if (key.secrecy == CONFIG_SECRET ||
        (key.secrecy == CONFIG_URL_PASSWORD && config_url_has_password(value)))
        r->holds_secret = true;
    return 0;
}

// Shows the first few unknown keys, each for a second; a file full of them
// (random bytes, say) must not hold start-up for minutes. A key is named
// only when it has a key's form and begins its line: the second word of
// "mysql-password open sesame" is part of a password.
bool on_unknown(config_reading *r, const config_pair &pair) {
    r->unknown++;
    if (r->unknown > CONFIG_UNKNOWN_SHOWN)
        return false;
    if (pair.key_begins_line && config_looks_like_key(pair.key))
        status_warning(0, "Unknown option: %s", pair.key);
    else
        status_warning(0, "Unknown option on line %d", static_cast<int>(pair.line));
    return kiosk_pause(CONFIG_UNKNOWN_PAUSE_MS);
}

void commit(config_reading *r) {
    std::span<const config_key> keys = config_keys();
    for (size_t i = 0; i < keys.size(); i++) {
        staged_value &v = r->staged[i];
        if (!v.set)
            continue;
        const config_key &key = keys[i];
        switch (key.kind) {
        case CONFIG_TEXT:
        case CONFIG_LANGUAGE:
            free(*key.text);
            *key.text = v.text;
            v.text = nullptr;
            break;
        case CONFIG_CURRENCY:
            *key.currency = v.currency;
            break;
        case CONFIG_INTEGER:
        case CONFIG_CHOICE:
            *key.integer = static_cast<int32_t>(v.number);
            break;
        case CONFIG_AMOUNT:
            *key.amount = static_cast<double>(v.number) / 100.0;
            break;
        case CONFIG_OTHER:
            break;
        }
    }
}

// The kiosk still starts (refusing would leave an office without coffee
// over a permission bit), but says so where an operator looks.
void check_private(const config_reading *r, uint32_t mode) {
    if (!r->holds_secret || config_mode_private(mode))
        return;
    platform_log(PLATFORM_WARNING,
                 "warning: %s holds a password but is open to others: a file with a password "
                 "must give others no access and its group no write (chmod 600, or chmod 640 "
                 "with the kiosk's group)",
                 platform_map_path(CONFIG_PATH).c_str());
    status_warning(0, "config.txt with password not private");
}

} // namespace

DWORD config_read() {
    std::string text;
    uint32_t mode = 0;
    DWORD err = platform_read_small_file(CONFIG_PATH, CONFIG_FILE_MAX, &text, &mode);
    if (err == ERROR_BAD_FILE_TYPE) {
        status_error(0, "config.txt is not a regular file");
        return CONFIG_ERROR_NOT_FILE;
    }
    if (err == ERROR_FILE_TOO_LARGE) {
        status_error(0, "config.txt is over %d KiB", static_cast<int>(CONFIG_FILE_MAX / 1024));
        return CONFIG_ERROR_TOO_LARGE;
    }
    if (err != 0)
        return err; // missing or unreadable: start-up ends after "Initializing..."

    config_reading r = {};
    r.staged.assign(config_keys().size(), staged_value{});
    config_scanner scanner;
    config_scan_begin(&scanner, text.data(), text.size());
    config_pair pair;
    DWORD result = 0;
    for (;;) {
        config_scan_result got = config_scan_pair(&scanner, &pair);
        if (got == CONFIG_END)
            break;
        if (got == CONFIG_NO_VALUE) {
            result = CONFIG_ERROR_NO_VALUE;
            break;
        }
        if (got == CONFIG_TOO_LONG || got == CONFIG_NOT_TEXT) {
            status_error(0, "config.txt line %d: %s", static_cast<int>(pair.line),
                         got == CONFIG_TOO_LONG ? "word too long" : "not text");
            result = CONFIG_ERROR_REFUSED;
            break;
        }
        size_t index = 0;
        const config_key *key = find_key(pair.key, &index);
        if (key == nullptr) {
            if (on_unknown(&r, pair)) {
                result = CONFIG_ERROR_CANCELLED;
                break;
            }
            continue;
        }
        result = stage(&r, index, *key, pair.value);
        if (result != 0)
            break;
    }
    if (result == 0 && r.unknown > CONFIG_UNKNOWN_SHOWN) {
        status_warning(0, "%d more unknown options", r.unknown - CONFIG_UNKNOWN_SHOWN);
        if (kiosk_pause(CONFIG_UNKNOWN_PAUSE_MS))
            result = CONFIG_ERROR_CANCELLED;
    }
    if (result == 0) {
        commit(&r);
        check_private(&r, mode);
    }
    for (staged_value &v : r.staged)
        free(v.text);
    return result;
}
