// The office's money as people read it: the currency's symbol or text, its
// place beside the amount and the decimal mark, as the configuration's
// `currency` word gives them, and amounts written in that form. The kiosk's
// screen, the admin tool and the web page write them alike; files for
// programs (the accountant's CSV) keep the plain form, a full stop and no
// symbol.
#pragma once

#include <cstddef>
#include <cstdint>

// A currency's text holds at most this many characters (CHF, kr, zł, US$).
constexpr size_t MONEY_TEXT_CHARS = 8;

// All zero is the plain form: a full stop and no symbol.
struct money_form {
    char text[MONEY_TEXT_CHARS * 4 + 1]; // the symbol or text, UTF-8
    bool after;                          // after the amount; else before it
    bool space;                          // a space between amount and text
    char mark;                           // the decimal mark: '.' or ','
};

// £1.50, as the kiosk has always shown its amounts.
constexpr money_form MONEY_DEFAULT = {"\xC2\xA3", false, false, '.'};

// The configuration's word for a form: the amount written as 0.00 or 0,00
// (its decimal mark), the currency's text before or after it, and '_' where
// the space goes, since a value holds none: "£0.00", "0,00_€", "CHF_0.00";
// "0,00" alone is amounts without a symbol. The text is 1 to
// MONEY_TEXT_CHARS characters of UTF-8 without digits, signs, '_' or
// control characters. False for anything else.
bool money_parse_form(const char *word, money_form *out);

// The largest amount there is room for: a ledger row's (DECIMAL(10,2)).
constexpr int64_t MONEY_MAX_CENTS = 9999999999;

// Writes cents in the form, terminated: "£1.50", "-£0.50", "1,50 €",
// "CHF 12.00"; with more_than, '>' goes before the digits ("£>99999999.99"),
// for an amount clamped to what fits. The length, as snprintf gives it.
int money_write(const money_form &form, int64_t cents, bool more_than, char *out, size_t size);

// An amount in units (a balance as the database sums it) in cents, rounded
// to the nearest; false when it lies beyond +-MONEY_MAX_CENTS (or is no
// number), and *cents is then that limit with the amount's sign.
bool money_cents(double amount, int64_t *cents);
