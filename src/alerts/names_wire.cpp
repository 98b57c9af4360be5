// A drinker's names between the list and the bus. What arrives is anyone's:
// it is bounded to what the list keeps, as the bus's other input is.
#include "alerts/names_wire.h"

#include "state/records.h"
#include "state/utf8.h"

void names_to_wire(const char *kept, char *out, size_t out_size) {
    if (out_size == 0)
        return;
    utf8_clean(kept, out, out_size);
}

void names_from_wire(const char *wire, char *out, size_t out_size) {
    if (out_size == 0)
        return;
    // NAME_SIZE holds NAME_CHARS characters of any length: the cleaned
    // start is never shorter than what the list keeps.
    char cleaned[NAME_SIZE];
    utf8_clean(wire, cleaned, sizeof cleaned);
    utf8_copy(out, out_size, cleaned, NAME_CHARS);
}
