// The office's language through gettext; see language.h.
#include "state/language.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <sys/stat.h>

// gettext remembers the texts it found: a change of LANGUAGE while the
// process runs is made known through this counter of the C library, as
// gettext's manual says.
extern "C" int _nl_msg_cat_cntr;

namespace {

// The catalogues' name within a language's directory.
constexpr const char *CATALOGUE = "/LC_MESSAGES/cuptally.mo";

char current[8] = "en"; // the longest name, "pt_BR" say, and room to spare

bool lower(char c) {
    return c >= 'a' && c <= 'z';
}

bool upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool english(const char *name) {
    return name == nullptr || strcmp(name, LANGUAGE_DEFAULT) == 0;
}

// English is the texts as written: they are not looked up at all, which
// keeps gettext off the default kiosk's paint.
bool in_english() {
    return english(current);
}

} // namespace

bool language_name_ok(const char *name) {
    size_t n = strlen(name);
    size_t letters = 0;
    while (letters < n && lower(name[letters]))
        letters++;
    if (letters < 2 || letters > 3)
        return false;
    if (letters == n)
        return true;
    return n == letters + 3 && name[letters] == '_' && upper(name[letters + 1]) &&
           upper(name[letters + 2]);
}

std::string language_directory() {
    const char *dir = getenv("CUPTALLY_LOCALEDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : CUPTALLY_LOCALE_DIR;
}

bool language_available(const char *name) {
    if (!language_name_ok(name))
        return false;
    if (english(name))
        return true;
    struct stat st = {};
    std::string path = language_directory() + "/" + name + CATALOGUE;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

DWORD language_use(const char *name) {
    if (name != nullptr && !language_name_ok(name))
        return ERROR_INVALID_NAME;
    if (!english(name) && !language_available(name))
        return ERROR_FILE_NOT_FOUND;
    const char *chosen = english(name) ? LANGUAGE_DEFAULT : name;
    if (setlocale(LC_MESSAGES, "C.UTF-8") == nullptr && !english(name))
        return ERROR_NOT_SUPPORTED;
    setenv("LANGUAGE", chosen, 1);
    std::string dir = language_directory();
    bindtextdomain(LANGUAGE_DOMAIN, dir.c_str());
    // The texts are UTF-8 whatever the locale's own character set.
    bind_textdomain_codeset(LANGUAGE_DOMAIN, "UTF-8");
    ++_nl_msg_cat_cntr;
    snprintf(current, sizeof current, "%s", chosen);
    return 0;
}

const char *language_current() {
    return current;
}

const char *language_text(const char *msgid) {
    return in_english() ? msgid : dgettext(LANGUAGE_DOMAIN, msgid);
}

const char *language_plural(const char *one, const char *many, unsigned long n) {
    if (in_english())
        return n == 1 ? one : many;
    return dngettext(LANGUAGE_DOMAIN, one, many, n);
}

const char *language_in_context(const char *context, const char *msgid) {
    if (in_english())
        return msgid;
    // The catalogues keep a text of a context as "context\4msgid"; a key
    // that is not there comes back as it went in.
    char key[256];
    size_t c = strlen(context), m = strlen(msgid);
    if (c + 1 + m + 1 > sizeof key)
        return msgid;
    memcpy(key, context, c);
    key[c] = '\004';
    memcpy(key + c + 1, msgid, m + 1);
    const char *found = dgettext(LANGUAGE_DOMAIN, key);
    return found == key ? msgid : found;
}
