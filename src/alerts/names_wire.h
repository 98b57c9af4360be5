// A drinker's names as they travel with an announcement, in UTF-8 as the
// kiosk keeps them and as JSON must carry them.
#pragma once

#include <cstddef>

// The names attributes of an announcement; both or neither are read.
constexpr const char *NAMES_FIRST_ATTRIBUTE = "FIRST";
constexpr const char *NAMES_LAST_ATTRIBUTE = "LAST";

// The kept name as well-formed UTF-8 into out (a name an older kiosk kept
// in Latin-1 keeps its letters), a control character as '?'.
void names_to_wire(const char *kept, char *out, size_t out_size);
// A received name (UTF-8, already checked by the bus's decoder) in the
// list's field: cut to the characters the list keeps, never inside one, a
// control character as '?' so that nobody's name steers a line or a
// terminal. A letter the fonts lack stays itself, drawn as their
// replacement glyph.
void names_from_wire(const char *wire, char *out, size_t out_size);
