// The keys of the kiosk's configuration file that the admin tool uses: the
// bus for enrolling tags and the age limit of an undo. The file is read by
// the kiosk's rules (words paired as key and value, '#' starts a comment
// where a key would begin); every other key is the kiosk's business.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin.h"
#include "platform/seam.h"

namespace {

constexpr size_t CONFIG_MAX_BYTES = 64 * 1024;
constexpr size_t KEY_MAX = 63;
constexpr size_t VALUE_MAX = 255;
constexpr long UNDO_MINUTES_MAX = 24 * 60;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool read_whole(FILE *f, std::string *text) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text->append(buf, n);
        if (text->size() > CONFIG_MAX_BYTES)
            return false;
    }
    return true;
}

// The words of the file in order, comments left out; false for a word over
// its limit (never split: half a password must not become a key).
bool split_words(const std::string &text, std::vector<std::string> *words) {
    size_t i = 0;
    while (i < text.size()) {
        if (is_space(text[i])) {
            i++;
            continue;
        }
        if (text[i] == '#' && words->size() % 2 == 0) {
            while (i < text.size() && text[i] != '\n')
                i++;
            continue;
        }
        size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            i++;
        size_t limit = words->size() % 2 == 0 ? KEY_MAX : VALUE_MAX;
        if (i - start > limit)
            return false;
        words->emplace_back(text, start, i - start);
    }
    return true;
}

bool parse_minutes(const std::string &value, long *minutes) {
    if (value.empty() || value.size() > 5)
        return false;
    long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > UNDO_MINUTES_MAX)
        return false;
    *minutes = n;
    return true;
}

} // namespace

bool admin_read_config(const char *path, admin_config *config) {
    *config = admin_config{};
    config->undo_minutes = 10;
    config->path =
        path != nullptr ? path : platform_map_path(u"\\My Documents\\Cuptally\\config.txt");
    FILE *f = fopen(config->path.c_str(), "r");
    if (f == nullptr) {
        if (path == nullptr && errno == ENOENT)
            return true;
        admin_refuse("cannot read %s: %s", config->path.c_str(), strerror(errno));
        return false;
    }
    config->found = true;
    std::string text;
    bool whole = read_whole(f, &text);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || !whole) {
        admin_refuse("cannot read %s: %s", config->path.c_str(),
                     failed ? "read error" : "larger than 64 KiB");
        return false;
    }
    std::vector<std::string> words;
    if (!split_words(text, &words)) {
        admin_refuse("%s: a key longer than 63 or a value longer than 255 characters",
                     config->path.c_str());
        return false;
    }
    if (words.size() % 2 != 0) {
        admin_refuse("%s: the last key has no value", config->path.c_str());
        return false;
    }
    for (size_t i = 0; i < words.size(); i += 2) {
        const std::string &key = words[i];
        const std::string &value = words[i + 1];
        if (key == "elvin-url") {
            config->elvin_url = value;
            config->has_elvin_url = true;
        } else if (key == "elvin-scope") {
            config->has_elvin_scope = true;
        } else if (key == "undo-minutes" && !parse_minutes(value, &config->undo_minutes)) {
            admin_refuse("%s: undo-minutes must be a whole number from 0 to %ld",
                         config->path.c_str(), UNDO_MINUTES_MAX);
            return false;
        }
    }
    return true;
}
