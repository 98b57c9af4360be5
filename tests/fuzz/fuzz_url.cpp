// Fuzzes the parser of event-bus server URLs from the configuration.
#include <cstdint>
#include <string>

#include "platform/elvin_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    elvin_server server;
    if (elvin_url_parse(text.c_str(), &server))
        elvin_server_label(server);
    return 0;
}
