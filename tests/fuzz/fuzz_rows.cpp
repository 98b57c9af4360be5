// Fuzzes what the kiosk makes of the rows its look-ups read from the shared
// accounts database, which other programs write: the owner of a tag, the
// names of an announced drinker and a drinker's figures, copied into their
// fixed fields, then the greeting and the drinker list drawn from them on
// the headless screen. Whatever the columns hold, the copies stay in their
// fields and are the start of what the row held, cut only at a character
// and only where the name's 16 characters or the field end, and a user id
// that would not fit is never cut into someone else's.
//
// Input: one byte whose bits mark SQL NULL columns, then up to six columns
// separated by NUL bytes: uid, first, last, balance, cups today, seconds
// since the last cup.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/accounts.h"
#include "accounts/present.h"
#include "display/display.h"
#include "display/gfx.h"
#include "display/screen.h"
#include "platform/internal.h"
#include "platform/seam.h"
#include "platform/window.h"
#include "state/app_state.h"
#include "state/utf8.h"
#include "shell/kiosk.h"

namespace {

constexpr int64_t FUZZ_TIME_MS = 1067259900000; // Monday, 27 October 2003, 13:05 UTC
constexpr size_t COLUMNS = 6;

// A copy must be where the column started, cut to its field at most, and
// only where one more character would not fit.
void check_copy(const char *field, size_t size, const char *column) {
    size_t n = strnlen(field, size);
    if (n == size)
        abort(); // not terminated inside its field
    if (column == nullptr ? n != 0 : strncmp(field, column, n) != 0)
        abort();
    if (column == nullptr || column[n] == '\0')
        return;
    size_t length = strlen(column), at = n;
    utf8_next(column, length, &at);
    // A cut ends a character (the next one starts at n) and keeps 16 of
    // them, or the next would overrun the field.
    size_t before = 0;
    for (size_t k = 0; k < n; before++)
        utf8_next(column, length, &k);
    if (before != NAME_CHARS && at <= size - 1)
        abort(); // cut although there was room
    if (utf8_count(field, n) != before || utf8_prefix(column, length, before, n) != n)
        abort(); // cut inside a character
}

// The panel's texts only: the pictures and the panel's fill do not depend
// on the rows.
void paint(void (*draw)(gfx_context *)) {
    if (display_begin_draw(app_state.disp, nullptr) == 0) {
        draw(app_state.main_gfx);
        display_end_draw(app_state.disp);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    platform_set_backend(PLATFORM_BACKEND_HEADLESS);
    platform_mark_ui_thread();
    vclock_enable(FUZZ_TIME_MS);
    kiosk_defaults();
    if (kiosk_open_window(nullptr, DefWindowProcW, SW_SHOW) != 0 ||
        screen_open(app_state.main_window) != 0)
        abort();
    app_state.verbosity = -1; // nothing of it on the status line
    clock_update();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uint8_t nulls = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> columns;
    for (size_t at = 0; columns.size() < COLUMNS;) {
        size_t end = text.find('\0', at);
        columns.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    const char *row[COLUMNS] = {};
    for (size_t i = 0; i < columns.size(); i++)
        row[i] = (nulls >> i) & 1 ? nullptr : columns[i].c_str();
    unsigned fields = static_cast<unsigned>(columns.size());

    user_entry owner = {};
    if (accounts_owner_from_row(row, fields, &owner) == 0) {
        if (row[0] == nullptr || strlen(row[0]) >= sizeof owner.uid || strcmp(owner.uid, row[0]))
            abort(); // a cut id would charge someone else
        check_copy(owner.first, sizeof owner.first, row[1]);
        check_copy(owner.last, sizeof owner.last, row[2]);
    }
    user_entry names = {};
    if (accounts_names_from_row(row + 1, fields > 0 ? fields - 1 : 0, &names) == 0) {
        check_copy(names.first, sizeof names.first, row[1]);
        check_copy(names.last, sizeof names.last, row[2]);
    }
    const char *figures[3] = {row[3], row[4], row[5]};
    user_stats stats = {};
    uint64_t now = 0;
    filetime_now(&now);
    accounts_stats_from_row(figures, fields > 3 ? fields - 3 : 0, now, &stats);

    // The greeting of the tag's owner with the figures read, then the
    // drinker list with the announced drinker's names.
    app_state.present_users = &owner;
    app_state.stats = stats;
    app_state.figures_unavailable = data[0] & 0x80;
    last_cup_text();
    paint(draw_greeting);
    app_state.present_users = nullptr;
    app_state.drinkers = &names;
    paint(draw_drinkers);
    app_state.drinkers = nullptr;
    return 0;
}
