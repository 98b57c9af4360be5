// The configuration keys: one row a key, with the kind of value it takes,
// the field of app_state it sets and the range of a number. The table is
// checked when the kiosk is built.
#include <string_view>

#include "state/app_state.h"
#include "shell/config.h"
#include "state/config_words.h"

namespace {

// Quarter turns of the picture, clockwise, for a panel mounted on its side.
constexpr int32_t ROTATIONS[] = {0, 90, 180, 270};

constexpr config_key KEYS[] = {
    config_choice("display-rotate", &app_state.display_rotate, ROTATIONS),
    config_text("elvin-scope", &app_state.elvin_scope),
    config_text("elvin-url", &app_state.elvin_url, CONFIG_URL_PASSWORD),
    config_text("kiosk-name", &app_state.kiosk_name),
    // How the screen writes amounts: the currency's text, its place and the
    // decimal mark ("0,00_€"); the admin tool and the web page read it too.
    config_currency("currency", &app_state.currency),
    // The screen's language, from its message catalogue; the web page's too.
    config_language("language", &app_state.language),
    config_text("mysql-database", &app_state.mysql_database),
    config_text("mysql-host", &app_state.mysql_host),
    config_text("mysql-password", &app_state.mysql_password, CONFIG_SECRET),
    // 0 lets the client library choose its default port.
    config_integer("mysql-port", &app_state.mysql_port, 0, 65535),
    config_text("mysql-user", &app_state.mysql_user),
    // Sales that may wait in the journal; more are refused.
    config_integer("offline-limit", &app_state.offline_limit, 1, 1000000),
    // 1: sales are kept in the journal on the kiosk's disk and delivered
    // when the server answers; the kiosk sells while it is away.
    config_integer("offline-sales", &app_state.offline_sales, 0, 1),
    // A price of nothing would give coffee away, a negative one credit the
    // drinker; more than 1000.00 a cup is a typing error.
    config_amount("price", &app_state.price, 1, 100000),
    // The tag reader: s6000 (the serial one on COM1:), pcsc, pcsc:WORD or
    // hid:DEVICE; checked once the file is read.
    config_text("reader", &app_state.reader),
    // How long a keyboard reader's tag counts as present after its read,
    // in seconds: it says nothing when the tag leaves.
    config_integer("reader-hold", &app_state.reader_hold, 1, 3600),
    // -1 hides every status text, 3 and above show them all.
    config_integer("verbosity", &app_state.verbosity, -1, 9),

    // Keys of the office tools that read this file too; the kiosk skips them.
    // cuptally-admin undo and the web page's undo: how old a drinker's latest
    // cup may be to take it back.
    config_other("undo-minutes"),
    // cuptally-web: where it listens, its certificate and key for HTTPS, the
    // key that closes its read-only pages, the debt its board marks, and its
    // own database account.
    config_other("web-listen"),
    config_other("web-port"),
    config_other("web-tls-cert"),
    config_other("web-tls-key"),
    config_other("web-read-key", CONFIG_SECRET),
    config_other("web-public"),
    config_other("web-connections-per-address"),
    config_other("web-debt-limit"),
    config_other("web-mysql-user"),
    config_other("web-mysql-password", CONFIG_SECRET),
};

constexpr bool in_int32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Every name has the form of a key and is unique, and every range fits its
// field. (That a row has its field is the builders' business: the compiler
// cannot compare a field's address with null here.)
constexpr bool keys_ok() {
    for (const config_key &k : KEYS) {
        if (!config_looks_like_key(k.name))
            return false;
        for (const config_key &other : KEYS) {
            if (&other != &k && std::string_view(other.name) == k.name)
                return false;
        }
        if (k.kind == CONFIG_INTEGER && (k.min > k.max || !in_int32(k.min) || !in_int32(k.max)))
            return false;
        if (k.kind == CONFIG_AMOUNT && (k.min < 0 || k.min > k.max))
            return false;
        if (k.kind == CONFIG_CHOICE && k.choices.empty())
            return false;
    }
    return true;
}
static_assert(keys_ok(), "a configuration key row is malformed or repeated");

} // namespace

std::span<const config_key> config_keys() {
    return KEYS;
}
