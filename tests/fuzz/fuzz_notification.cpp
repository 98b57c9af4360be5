// Fuzzes the decoding of notifications received from the event bus, and the
// encoding and matching of whatever decodes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bus/elvin_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    elvin_notification_t n = elvin_notification_decode(data, size);
    if (n == nullptr)
        return 0;
    static const std::vector<std::string> required = {"RodadoVere", "TIMEOUT"};
    elvin_expression_matches(required, n);
    free(elvin_notification_encode(n));
    elvin_notification_free(n, nullptr);
    return 0;
}
