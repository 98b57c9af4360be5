// Fuzzes the parser of subscription expressions.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bus/elvin_internal.h"

// Parses each input once and ignores the outcome, so only a crash or hang counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The copy supplies the terminating NUL that data lacks.
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> required;
    elvin_expression_parse(text.c_str(), &required);
    return 0;
}
