// Which reader the configuration names, and opening and closing it behind
// the back end that speaks to its kind.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/fault.h"
#include "reader/reader.h"
#include "reader/reader_backend.h"
#include "reader/s6000.h"

static_assert(READER_FIELD_MAX >= S6000_MAX_TAGS, "an inventory fits the field");

namespace {

struct reader_kind {
    std::string_view word; // the kind, before any ':'
    bool argument;         // "kind:ARGUMENT", a word of its own after the colon
    const reader_backend *backend;
};

constexpr reader_kind KINDS[] = {
    {"s6000", false, &READER_S6000},
    {"pcsc", false, &READER_PCSC},
    {"pcsc", true, &READER_PCSC},
    {"hid", true, &READER_HID},
};

// The kind and where its argument begins ("" for none); null for a word
// that names no reader.
const reader_kind *kind_of(const char *word, const char **argument) {
    std::string_view w = word != nullptr ? word : "s6000";
    size_t colon = w.find(':');
    std::string_view name = w.substr(0, colon);
    bool has_argument = colon != std::string_view::npos;
    for (const reader_kind &k : KINDS) {
        if (k.word != name || k.argument != has_argument)
            continue;
        if (has_argument && colon + 1 == w.size())
            return nullptr; // "pcsc:" and "hid:" say nothing after the colon
        *argument = has_argument ? word + colon + 1 : "";
        return &k;
    }
    return nullptr;
}

} // namespace

bool reader_word_valid(const char *word) {
    const char *argument = nullptr;
    return kind_of(word, &argument) != nullptr;
}

const char *reader_open_call(const char *word) {
    const char *argument = nullptr;
    const reader_kind *k = kind_of(word, &argument);
    return k != nullptr ? k->backend->open_call : "reader_open";
}

DWORD reader_open(const char *word, reader_device **out) {
    const char *argument = nullptr;
    const reader_kind *k = kind_of(word, &argument);
    if (k == nullptr)
        return ERROR_BAD_ARGUMENTS;
    auto *reader = static_cast<reader_device *>(platform_calloc(1, sizeof(reader_device)));
    if (reader == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    reader->backend = k->backend;
    DWORD err = k->backend->open(argument, &reader->link);
    if (err != 0) {
        free(reader);
        return err;
    }
    *out = reader;
    return 0;
}

void reader_close(reader_device *reader) {
    if (reader == nullptr)
        return;
    reader->backend->close(reader->link);
    free(reader);
}
