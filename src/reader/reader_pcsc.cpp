// A contactless PC/SC reader through pcscd as a back end of the polling
// thread: the first reader (or the first whose name holds the configured
// word) is watched for cards coming and going, each card's UID is asked for
// with GET DATA and reported as its tag, big-endian as readers print it.
// The daemon gone or restarted, the reader removed: each is said, and
// waited out until the daemon or the reader is back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/kernel.h"
#include "platform/trace.h"
#include "reader/pcsc_calls.h"
#include "reader/reader_backend.h"

namespace {

constexpr uint32_t STEP_MS = 1000;    // the longest one wait lasts, so that a stop is seen
constexpr DWORD RETRY_MS = 1000;      // between attempts to reach a daemon that is not there
constexpr DWORD NEWS_AGAIN_MS = 3000; // a text for a state that lasts, said again this often
constexpr size_t UID_MAX = 8;         // bytes of a 64-bit tag

struct pcsc_link {
    char word[256]; // what the reader's name must hold; empty: the first reader
    uint64_t context;
    bool have_context;
    char reader[256]; // the reader used; valid while have_reader
    bool have_reader;
    uint32_t reader_state; // its state as last reported
    uint32_t pnp_state;    // the readers' count as last reported, while none is used
    bool card_read;        // the card of read_events was asked for its UID
    uint32_t read_events;  // the count of card events when it was
    bool card;             // a card with a UID is on the reader
    uint64_t tag;
    DWORD retry_at; // GetTickCount() of the next attempt to reach the daemon
    reader_news_kind said;
    DWORD said_at;
    bool said_any;
};

bool service_lost(uint32_t rv) {
    return rv == PCSC_E_NO_SERVICE || rv == PCSC_E_SERVICE_STOPPED || rv == PCSC_E_INVALID_HANDLE ||
           rv == PCSC_F_COMM_ERROR;
}

// A state that lasts (no daemon, no reader) is said when it begins and then
// every few seconds; a change is always said.
void say(pcsc_link *link, reader_news_kind kind, uint32_t number, const char *text) {
    DWORD now = GetTickCount();
    bool lasting = kind == READER_NEWS_PCSC_NO_SERVICE || kind == READER_NEWS_PCSC_NO_READER;
    if (lasting && link->said_any && link->said == kind && now - link->said_at < NEWS_AGAIN_MS)
        return;
    link->said = kind;
    link->said_at = now;
    link->said_any = true;
    reader_post_news(kind, number, text);
}

void drop_context(pcsc_link *link, DWORD retry_in_ms) {
    if (link->have_context)
        pcsc_release(link->context);
    link->have_context = false;
    link->have_reader = false;
    link->card_read = false;
    link->retry_at = GetTickCount() + retry_in_ms;
}

void report_field(const pcsc_link *link, reader_field *field, bool *fresh) {
    field->count = link->card ? 1 : 0;
    field->tags[0] = link->tag;
    *fresh = true;
}

// The reader to use among those pcscd knows now. PCSC_OK with
// link->reader set, PCSC_E_NO_READERS_AVAILABLE, or the library's failure.
uint32_t find_reader(pcsc_link *link) {
    char names[4096];
    size_t length = sizeof names;
    uint32_t rv = pcsc_list_readers(link->context, names, &length);
    if (rv != PCSC_OK)
        return rv;
    names[sizeof names - 1] = '\0';
    for (const char *name = names; name < names + length && *name != '\0';
         name += strlen(name) + 1) {
        size_t n = strlen(name);
        // A name cut to fit would be no reader's name.
        if (n >= sizeof link->reader ||
            (link->word[0] != '\0' && strstr(name, link->word) == nullptr))
            continue;
        memcpy(link->reader, name, n + 1);
        return PCSC_OK;
    }
    return PCSC_E_NO_READERS_AVAILABLE;
}

void reader_gone(pcsc_link *link) {
    say(link, READER_NEWS_PCSC_GONE, 0, link->reader);
    link->have_reader = false;
    link->card = false;
    link->card_read = false;
    link->pnp_state = 0;
}

// Asks the card now on the reader for its UID. The card is reported only
// with a UID that fits a tag; one that gives none, or a longer one, is said
// and stays unreported. PCSC_OK or a failure of the daemon.
uint32_t read_card(pcsc_link *link) {
    uint8_t uid[UID_MAX];
    size_t length = sizeof uid;
    uint16_t status_word = 0;
    link->card = false;
    uint32_t rv = pcsc_read_uid(link->context, link->reader, uid, &length, &status_word);
    if (service_lost(rv))
        return rv;
    // Taken away while it was asked: the next wait tells its departure.
    if (rv == PCSC_W_REMOVED_CARD || rv == PCSC_E_NO_SMARTCARD)
        return PCSC_OK;
    if (rv != PCSC_OK || status_word != 0x9000 || length == 0) {
        say(link, READER_NEWS_NO_UID, rv != PCSC_OK ? rv : status_word, nullptr);
        return PCSC_OK;
    }
    if (length > UID_MAX) {
        say(link, READER_NEWS_UID_TOO_LONG, static_cast<uint32_t>(length), nullptr);
        return PCSC_OK;
    }
    uint64_t tag = 0;
    for (size_t i = 0; i < length; i++)
        tag = (tag << 8) | uid[i];
    link->tag = tag;
    link->card = true;
    return PCSC_OK;
}

DWORD pcsc_open(const char *argument, void **out) {
    if (strlen(argument) >= sizeof(pcsc_link::word))
        return ERROR_BAD_ARGUMENTS;
    auto *link = static_cast<pcsc_link *>(platform_calloc(1, sizeof(pcsc_link)));
    if (link == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    snprintf(link->word, sizeof link->word, "%s", argument);
    // The daemon is reached from the thread: a kiosk that starts before it
    // waits for it, as it waits for it after a restart.
    link->retry_at = GetTickCount();
    *out = link;
    return 0;
}

void pcsc_close(void *l) {
    auto *link = static_cast<pcsc_link *>(l);
    if (link == nullptr)
        return;
    drop_context(link, 0);
    free(link);
}

// Reaches the daemon and finds the reader, each when due. True when the
// reader is there to be watched; else what is known of the field is in
// *field (nothing while the daemon is away).
bool reach_reader(pcsc_link *link, reader_field *field, bool *fresh) {
    if (!link->have_context) {
        DWORD now = GetTickCount();
        if (static_cast<int32_t>(now - link->retry_at) < 0) {
            DWORD left = link->retry_at - now;
            Sleep(left < STEP_MS ? left : STEP_MS);
            return false;
        }
        uint32_t rv = pcsc_establish(&link->context);
        if (rv != PCSC_OK) {
            say(link, service_lost(rv) ? READER_NEWS_PCSC_NO_SERVICE : READER_NEWS_PCSC_ERROR, rv,
                nullptr);
            drop_context(link, RETRY_MS);
            return false;
        }
        link->have_context = true;
        link->pnp_state = 0;
    }
    if (link->have_reader)
        return true;
    uint32_t rv = find_reader(link);
    if (rv == PCSC_E_NO_READERS_AVAILABLE) {
        say(link, READER_NEWS_PCSC_NO_READER, 0, link->word);
        // No reader, no card: known for sure, unlike a daemon gone.
        link->card = false;
        report_field(link, field, fresh);
        rv = pcsc_wait(link->context, STEP_MS, nullptr, nullptr, &link->pnp_state);
        if (service_lost(rv)) {
            say(link, READER_NEWS_PCSC_NO_SERVICE, rv, nullptr);
            drop_context(link, 0);
        }
        return false;
    }
    if (rv != PCSC_OK) {
        say(link, service_lost(rv) ? READER_NEWS_PCSC_NO_SERVICE : READER_NEWS_PCSC_ERROR, rv,
            nullptr);
        drop_context(link, service_lost(rv) ? 0 : RETRY_MS);
        return false;
    }
    link->have_reader = true;
    link->reader_state = PCSC_STATE_UNAWARE;
    link->card_read = false;
    say(link, READER_NEWS_PCSC_READY, 0, link->reader);
    return true;
}

DWORD pcsc_step(void *l, reader_field *field, bool *fresh, bool *fatal) {
    auto *link = static_cast<pcsc_link *>(l);
    // Every trouble here is said through the news and waited out: the
    // thread never ends for it.
    *fatal = false;
    if (!reach_reader(link, field, fresh))
        return 0;

    uint32_t rv = pcsc_wait(link->context, STEP_MS, link->reader, &link->reader_state, nullptr);
    if (rv == PCSC_E_TIMEOUT) {
        report_field(link, field, fresh);
        return 0;
    }
    if (service_lost(rv)) {
        // Nothing is known of the field until the daemon is back: the
        // thread keeps the card for its limit, and a restart quick enough
        // with the card still on the reader changes nothing.
        say(link, READER_NEWS_PCSC_NO_SERVICE, rv, nullptr);
        drop_context(link, 0);
        return 0;
    }
    if (rv == PCSC_E_UNKNOWN_READER || rv == PCSC_E_READER_UNAVAILABLE) {
        reader_gone(link);
        report_field(link, field, fresh);
        return 0;
    }
    if (rv != PCSC_OK) {
        say(link, READER_NEWS_PCSC_ERROR, rv, nullptr);
        drop_context(link, RETRY_MS);
        return 0;
    }
    uint32_t state = link->reader_state;
    if ((state & (PCSC_STATE_UNKNOWN | PCSC_STATE_IGNORE)) != 0) {
        reader_gone(link);
        report_field(link, field, fresh);
        return 0;
    }
    if ((state & PCSC_STATE_PRESENT) != 0) {
        // Each card placed counts one event: another card since the last
        // read is read afresh, the same one (its state changed by a
        // connect) is not.
        uint32_t events = state >> 16;
        if (!link->card_read || events != link->read_events) {
            platform_trace("pcsc-card");
            link->card_read = true;
            link->read_events = events;
            rv = read_card(link);
            if (service_lost(rv)) {
                say(link, READER_NEWS_PCSC_NO_SERVICE, rv, nullptr);
                drop_context(link, 0);
                return 0;
            }
        }
    } else if ((state & PCSC_STATE_EMPTY) != 0) {
        link->card = false;
        link->card_read = false;
    } else {
        // Unavailable (another program holds it, a failing driver): the
        // field is not known.
        return 0;
    }
    report_field(link, field, fresh);
    return 0;
}

} // namespace

const reader_backend READER_PCSC = {"pcsc_reader_alloc", pcsc_open, pcsc_close, pcsc_step};
