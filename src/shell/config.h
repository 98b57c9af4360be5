// The configuration file: key and value words, checked against the table of
// keys and applied over the defaults, all or nothing.
//
// Adding a key is one row in CONFIG_KEYS (config_keys.cpp): its name, what
// kind of value it takes and the field of app_state it sets, with the range
// for numbers. A key that belongs to the office tools reading the same file
// (the admin tool, the web page) is a config_other row: the kiosk accepts
// and skips it. Mark a row CONFIG_SECRET when its value is a password or a
// key, so that the file must then be private (config_mode_private).
#pragma once

#include <cstdint>
#include <span>

#include "platform/win_types.h"
#include "state/money.h"

enum config_kind : uint8_t {
    CONFIG_TEXT,     // a heap copy in a char * field
    CONFIG_INTEGER,  // a whole number in [min, max], in an int32_t field
    CONFIG_AMOUNT,   // money, cents in [min, max], in a double field (in units)
    CONFIG_CHOICE,   // one of a few whole numbers, in an int32_t field
    CONFIG_CURRENCY, // a currency's form (money_parse_form), in a money_form field
    CONFIG_LANGUAGE, // a language with a catalogue, as a heap copy in a char * field
    CONFIG_OTHER,    // read by another program; the kiosk skips the value
};

enum config_secrecy : uint8_t {
    CONFIG_PUBLIC,
    CONFIG_SECRET,       // the value is a secret
    CONFIG_URL_PASSWORD, // a secret when the URL carries user:password@
};

struct config_key {
    const char *name;
    config_kind kind;
    config_secrecy secrecy;
    char **text;          // CONFIG_TEXT, CONFIG_LANGUAGE
    int32_t *integer;     // CONFIG_INTEGER, CONFIG_CHOICE
    double *amount;       // CONFIG_AMOUNT
    money_form *currency; // CONFIG_CURRENCY
    int64_t min;          // CONFIG_INTEGER, CONFIG_AMOUNT (cents): the least value taken
    int64_t max;          // ... and the largest
    std::span<const int32_t> choices; // CONFIG_CHOICE: the values taken, in the order said
};

constexpr config_key config_text(const char *name, char **field,
                                 config_secrecy secrecy = CONFIG_PUBLIC) {
    return {name, CONFIG_TEXT, secrecy, field, nullptr, nullptr, nullptr, 0, 0};
}
constexpr config_key config_integer(const char *name, int32_t *field, int64_t min, int64_t max) {
    return {name, CONFIG_INTEGER, CONFIG_PUBLIC, nullptr, field, nullptr, nullptr, min, max};
}
constexpr config_key config_amount(const char *name, double *field, int64_t min_cents,
                                   int64_t max_cents) {
    return {name,  CONFIG_AMOUNT, CONFIG_PUBLIC, nullptr,  nullptr,
            field, nullptr,       min_cents,     max_cents};
}
constexpr config_key config_currency(const char *name, money_form *field) {
    return {name, CONFIG_CURRENCY, CONFIG_PUBLIC, nullptr, nullptr, nullptr, field, 0, 0};
}
constexpr config_key config_language(const char *name, char **field) {
    return {name, CONFIG_LANGUAGE, CONFIG_PUBLIC, field, nullptr, nullptr, nullptr, 0, 0};
}
constexpr config_key config_choice(const char *name, int32_t *field,
                                   std::span<const int32_t> choices) {
    return {name, CONFIG_CHOICE, CONFIG_PUBLIC, nullptr, field, nullptr, nullptr, 0, 0, choices};
}
constexpr config_key config_other(const char *name, config_secrecy secrecy = CONFIG_PUBLIC) {
    return {name, CONFIG_OTHER, secrecy, nullptr, nullptr, nullptr, nullptr, 0, 0};
}

// The keys, in config_keys.cpp.
std::span<const config_key> config_keys();

// Unknown keys (the file's size limit is the grammar's, CONFIG_FILE_MAX).
constexpr int CONFIG_UNKNOWN_SHOWN = 3; // unknown keys shown one by one, then one summary
constexpr DWORD CONFIG_UNKNOWN_PAUSE_MS = 1000;

// Results of config_read besides 0 and the platform's error numbers.
constexpr DWORD CONFIG_ERROR_NO_VALUE = ERROR_BAD_FORMAT;  // the file ends after a key
constexpr DWORD CONFIG_ERROR_REFUSED = ERROR_INVALID_DATA; // a value or word refused, with a text
constexpr DWORD CONFIG_ERROR_NOT_FILE = 222;   // not a regular file (ERROR_BAD_FILE_TYPE)
constexpr DWORD CONFIG_ERROR_TOO_LARGE = 223;  // ERROR_FILE_TOO_LARGE
constexpr DWORD CONFIG_ERROR_CANCELLED = 1223; // a stop was requested (ERROR_CANCELLED)

// Reads "\My Documents\Cuptally\config.txt" and, when every pair is good,
// applies them to app_state. Refusals are shown on the status line; a value
// is never shown.
DWORD config_read();
