// The TGA reader on real files under a temporary kiosk root: orientation,
// run-length packets across rows and buffer refills, pixel conversion, and
// every header rule and truncation that must give an error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "display/tga.h"
#include "platform/seam.h"

namespace {

using bytes = std::vector<uint8_t>;

// The defaults describe an uncompressed 24-bit image with no ID, no colour map and a zero origin,
// so a test sets only the fields it is about. Width and height start at 0 and must be set before
// any pixels count. The struct is never written out as it lies in memory, since padding would
// shift the fields; header_bytes writes it field by field.
struct tga_header {
    uint8_t id_length = 0;
    uint8_t color_map_type = 0;
    uint8_t image_type = 2;
    uint16_t cmap_first = 0;
    uint16_t cmap_length = 0;
    uint8_t cmap_entry_size = 0;
    uint16_t x_origin = 0;
    uint16_t y_origin = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 24;
    uint8_t descriptor = 0;
};

// Low byte first, as TGA stores its words: 0x7C00 goes out as 00 7C.
void put16(bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The fixed part comes to 18 bytes whatever the values, and the truncation tests cut at offsets
// counted from that. The ID follows it directly, so pixel data starts at 18 + id_length.
bytes header_bytes(const tga_header &h) {
    bytes b;
    b.push_back(h.id_length);
    b.push_back(h.color_map_type);
    b.push_back(h.image_type);
    put16(b, h.cmap_first);
    put16(b, h.cmap_length);
    b.push_back(h.cmap_entry_size);
    put16(b, h.x_origin);
    put16(b, h.y_origin);
    put16(b, h.width);
    put16(b, h.height);
    b.push_back(h.depth);
    b.push_back(h.descriptor);
    for (int i = 0; i < h.id_length; i++) {
        b.push_back(uint8_t(0xA0 + i)); // an ID that would show if read as pixels
    }
    return b;
}

// A 24-bit value as stored: blue, green, red.
void put24(bytes &b, uint8_t red, uint8_t green, uint8_t blue) {
    b.push_back(blue);
    b.push_back(green);
    b.push_back(red);
}

// Drops the low bits without rounding. The tests work out their expected pixels here or write them
// as constants, so they do not depend on the reader's own conversion.
uint16_t rgb565(uint8_t red, uint8_t green, uint8_t blue) {
    return uint16_t(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

// Each test gets a fresh directory as the platform's root, so the kiosk path \t.tga names the file
// that write has just put there.
struct tga_fixture : ::testing::Test {
    std::filesystem::path root;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char templ[] = "/tmp/cuptally-tga-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        platform_set_root(root.string());
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
    }
    // Returns void because ASSERT_ macros leave by a plain return; load returns a value and so has
    // to use EXPECT_. Opening with "wb" empties the file, so a test can load several images in
    // turn without leftovers from a longer one.
    void write(const bytes &b) {
        FILE *f = std::fopen((root / "t.tga").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // An empty vector may have a null data pointer. Skipping the write still leaves a file of
        // zero bytes, which the truncation test relies on.
        if (!b.empty()) {
            ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
        }
        std::fclose(f);
    }
    // Loads the file; on success the pixels, top row first.
    DWORD load(const bytes &b, std::vector<uint16_t> *pixels = nullptr, int32_t *width = nullptr,
               int32_t *height = nullptr) {
        write(b);
        // A non-null marker, so the null check after a failure proves that tga_load cleared the
        // pointer itself. It must never be dereferenced or freed.
        image *img = reinterpret_cast<image *>(uintptr_t(1));
        DWORD err = tga_load(u"\\t.tga", &img);
        if (err != 0) {
            EXPECT_EQ(img, nullptr) << "nothing is handed out on failure";
            return err;
        }
        EXPECT_NE(img, nullptr);
        if (pixels) {
            // Copied out because the image is freed before returning. The size is widened before
            // multiplying, and rows are taken to lie back to back with no padding.
            pixels->assign(img->pixels, img->pixels + size_t(img->width) * img->height);
        }
        if (width) {
            *width = img->width;
        }
        if (height) {
            *height = img->height;
        }
        image_free(img);
        return err;
    }
};

TEST_F(tga_fixture, first_pixel_in_the_file_is_bottom_left) {
    tga_header h;
    h.width = 2;
    h.height = 2;
    bytes b = header_bytes(h);
    put24(b, 0x10, 0, 0); // P1
    put24(b, 0x20, 0, 0); // P2
    put24(b, 0x30, 0, 0); // P3
    put24(b, 0x40, 0, 0); // P4
    std::vector<uint16_t> px;
    int32_t w = 0, ht = 0;
    ASSERT_EQ(load(b, &px, &w, &ht), 0u);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(ht, 2);
    EXPECT_EQ(px, (std::vector<uint16_t>{rgb565(0x30, 0, 0), rgb565(0x40, 0, 0), rgb565(0x10, 0, 0),
                                         rgb565(0x20, 0, 0)}));
}

// The packets cover 128 + 72 = 200 pixels, exactly 100 x 2. The first run fills the bottom row and
// spills 28 red pixels into columns 0 to 27 of the top row; the blue run fills the rest.
TEST_F(tga_fixture, run_packets_continue_into_the_row_above) {
    tga_header h;
    h.image_type = 10;
    h.width = 100;
    h.height = 2;
    bytes b = header_bytes(h);
    b.push_back(0xFF); // run of 128
    put24(b, 0xFF, 0, 0);
    b.push_back(0x80 | 71); // run of the other 72
    put24(b, 0, 0, 0xFF);
    std::vector<uint16_t> px;
    ASSERT_EQ(load(b, &px), 0u);
    for (int x = 0; x < 100; x++) {
        EXPECT_EQ(px[100 + x], 0xF800) << "bottom row " << x;
        EXPECT_EQ(px[x], x < 28 ? 0xF800 : 0x001F) << "top row " << x;
    }
}

// Packet headers hold the count less one in the low seven bits, so 0x00 is a raw packet of one and
// 0x81 a run of two: 1 + 1 + 2 fills the row of four.
TEST_F(tga_fixture, raw_header_zero_carries_one_value) {
    tga_header h;
    h.image_type = 10;
    h.width = 4;
    h.height = 1;
    bytes b = header_bytes(h);
    b.push_back(0x00);
    put24(b, 0x08, 0, 0);
    b.push_back(0x00);
    put24(b, 0x10, 0, 0);
    b.push_back(0x81); // run of two
    put24(b, 0x18, 0, 0);
    std::vector<uint16_t> px;
    ASSERT_EQ(load(b, &px), 0u);
    EXPECT_EQ(px, (std::vector<uint16_t>{0x0800, 0x1000, 0x1800, 0x1800}));
}

TEST_F(tga_fixture, sixteen_bit_values_widen_green_and_drop_the_top_bit) {
    // In 0x4210 each channel is 16 of 31. Green widens to (16 << 1) | (16 >> 4) = 33, giving
    // 0x8430; a plain shift would give 32 and 0x8410.
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0x7FFF, 0xFFFF}, {0x7C00, 0xF800}, {0x03E0, 0x07E0},
        {0x001F, 0x001F}, {0x4210, 0x8430}, {0xFFFF, 0xFFFF},
    };
    tga_header h;
    h.depth = 16;
    h.width = 6;
    h.height = 1;
    h.descriptor = 0x01; // attribute bits are ignored
    bytes b = header_bytes(h);
    for (auto [in, out] : cases) {
        put16(b, in);
    }
    std::vector<uint16_t> px;
    ASSERT_EQ(load(b, &px), 0u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(px[i], cases[i].second) << std::hex << cases[i].first;
    }

    // Every 16-bit value agrees with widening each channel to 8 bits and
    // converting as a 24-bit pixel.
    h.width = 256;
    // 256 x 128 is 0x8000 pixels, one for each value with the top bit clear.
    h.height = 128;
    b = header_bytes(h);
    for (uint32_t v = 0; v < 0x8000; v++) {
        put16(b, uint16_t(v));
    }
    ASSERT_EQ(load(b, &px), 0u);
    for (uint32_t v = 0; v < 0x8000; v++) {
        // Repeats the high bits in the low ones, so 31 becomes 255 and 16 becomes 132.
        auto widen = [](uint32_t c5) { return uint8_t((c5 << 3) | (c5 >> 2)); };
        uint16_t want = rgb565(widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31));
        // Rows are stored from the bottom up: value 0 lands in row 127, and 0x7FFF in row 0,
        // column 255.
        size_t row = 127 - v / 256, col = v % 256;
        ASSERT_EQ(px[row * 256 + col], want) << std::hex << v;
    }
}

TEST_F(tga_fixture, twenty_four_bit_values_truncate) {
    tga_header h;
    h.width = 1;
    h.height = 1;
    bytes b = header_bytes(h);
    b.push_back(0xFF); // blue
    b.push_back(0x80); // green
    b.push_back(0x00); // red
    std::vector<uint16_t> px;
    ASSERT_EQ(load(b, &px), 0u);
    EXPECT_EQ(px, (std::vector<uint16_t>{0x041F}));
}

// Each case spoils an otherwise valid 2 x 2 header. Those that break two rules pin the order:
// image type and colour map are judged before depth, and depth before the descriptor.
TEST_F(tga_fixture, header_rules_in_order) {
    struct {
        const char *what;
        void (*change)(tga_header &);
        DWORD want;
    } cases[] = {
        {"32-bit, top-left origin", [](tga_header &h) { h.depth = 32, h.descriptor = 0x20; }, 2017},
        {"24-bit, top-left origin", [](tga_header &h) { h.descriptor = 0x20; }, 11},
        {"right-to-left", [](tga_header &h) { h.descriptor = 0x10; }, 11},
        {"interleaved", [](tga_header &h) { h.descriptor = 0x40; }, 11},
        {"8-bit", [](tga_header &h) { h.depth = 8; }, 2017},
        {"15-bit", [](tga_header &h) { h.depth = 15; }, 2017},
        {"grey", [](tga_header &h) { h.image_type = 3, h.depth = 8; }, 11},
        {"grey 16-bit", [](tga_header &h) { h.image_type = 3, h.depth = 16; }, 11},
        {"grey run-length", [](tga_header &h) { h.image_type = 11, h.depth = 16; }, 11},
        {"colour-mapped", [](tga_header &h) { h.image_type = 1, h.color_map_type = 1; }, 11},
        {"colour map type alone", [](tga_header &h) { h.color_map_type = 1; }, 11},
        {"colour map start", [](tga_header &h) { h.cmap_first = 1; }, 11},
        {"colour map length", [](tga_header &h) { h.cmap_length = 256; }, 11},
        {"colour map entry size", [](tga_header &h) { h.cmap_entry_size = 24; }, 11},
        {"x origin", [](tga_header &h) { h.x_origin = 1; }, 11},
        {"y origin", [](tga_header &h) { h.y_origin = 2; }, 11},
        {"colour map before depth", [](tga_header &h) { h.cmap_length = 1, h.depth = 32; }, 11},
    };
    for (const auto &c : cases) {
        tga_header h;
        h.width = 2;
        h.height = 2;
        c.change(h);
        bytes b = header_bytes(h);
        // Enough data for four pixels even at 32 bits. A file that ends early also gives 11, so
        // without this padding a missing header check could go unnoticed.
        b.resize(b.size() + 16, 0);
        EXPECT_EQ(load(b), c.want) << c.what;
    }
}

TEST_F(tga_fixture, image_id_is_skipped) {
    tga_header h;
    h.id_length = 200;
    h.width = 30;
    h.height = 20; // with the ID, well past one 512-byte buffer
    bytes b = header_bytes(h);
    std::vector<uint16_t> want(30 * 20);
    // Written from the bottom row up, as the file stores it, while want is indexed from the top.
    for (int y = 19; y >= 0; y--) {
        for (int x = 0; x < 30; x++) {
            uint8_t r = uint8_t(8 * x), g = uint8_t(12 * y), bl = uint8_t(x ^ y);
            put24(b, r, g, bl);
            want[size_t(y) * 30 + x] = rgb565(r, g, bl);
        }
    }
    std::vector<uint16_t> px;
    ASSERT_EQ(load(b, &px), 0u);
    EXPECT_EQ(px, want);
}

TEST_F(tga_fixture, long_run_length_stream_survives_buffer_refills) {
    for (uint8_t depth : {16, 24}) {
        // Seeding with the depth makes every run produce the same stream, so a failure can be
        // repeated.
        std::mt19937 rng(depth);
        tga_header h;
        h.image_type = 10;
        h.depth = depth;
        h.width = 97;
        h.height = 61;
        h.id_length = 17;
        bytes b = header_bytes(h);
        std::vector<uint16_t> file_order; // pixels in file order
        size_t total = 97 * 61;
        while (file_order.size() < total) {
            uint32_t count = 1 + rng() % 128;
            bool run = rng() & 1;
            b.push_back(uint8_t((run ? 0x80 : 0) | (count - 1)));
            for (uint32_t i = 0; i < count; i++) {
                // A run stores its value once, a raw packet stores one for each pixel.
                if (i == 0 || !run) {
                    uint8_t r = uint8_t(rng()), g = uint8_t(rng()), bl = uint8_t(rng());
                    if (depth == 24) {
                        put24(b, r, g, bl);
                    } else {
                        // The file keeps only five bits a channel, so the expected pixel must
                        // start from those same bits.
                        r &= 0xF8, g &= 0xF8, bl &= 0xF8;
                        put16(b, uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3)));
                        // Only green needs this, as RGB565 keeps six bits of it: 0x80 becomes
                        // 0x84, which is 33 and not 32.
                        g |= g >> 5; // the widened green
                    }
                    file_order.push_back(rgb565(r, g, bl));
                } else {
                    file_order.push_back(file_order.back());
                }
            }
        }
        // The surplus is at most 127 pixels, and the reader must drop it without an error.
        file_order.resize(total); // the last packet may run past the end
        std::vector<uint16_t> px;
        ASSERT_EQ(load(b, &px), 0u) << int(depth);
        for (size_t i = 0; i < total; i++) {
            size_t row = 60 - i / 97, col = i % 97;
            ASSERT_EQ(px[row * 97 + col], file_order[i]) << int(depth) << " pixel " << i;
        }
    }
}

