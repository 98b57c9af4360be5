// Offline sales: the sales journal on the kiosk's disk (journal/journal.h)
// as the accounts use it. On the user-interface thread: a touch kept in the
// journal and told at once, and the sender's reports on the status line. On
// the accounts thread: look-ups that fall back on what the journal kept of
// the people seen, while the server cannot be asked.
#pragma once

#include <cstdint>

#include "accounts/accounts.h"
#include "accounts/accounts_thread.h"
#include "state/records.h"

// While offline, the status line says so again this often.
constexpr UINT JOURNAL_REMIND_MS = 30000;

// --- For the shell -------------------------------------------------------------
// Start-up, with offline-sales 1: opens the user-interface thread's link to
// the journal, STATE/sales.sqlite (platform_state_dir). 0 or the error.
DWORD accounts_journal_open();
// The journal's file, for the accounts thread and the sender.
const char *accounts_journal_path();
// Shutdown, once the accounts thread and the sender have ended: says how many
// sales still wait (they are delivered after the next start) and closes it.
void accounts_journal_close();
LRESULT on_journal_report(const journal_report *report);
void on_journal_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

// --- Inside the accounts subsystem ------------------------------------------------
// The accounts thread's look-ups with the journal: from the server, whose
// answers are kept in the journal, or from the journal alone (job->offline)
// while the server cannot be reached.
DWORD offline_lookups_open();
void offline_lookups_close();
void offline_arrival(accounts_link *link, accounts_job *job);
void offline_figures(accounts_link *link, accounts_job *job);
void offline_names(accounts_link *link, accounts_job *job);

// The kiosk's clock: Unix seconds, and the local date as yyyymmdd.
int64_t offline_unix_now();
int32_t offline_today();
