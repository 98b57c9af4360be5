// Error objects of the event-bus library: one per thread that calls it, each
// holding the last failure's number and the library's words for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bus/elvin_internal.h"
#include "platform/fault.h"

int elvin_fail(elvin_error_t error, elvin_error_code code, const char *text) {
    if (error != nullptr) {
        error->code = code;
        snprintf(error->text, sizeof error->text, "%s", text != nullptr ? text : "");
    }
    return 0;
}

// The client argument is accepted for the caller's convenience: error
// objects are independent of clients.
elvin_error_t elvin_error_alloc(elvin_client_t, elvin_error_t error) {
    DWORD refused = 0;
    if (fault_fails(FAULT_ELVIN_ERROR, &refused)) {
        elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
        return nullptr;
    }
    auto *e = static_cast<elvin_error_rec *>(calloc(1, sizeof(elvin_error_rec)));
    if (e == nullptr)
        elvin_fail(error, ELVIN_ERROR_MEMORY, "out of memory");
    return e;
}

int elvin_error_free(elvin_error_t error) {
    if (error == nullptr)
        return 0;
    free(error);
    return 1;
}