// The file ends right after its header, so the load succeeds only if no packet is read when either
// side is 0. The sizes start at -1 to show that they were really filled in.
TEST_F(tga_fixture, empty_images_load_without_pixel_data) {
    for (auto [w, ht] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{7, 0}}) {
        tga_header h;
        h.width = uint16_t(w);
        h.height = uint16_t(ht);
        h.image_type = 10;
        int32_t got_w = -1, got_h = -1;
        ASSERT_EQ(load(header_bytes(h), nullptr, &got_w, &got_h), 0u);
        EXPECT_EQ(got_w, w);
        EXPECT_EQ(got_h, ht);
    }
}

TEST_F(tga_fixture, truncated_files_give_bad_format_and_trailing_bytes_are_ignored) {
    tga_header h;
    h.width = 10;
    h.height = 10;
    bytes full = header_bytes(h);
    for (int i = 0; i < 100; i++) {
        put24(full, uint8_t(i), 0, 0);
    }
    // Only the red byte of the last pixel is missing, the smallest possible cut.
    bytes cut(full.begin(), full.end() - 1);
    EXPECT_EQ(load(cut), 11u);
    bytes longer = full;
    longer.resize(full.size() + 1000, 0x55);
    EXPECT_EQ(load(longer), 0u);

    EXPECT_EQ(load(bytes(full.begin(), full.begin() + 17)), 11u); // short header
    EXPECT_EQ(load(bytes{}), 11u);

    h.id_length = 255; // the ID runs past the end of the file
    bytes id_cut = header_bytes(h);
    id_cut.resize(18 + 100);
    EXPECT_EQ(load(id_cut), 11u);

    tga_header rle;
    rle.image_type = 10;
    rle.width = 4;
    rle.height = 1;
    bytes r = header_bytes(rle);
    r.push_back(0x02); // raw packet of three, but only two values follow
    put24(r, 1, 2, 3);
    put24(r, 1, 2, 3);
    EXPECT_EQ(load(r), 11u);
    r = header_bytes(rle);
    r.push_back(0x80); // a run header with its value missing
    EXPECT_EQ(load(r), 11u);
}

// 65535 x 65535 pixels at two bytes each need about 8.6 thousand million bytes, more than 32 bits
// can count, while the single run supplies 128 pixels.
TEST_F(tga_fixture, huge_header_without_data_gives_bad_format) {
    tga_header h;
    h.width = 65535;
    h.height = 65535;
    h.image_type = 10;
    bytes b = header_bytes(h);
    b.push_back(0xFF);
    put24(b, 1, 2, 3);
    // Either the image cannot be had or the data ends long before it is full.
    EXPECT_EQ(load(b), 11u);
}

TEST_F(tga_fixture, missing_file_gives_the_platform_error) {
    image *img = nullptr;
    // Calls tga_load directly because load would create a file first. The error of the failed open
    // must come through unchanged, not as the 11 of a bad format.
    DWORD err = tga_load(u"\\absent.tga", &img);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(img, nullptr);
}

} // namespace
