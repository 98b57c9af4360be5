// The configuration file: key and value words, read once at start-up and
// applied over the defaults.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "display/status.h"
#include "platform/kernel.h"
#include "platform/seam.h"
#include "shell/app_state.h"
#include "shell/config.h"

namespace {

constexpr const char16_t *CONFIG_PATH = u"\\My Documents\\Cuptally\\config.txt";

DWORD set_text(char **field, const char *value) {
    free(*field);
    *field = strdup(value);
    if (*field == nullptr)
        return platform_set_error_from_errno(errno != 0 ? errno : ENOMEM);
    return 0;
}

// The file holds the database password in the clear, so other users must not
// be able to read it. The kiosk still starts (refusing would leave an office
// without coffee over a permission bit), but says so where an operator looks.
void check_secret_file(FILE *f) {
    struct stat st;
    if (app_state.mysql_password == nullptr || fstat(fileno(f), &st) != 0)
        return;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        fprintf(stderr,
                "warning: %s holds a password and other users can read it; "
                "chmod 600 it\n",
                platform_map_path(CONFIG_PATH).c_str());
        status_message(0, "config.txt readable by others");
    }
}

} // namespace

DWORD config_set(const char *key, const char *value) {
    if (strcmp(key, "elvin-scope") == 0)
        return set_text(&app_state.elvin_scope, value);
    if (strcmp(key, "elvin-url") == 0)
        return set_text(&app_state.elvin_url, value);
    if (strcmp(key, "mysql-database") == 0)
        return set_text(&app_state.mysql_database, value);
    if (strcmp(key, "mysql-host") == 0)
        return set_text(&app_state.mysql_host, value);
    if (strcmp(key, "mysql-password") == 0)
        return set_text(&app_state.mysql_password, value);
    if (strcmp(key, "mysql-port") == 0) {
        app_state.mysql_port = atoi(value);
        return 0;
    }
    if (strcmp(key, "mysql-user") == 0)
        return set_text(&app_state.mysql_user, value);
    if (strcmp(key, "price") == 0) {
        app_state.price = strtod(value, nullptr);
        return 0;
    }
    if (strcmp(key, "verbosity") == 0) {
        app_state.verbosity = atoi(value);
        return 0;
    }
    status_message(0, "Unknown option: %s", key);
    Sleep(1000);
    return 0;
}

DWORD config_read() {
    std::string path = platform_map_path(CONFIG_PATH);
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr)
        return platform_set_error_from_errno(errno);
    DWORD result = 0;
    for (;;) {
        int c = getc(f);
        if (c == EOF)
            break;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
            continue;
        if (c == '#') {
            // The comment runs to its line end, but no further than 255
            // characters: the rest of a longer line is read as words.
            char comment[256];
            if (fscanf(f, "%255[^\n]", comment) == EOF)
                break;
            c = getc(f);
            if (c != '\n' && c != EOF)
                ungetc(c, f);
            continue;
        }
        ungetc(c, f);
        char key[64];
        char value[256];
        int n = fscanf(f, "%63s %255s ", key, value);
        if (n < 1)
            break;
        if (n == 1) {
            result = ERROR_BAD_FORMAT;
            break;
        }
        result = config_set(key, value);
        if (result != 0)
            break;
    }
    if (result == 0)
        check_secret_file(f);
    fclose(f);
    return result;
}
