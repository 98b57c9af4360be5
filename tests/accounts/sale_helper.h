// One sale as the kiosk sends it, with a fresh key, for the statement tests:
// the error number, 0 when recorded.
#pragma once

#include <cstring>

#include "accounts/accounts.h"
#include "accounts/sale.h"

inline sale_record sale_for(const char *uid, double price) {
    sale_record sale = {};
    sale_make_key(sale.key);
    strncpy(sale.uid, uid, sizeof sale.uid - 1);
    sale.price = price;
    return sale;
}

inline DWORD record_one_sale(const char *uid, double price) {
    sale_record sale = sale_for(uid, price);
    return accounts_record_sale(accounts_main_link(), &sale);
}
