// The accounts thread's look-ups with the sales journal: each good answer of
// the server is kept in the journal (the tag, the names, the figures with
// this kiosk's waiting sales counted in), and while the server cannot be
// reached a drinker seen before is greeted from what was kept. A tag the
// journal does not know is refused: without the server nobody can tell whose
// it is.
#include <cmath>
#include <cstring>

#include "accounts/accounts.h"
#include "accounts/connection.h"
#include "accounts/offline.h"
#include "accounts/sender.h"
#include "journal/journal.h"
#include "platform/kernel.h"

namespace {

journal_link *lookup_link = nullptr; // the accounts thread's

static_assert(JOURNAL_KEY_DIGITS == SALE_KEY_DIGITS);
static_assert(JOURNAL_UID_SIZE == sizeof(user_entry::uid));
static_assert(JOURNAL_NAME_SIZE == sizeof(user_entry::first) &&
              JOURNAL_NAME_SIZE == sizeof(user_entry::last));

journal_person person_of(const user_entry &user, const user_stats *figures) {
    journal_person p = {};
    p.tag = user.tag;
    memcpy(p.uid, user.uid, sizeof p.uid);
    memcpy(p.first, user.first, sizeof p.first);
    memcpy(p.last, user.last, sizeof p.last);
    if (figures != nullptr) {
        p.figures_known = true;
        p.balance_cents = std::llround(figures->balance * 100.0);
        p.cups_today = figures->cups_today;
        p.day = offline_today();
        p.last_cup = figures->last_cup;
    }
    return p;
}

user_stats figures_of(const journal_person &p) {
    user_stats f = {};
    f.balance = static_cast<double>(p.balance_cents) / 100.0;
    f.cups_today = p.cups_today;
    f.last_cup = p.last_cup;
    return f;
}

// The figures kept for the user, or why there are none.
void recalled_figures(accounts_job *job, DWORD cause) {
    journal_person kept = {};
    DWORD err = journal_recall_uid(lookup_link, job->user.uid, offline_today(), &kept);
    job->offline = true;
    if (err == 0 && kept.figures_known) {
        job->figures = figures_of(kept);
        job->figures_error = 0;
    } else {
        job->figures_error = cause;
    }
}

// The server's figures of job->user, with this kiosk's waiting sales counted
// in; no delivery may fall between the two.
void server_figures(accounts_link *link, accounts_job *job) {
    sender_hold();
    job->figures_error = accounts_get_stats(link, &job->user, &job->figures);
    journal_person kept = {};
    if (job->figures_error == 0) {
        journal_person found = person_of(job->user, &job->figures);
        DWORD err = journal_remember(lookup_link, &found, offline_today(), &kept);
        if (err == 0)
            job->figures = figures_of(kept);
        else
            job->figures_error = err; // the server's alone would leave out the waiting sales
    } else {
        journal_person found = person_of(job->user, nullptr);
        journal_remember(lookup_link, &found, offline_today(), &kept);
    }
    sender_release();
    if (accounts_client_error(job->figures_error)) {
        sender_note_offline();
        recalled_figures(job, job->figures_error);
    }
}

} // namespace

DWORD offline_lookups_open() {
    DWORD err = journal_open(accounts_journal_path(), &lookup_link);
    if (err == 0)
        err = journal_write_lazily(lookup_link);
    return err;
}

void offline_lookups_close() {
    journal_close(lookup_link);
    lookup_link = nullptr;
}

void offline_arrival(accounts_link *link, accounts_job *job) {
    uint64_t tag = job->user.tag;
    if (!sender_offline()) {
        job->lookup_error = accounts_lookup_tag(link, tag, &job->user);
        if (job->lookup_error == 0) {
            server_figures(link, job);
            return;
        }
        // Unregistered or retired since it was kept: no longer greeted.
        if (job->lookup_error == ERROR_NOT_FOUND)
            journal_forget_tag(lookup_link, tag);
        if (!accounts_client_error(job->lookup_error))
            return;
        sender_note_offline();
    }
    journal_person kept = {};
    DWORD err = journal_recall_tag(lookup_link, tag, offline_today(), &kept);
    job->offline = true;
    job->lookup_error = err;
    if (err != 0)
        return;
    memcpy(job->user.uid, kept.uid, sizeof job->user.uid);
    memcpy(job->user.first, kept.first, sizeof job->user.first);
    memcpy(job->user.last, kept.last, sizeof job->user.last);
    job->user.tag = tag;
    if (kept.figures_known) {
        job->figures = figures_of(kept);
        job->figures_error = 0;
    } else {
        job->figures_error = ERROR_NOT_FOUND;
    }
}

void offline_figures(accounts_link *link, accounts_job *job) {
    if (sender_offline())
        recalled_figures(job, ERROR_NOT_FOUND);
    else
        server_figures(link, job);
}

void offline_names(accounts_link *link, accounts_job *job) {
    if (!sender_offline()) {
        job->lookup_error = accounts_lookup_uid(link, job->user.uid, &job->user);
        if (!accounts_client_error(job->lookup_error))
            return;
        sender_note_offline();
    }
    journal_person kept = {};
    job->lookup_error = journal_recall_uid(lookup_link, job->user.uid, offline_today(), &kept);
    job->offline = true;
    if (job->lookup_error == 0) {
        memcpy(job->user.first, kept.first, sizeof job->user.first);
        memcpy(job->user.last, kept.last, sizeof job->user.last);
    }
}

int64_t offline_unix_now() {
    uint64_t now = 0;
    filetime_now(&now);
    return static_cast<int64_t>(now / 10000000) - 11644473600;
}

int32_t offline_today() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return st.wYear * 10000 + st.wMonth * 100 + st.wDay;
}
