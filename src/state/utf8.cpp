// Reading, cutting and cleaning UTF-8 text; see utf8.h.
#include "state/utf8.h"

#include <cstring>

namespace {

bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Bytes of the well-formed sequence at s[at], or 0 when there is none
// (then the byte stands for itself). The second byte's ranges exclude
// overlong forms, surrogates and code points beyond U+10FFFF.
size_t sequence_length(const unsigned char *s, size_t length, size_t at) {
    unsigned char b = s[at];
    if (b < 0x80)
        return 1;
    size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0)
            low = 0xA0;
        if (b == 0xED)
            high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0)
            low = 0x90;
        if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (length - at < n || s[at + 1] < low || s[at + 1] > high)
        return 0;
    for (size_t i = 2; i < n; i++) {
        if (!continuation(s[at + i]))
            return 0;
    }
    return n;
}

} // namespace

uint32_t utf8_next_wide(const char *text, size_t length, size_t *at) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = *at;
    size_t n = sequence_length(s, length, i);
    if (n <= 1) {
        *at = i + 1;
        return s[i];
    }
    uint32_t c = s[i] & (0x7F >> n);
    for (size_t k = 1; k < n; k++)
        c = (c << 6) | (s[i + k] & 0x3F);
    *at = i + n;
    return c;
}

size_t utf8_prefix(const char *s, size_t length, size_t max_chars, size_t max_bytes) {
    size_t at = 0;
    for (size_t chars = 0; at < length && chars < max_chars; chars++) {
        size_t next = at;
        utf8_next(s, length, &next);
        if (next > max_bytes)
            break;
        at = next;
    }
    return at;
}

size_t utf8_count(const char *s, size_t length) {
    size_t chars = 0;
    for (size_t at = 0; at < length; chars++)
        utf8_next(s, length, &at);
    return chars;
}

void utf8_copy(char *field, size_t size, const char *value, size_t max_chars) {
    if (value == nullptr)
        value = "";
    size_t n = utf8_prefix(value, strlen(value), max_chars, size - 1);
    memcpy(field, value, n);
    field[n] = '\0';
}

size_t utf8_whole(const char *text, size_t length) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    // A lead byte among the last three whose sequence runs past the end.
    for (size_t back = 1; back <= 3 && back <= length; back++) {
        unsigned char b = s[length - back];
        if (!continuation(b)) {
            size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
            bool rest_continues = true;
            for (size_t i = length - back + 1; i < length; i++)
                rest_continues = rest_continues && continuation(s[i]);
            return want > back && b < 0xF5 && rest_continues ? length - back : length;
        }
    }
    return length;
}

size_t utf8_put(uint32_t c, char *out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

void utf8_clean(const char *text, char *out, size_t size) {
    size_t length = strlen(text);
    size_t n = 0;
    for (size_t at = 0; at < length;) {
        uint32_t c = utf8_next(text, length, &at);
        char bytes[4];
        size_t k = 1;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            bytes[0] = '?';
        else
            k = utf8_put(c, bytes);
        if (n + k + 1 > size)
            break;
        memcpy(out + n, bytes, k);
        n += k;
    }
    out[n] = '\0';
}
