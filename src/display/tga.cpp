// The TGA image reader: true-colour pictures of 16 or 24 bits, plain (type 2)
// or run-length encoded (type 10), rows from the bottom up, read through one
// 512-byte buffer in a single pass into an RGB565 image.
#include <cstring>

#include "display/tga.h"
#include "platform/files.h"
#include "platform/kernel.h"

namespace {

constexpr size_t TGA_BUFFER_SIZE = 512;
constexpr size_t TGA_HEADER_SIZE = 18;

struct tga_reader {
    HANDLE file;
    uint8_t buffer[TGA_BUFFER_SIZE];
    size_t count;         // valid bytes in buffer
    size_t pos;           // next byte to read; may lie past count after a long ID field
    uint64_t packet_left; // pixels left in the current packet
    bool run;             // the current packet repeats one value
    uint16_t value;       // current RGB565 value
    uint32_t pixel_size;  // bytes per stored pixel: 2 or 3
};

// A failed platform call whose last error is 0 must still read as a failure.
DWORD last_error_or(DWORD fallback) {
    DWORD err = GetLastError();
    return err != 0 ? err : fallback;
}

uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint16_t convert_pixel(const uint8_t *p, uint32_t pixel_size) {
    if (pixel_size == 3) {
        uint32_t blue = p[0], green = p[1], red = p[2];
        return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
    }
    // 1-5-5-5: the top bit is an attribute and never reaches the image; the
    // 5-bit green is widened by repeating its top bit.
    uint32_t v = le16(p);
    uint32_t red = (v >> 10) & 0x1F, green = (v >> 5) & 0x1F, blue = v & 0x1F;
    uint32_t green6 = (green << 1) | (green >> 4);
    return static_cast<uint16_t>((red << 11) | (green6 << 5) | blue);
}

// Makes at least needed unread bytes available, refilling the buffer once
// when they are not; 0, 11 when the file ends first, or a read's error.
DWORD ensure_bytes(tga_reader *r, size_t needed) {
    size_t unread = r->pos < r->count ? r->count - r->pos : 0;
    if (unread >= needed) {
        return 0;
    }
    std::memmove(r->buffer, r->buffer + r->pos, unread);
    DWORD got = 0;
    if (!ReadFile(r->file, r->buffer + unread, static_cast<DWORD>(TGA_BUFFER_SIZE - unread), &got,
                  nullptr)) {
        return last_error_or(ERROR_READ_FAULT);
    }
    r->count = unread + got;
    r->pos = 0;
    return r->count >= needed ? 0 : ERROR_BAD_FORMAT;
}

// Checks the header in the buffer; 0, 11 or 2017.
DWORD check_header(const uint8_t *h) {
    if (h[1] != 0) {
        return ERROR_BAD_FORMAT; // colour-mapped
    }
    if (h[2] != 2 && h[2] != 10) {
        return ERROR_BAD_FORMAT;
    }
    if (le16(h + 3) != 0 || le16(h + 5) != 0 || h[7] != 0) {
        return ERROR_BAD_FORMAT;
    }
    if (le16(h + 8) != 0 || le16(h + 10) != 0) {
        return ERROR_BAD_FORMAT;
    }
    if (h[16] != 16 && h[16] != 24) {
        return 2017;
    }
    if ((h[17] & 0xF0) != 0) {
        return ERROR_BAD_FORMAT; // not bottom-up left-to-right, or interleaved
    }
    return 0;
}

// Fills img from the reader's position, bottom row first.
DWORD read_pixels(tga_reader *r, image *img) {
    for (int32_t y = img->height - 1; y >= 0; y--) {
        uint16_t *row = img->pixels + size_t(y) * size_t(img->width);
        for (int32_t x = 0; x < img->width; x++) {
            size_t needed = r->packet_left == 0 ? 1 + r->pixel_size : r->run ? 0 : r->pixel_size;
            DWORD err = ensure_bytes(r, needed);
            if (err != 0) {
                return err;
            }
            if (r->packet_left == 0) {
                uint8_t header = r->buffer[r->pos++];
                r->run = (header & 0x80) != 0;
                r->packet_left = (header & 0x7Fu) + 1;
            }
            if (needed > 0) {
                r->value = convert_pixel(r->buffer + r->pos, r->pixel_size);
                r->pos += r->pixel_size;
            }
            row[x] = r->value;
            r->packet_left--;
        }
    }
    return 0;
}

// Everything after opening the file; the caller closes it.
DWORD load_open_file(tga_reader *r, image **out) {
    DWORD got = 0;
    if (!ReadFile(r->file, r->buffer, static_cast<DWORD>(TGA_BUFFER_SIZE), &got, nullptr)) {
        return last_error_or(ERROR_READ_FAULT);
    }
    r->count = got;
    if (r->count < TGA_HEADER_SIZE) {
        return ERROR_BAD_FORMAT;
    }
    const uint8_t *h = r->buffer;
    DWORD err = check_header(h);
    if (err != 0) {
        return err;
    }
    int32_t width = le16(h + 12);
    int32_t height = le16(h + 14);
    r->pixel_size = h[16] == 24 ? 3 : 2;
    bool rle = h[2] == 10;
    r->pos = TGA_HEADER_SIZE + h[0]; // skip the image ID

    image *img = nullptr;
    if (image_alloc(width, height, &img) != 0) {
        return ERROR_BAD_FORMAT;
    }
    r->packet_left = rle ? 0 : uint64_t(width) * uint64_t(height);
    r->run = false;
    err = read_pixels(r, img);
    if (err != 0) {
        image_free(img);
        return err;
    }
    *out = img;
    return 0;
}

} // namespace

DWORD tga_load(LPCWSTR path, image **out) {
    *out = nullptr;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        return last_error_or(ERROR_FILE_NOT_FOUND);
    }
    // The reader's buffer lives on the stack: 512 bytes and a few fields.
    tga_reader r = {};
    r.file = file;
    image *img = nullptr;
    DWORD err = load_open_file(&r, &img);
    if (!CloseHandle(file)) {
        DWORD close_err = last_error_or(ERROR_INVALID_HANDLE);
        image_free(img);
        return err != 0 ? err : close_err;
    }
    if (err != 0) {
        return err;
    }
    *out = img;
    return 0;
}
