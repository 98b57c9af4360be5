// Text in UTF-8, as every name, catalogue text and status text of the kiosk
// is: reading one character at a time, cutting by characters rather than
// bytes, and the cleaned form that standard error gets.
//
// Text that is not well-formed UTF-8 is still read, one byte a character,
// each byte as the Latin-1 character of its value: names kept by an older
// kiosk in Latin-1 (its sales journal) keep their letters, and no byte is
// ever lost or merged with its neighbour.
#pragma once

#include <cstddef>
#include <cstdint>

// The character at s[*at] of a text of length bytes, and *at moved past it;
// *at must be below length. ASCII, nearly every character the screen draws,
// takes no call.
uint32_t utf8_next_wide(const char *s, size_t length, size_t *at);
inline uint32_t utf8_next(const char *s, size_t length, size_t *at) {
    auto b = static_cast<unsigned char>(s[*at]);
    if (b < 0x80) {
        ++*at;
        return b;
    }
    return utf8_next_wide(s, length, at);
}

// Bytes in the longest start of s (length bytes) that holds at most
// max_chars characters and at most max_bytes bytes: a character is never
// split, also where the byte limit falls inside it.
size_t utf8_prefix(const char *s, size_t length, size_t max_chars, size_t max_bytes);

// Characters in s (length bytes).
size_t utf8_count(const char *s, size_t length);

// Copies the text value (null: empty) into field, cut to at most max_chars
// characters and to what the field holds with its terminator.
void utf8_copy(char *field, size_t size, const char *value, size_t max_chars);

// Bytes of s (length bytes) without a multi-byte character cut short at the
// end, as a cut by bytes (vsnprintf's, say) may leave one.
size_t utf8_whole(const char *s, size_t length);

// The text (terminated) for standard error into out (size bytes, at least
// 1): well-formed UTF-8 whatever it was, a control character (C0, DEL, C1)
// as '?', so that nothing in it can start a line of its own or steer a
// terminal; cut at a character when out is full.
void utf8_clean(const char *text, char *out, size_t size);

// Appends the UTF-8 form of code point c to out (room for 4 bytes); the
// bytes written.
size_t utf8_put(uint32_t c, char *out);
