// Inside the accounts subsystem: the sale of a touch, made once on the
// user-interface thread (its key, its sounds, the figures after it) and
// handed to the sink chosen at start-up: the accounts thread, which sends it
// to the server and answers later, or the sales journal on the kiosk's disk,
// whose sender delivers it.
#pragma once

#include "accounts/accounts_thread.h"
#include "state/records.h"

// A sink: where a sale goes once it is made.
struct sale_sink {
    bool answers_later; // the outcome comes later: the touch waits for it
    // Takes the sale of the drinker greeted: 0 when it has it. The journal
    // knows the outcome at once (in sale->outcome); the accounts thread's
    // comes with WM_ACCOUNTS_SALE. Else why it could not take it.
    DWORD (*take)(sale_record *sale, const user_entry *drinker);
    // What follows the cash sound of a sale recorded; null for nothing.
    void (*recorded)(const sale_record &sale);
    // Says why a sale of the drinker greeted was not recorded.
    void (*say_refused)(const sale_record &sale);
};

// Start-up (accounts_thread_start), once the journal is open or known not
// to be wanted: the sink for every sale from now on.
void sale_choose_sink();

// A new sale key into key (SALE_KEY_DIGITS and the terminator); 0 or the
// platform's error number.
DWORD sale_make_key(char *key);

// The journal's sink (offline.cpp).
DWORD offline_take_sale(sale_record *sale, const user_entry *drinker);
void offline_sale_recorded(const sale_record &sale);
void offline_say_refused(const sale_record &sale);
