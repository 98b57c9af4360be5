// The web page's decoding of a form or a query, fed anything a client may
// send: whatever it takes holds no control character anywhere, and the
// fields it took, encoded again, decode to the same fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/web.h"

namespace {

std::string encode(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    web_fields fields;
    if (!web_parse_fields(text, &fields))
        return 0;
    std::string again;
    for (const auto &[name, value] : fields) {
        for (unsigned char c : name + value)
            if (c < 0x20 || c == 0x7f)
                abort();
        again += encode(name) + "=" + encode(value) + "&";
    }
    web_fields back;
    if (!web_parse_fields(again, &back) || back != fields)
        abort();
    return 0;
}
