// Times the renderer on a 240 x 320 RGB565 frame buffer in memory: the
// full-screen fill, the translucent panel fill, the background copy, the
// greeting's text, the whole greeting screen as the paint handler draws it,
// and the drinker list from 1 to 1000 entries; pixman does the same fills
// and copy on the same buffer for comparison. The benchmarks named alone use
// the loops the kiosk chooses on this processor; NAME/plain, NAME/vector16
// and NAME/avx2 the same with each set of span loops there is here.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "display/font.h"
#include "display/gfx_span.h"
#include "display/layout.h"
#include "display/screen.h"
#include "state/app_state.h"
#include "state/language.h"
#include "state/money.h"

namespace {

// Measures drawing calls on a screen that exists only in memory. Each benchmark opens a fresh
// screen, repeats one drawing step in the timed loop and closes the screen again, so set-up stays
// out of the figures. The single fills and copies have a pixman twin working on a buffer of the
// same size and format, and report pixels as items so the rates compare directly. The whole-screen
// paints instead go through the global app_state, which they fill before the loop and clear before
// the screen is freed.
constexpr int32_t WIDTH = 240;
constexpr int32_t HEIGHT = 320;
// The top byte is the weight of the white, 175 of 255, so roughly a third of what lies below shows
// through.
constexpr uint32_t PANEL_FILL = 0xAFFFFFFF;

// Lives on the heap and must not be moved or have pixels resized: disp points into pixels, and the
// graphics context is created on the address of disp.
struct bench_screen {
    std::vector<uint16_t> pixels;
    display disp;
    gfx_context *gc;
    image *background; // 240 x 280, placed at (0, 40)
    image *banner;     // 240 x 40, placed at (0, 0)
};

// A fixed seed gives the same picture in every run. The multiplication wraps modulo 2^32, and the
// upper half is used because the low bits of such a generator repeat quickly. Seed 1 becomes
// 1015568748, so its first pixel is 15496.
image *pattern_image(int32_t width, int32_t height, uint32_t seed) {
    image *img = nullptr;
    image_alloc(width, height, &img);
    for (int32_t i = 0; i < width * height; i++) {
        seed = seed * 1664525u + 1013904223u;
        img->pixels[i] = uint16_t(seed >> 16);
    }
    return img;
}

bench_screen *screen_open() {
    bench_screen *s = new bench_screen;
    // Mid-grey in RGB565, so neither a white fill nor a blend starts on its own result.
    s->pixels.assign(size_t(WIDTH) * HEIGHT, 0x8410);
    s->disp = display{};
    s->disp.cxWidth = WIDTH;
    s->disp.cyHeight = HEIGHT;
    // Both pitches are in bytes: 2 from pixel to pixel and 480 from row to row, with no padding,
    // which the pixman benchmarks rely on too.
    s->disp.cbxPitch = 2;
    s->disp.cbyPitch = 2 * WIDTH;
    s->disp.cBPP = 16;
    s->disp.frame_buffer = s->pixels.data(); // a bracket held open throughout
    s->disp.draw_area = SCREEN_RECT;
    gfx_create(&s->disp, &s->gc);
    gfx_set_font(s->gc, &font_helvR12);
    s->background = pattern_image(240, 280, 1);
    s->banner = pattern_image(240, 40, 2);
    return s;
}

// The context goes before the screen, since it was created on the display inside it.
void screen_close(bench_screen *s) {
    image_free(s->background);
    image_free(s->banner);
    gfx_free(s->gc);
    delete s;
}

// The whole screen filled opaque, as start-up clears it to white.
void BM_screen_fill(benchmark::State &state) {
    bench_screen *s = screen_open();
    gfx_set_fill_color(s->gc, 0x00FFFFFF);
    for (auto _ : state) {
        gfx_fill_rect(s->gc, 0, 0, WIDTH, HEIGHT);
        // Makes the compiler treat the frame buffer as read here, so it can't drop or merge the
        // stores of successive rounds.
        benchmark::ClobberMemory();
    }
    // Counts pixels, 76,800 a round, so the reported items per second are pixels per second.
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
    screen_close(s);
}
BENCHMARK(BM_screen_fill);

void BM_screen_fill_pixman(benchmark::State &state) {
    bench_screen *s = screen_open();
    uint32_t *bits = reinterpret_cast<uint32_t *>(s->pixels.data());
    for (auto _ : state) {
        // pixman_fill takes its stride in 32-bit words, not bytes: 480 bytes a row are 120. The 16
        // is the bits per pixel and 0xFFFF is white in RGB565.
        pixman_fill(bits, WIDTH * 2 / 4, 16, 0, 0, WIDTH, HEIGHT, 0xFFFF);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
    screen_close(s);
}
BENCHMARK(BM_screen_fill_pixman);

void BM_panel_fill(benchmark::State &state) {
    bench_screen *s = screen_open();
    gfx_set_fill_color(s->gc, PANEL_FILL);
    for (auto _ : state) {
        gfx_fill_rect(s->gc, PANEL_RECT.x, PANEL_RECT.y, PANEL_RECT.width, PANEL_RECT.height);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PANEL_RECT.width * PANEL_RECT.height);
    screen_close(s);
}
BENCHMARK(BM_panel_fill);

// Blends with OVER, which expects colour already multiplied by alpha: white at 0xAF has 0xAF in
// all four channels, doubled to 0xAFAF because pixman's channels are 16 bits wide.
void BM_panel_fill_pixman(benchmark::State &state) {
    bench_screen *s = screen_open();
    pixman_image_t *dst = pixman_image_create_bits(
        PIXMAN_r5g6b5, WIDTH, HEIGHT, reinterpret_cast<uint32_t *>(s->pixels.data()), WIDTH * 2);
    // White at weight 0xAF, premultiplied as pixman wants it.
    pixman_color_t color = {0xAFAF, 0xAFAF, 0xAFAF, 0xAFAF};
    pixman_image_t *src = pixman_image_create_solid_fill(&color);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, PANEL_RECT.x,
                                 PANEL_RECT.y, PANEL_RECT.width, PANEL_RECT.height);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PANEL_RECT.width * PANEL_RECT.height);
    // The references are dropped before the screen closes. pixman frees just its own wrapper of
    // dst; the pixels were passed in and stay with the screen.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    screen_close(s);
}
BENCHMARK(BM_panel_fill_pixman);

void BM_image_copy(benchmark::State &state) {
    bench_screen *s = screen_open();
    gfx_set_fill_color(s->gc, 0x00FFFFFF);
    for (auto _ : state) {
        // Row 40 is where the banner ends, so the 280 rows of the background reach exactly to the
        // bottom of the 320.
        gfx_draw_image(s->gc, 0, 40, s->background);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 240 * 280);
    screen_close(s);
}
BENCHMARK(BM_image_copy);

void BM_image_copy_pixman(benchmark::State &state) {
    bench_screen *s = screen_open();
    pixman_image_t *dst = pixman_image_create_bits(
        PIXMAN_r5g6b5, WIDTH, HEIGHT, reinterpret_cast<uint32_t *>(s->pixels.data()), WIDTH * 2);
    // Wraps the background's own pixels without copying them; the 480-byte stride holds because
    // pattern_image fills them as one unbroken run.
    pixman_image_t *src = pixman_image_create_bits(
        PIXMAN_r5g6b5, 240, 280, reinterpret_cast<uint32_t *>(s->background->pixels), 240 * 2);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 40, 240, 280);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 240 * 280);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    screen_close(s);
}
BENCHMARK(BM_image_copy_pixman);

// The greeting's thirteen lines of text, shadow then black, without the
// panel and images: what text costs on its own.
void BM_greeting_text(benchmark::State &state) {
    bench_screen *s = screen_open();
    static const char *const lines[] = {
        "Hello",
        "Ada Lovelace",
        "Your current coffee consumption",
        "stats are:",
        "Coffee today:",
        "3 cups",
        "Last cup:",
        "12 minutes ago",
        "Credit:",
        "\xC2\xA3"
        "12.50",
        "Please confirm that you have",
        "received your cup of coffee by",
        "touching the screen",
    };
    for (auto _ : state) {
        for (int pass = 0; pass < 2; pass++) {
            gfx_set_color(s->gc, pass == 0 ? 0x00FFFFFF : 0x00000000);
            int32_t y = 102;
            for (const char *line : lines) {
                gfx_set_font(s->gc, line == lines[1] ? &font_helvB12 : &font_helvR12);
                gfx_draw_text(s->gc, 25 + 1 - pass, y + 1 - pass, line, int32_t(strlen(line)));
                y += 15;
            }
        }
        benchmark::ClobberMemory();
    }
    screen_close(s);
}
BENCHMARK(BM_greeting_text);

// The whole screen as the paint handler draws it with someone at the kiosk:
// background, banner, panel, clock and greeting.
void BM_greeting_paint(benchmark::State &state) {
    bench_screen *s = screen_open();
    // Static and zeroed, so its next pointer is null and the list of present users ends after one
    // entry.
    static user_entry user = {};
    std::strcpy(user.uid, "ada");
    std::strcpy(user.first, "Ada");
    std::strcpy(user.last, "Lovelace");
    app_state.disp = &s->disp;
    app_state.main_gfx = s->gc;
    app_state.background = s->background;
    app_state.banner = s->banner;
    app_state.present_users = &user;
    app_state.stats.balance = 12.5;
    app_state.stats.cups_today = 3;
    std::strcpy(app_state.last_cup, "12 minutes ago");
    std::strcpy(app_state.date_text, "Wed, 4 June 2025");
    app_state.date_length = int32_t(strlen(app_state.date_text));
    std::strcpy(app_state.time_text, "10:42:17am");
    app_state.time_length = int32_t(strlen(app_state.time_text));
    text_extents ext;
    // Measured once before the loop, with the font that screen_open selected, so measuring the
    // clock's text here is not timed.
    gfx_text_extents(s->gc, app_state.time_text, app_state.time_length, &ext);
    app_state.time_width = ext.width;
    for (auto _ : state) {
        screen_paint();
        benchmark::ClobberMemory();
    }
    // app_state outlives the benchmark, so its pointers are cleared before the screen they lead to
    // is freed. Clearing present_users also gives the drinker benchmark its empty kiosk.
    app_state.main_gfx = nullptr;
    app_state.present_users = nullptr;
    app_state.background = nullptr;
    app_state.banner = nullptr;
    app_state.disp = nullptr;
    screen_close(s);
}
BENCHMARK(BM_greeting_paint);

// The same greeting in German with euros: what looking the texts up in a
// catalogue adds to a paint (English is never looked up). Skipped where the
// build's catalogues are not found (CUPTALLY_LOCALEDIR).
void BM_greeting_paint_de(benchmark::State &state) {
    if (language_use("de") != 0) {
        state.SkipWithError("no German catalogue: set CUPTALLY_LOCALEDIR=BUILD/locale");
        return;
    }
    money_parse_form("0,00_\xE2\x82\xAC", &app_state.currency);
    BM_greeting_paint(state);
    app_state.currency = MONEY_DEFAULT;
    language_use(nullptr);
}
BENCHMARK(BM_greeting_paint_de);

// The whole screen with nobody at the kiosk and N announced drinkers: the
// cost should stop growing once the list runs past the rows that fit.
void BM_drinkers_paint(benchmark::State &state) {
    bench_screen *s = screen_open();
    // Sized once and never grown: the entries are linked by address, and a reallocation would
    // leave each next pointer dangling.
    std::vector<user_entry> entries(size_t(state.range(0)));
    for (size_t i = 0; i < entries.size(); i++) {
        int n = static_cast<int>(i % 10000);
        snprintf(entries[i].uid, sizeof entries[i].uid, "d%d", n);
        snprintf(entries[i].first, sizeof entries[i].first, "Drinker");
        snprintf(entries[i].last, sizeof entries[i].last, "%d", n);
        // Chains the entries in order and ends the list with null: with 13 drinkers, entry 11
        // points to entry 12, whose next is null.
        entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    }
    app_state.disp = &s->disp;
    app_state.main_gfx = s->gc;
    app_state.background = s->background;
    app_state.banner = s->banner;
    app_state.drinkers = entries.data();
    for (auto _ : state) {
        screen_paint();
        benchmark::ClobberMemory();
    }
    // Must happen before the function returns, because the list's memory goes with the vector.
    app_state.drinkers = nullptr;
    app_state.main_gfx = nullptr;
    app_state.background = nullptr;
    app_state.banner = nullptr;
    app_state.disp = nullptr;
    screen_close(s);
}
// Each Arg runs as a benchmark of its own and arrives as state.range(0), the number of drinkers.
BENCHMARK(BM_drinkers_paint)->Arg(1)->Arg(13)->Arg(14)->Arg(100)->Arg(1000);

// The same with one set of span loops, then the kiosk's choice again.
void register_loop_sets() {
    using fn = void (*)(benchmark::State &);
    const std::pair<const char *, fn> each[] = {
        {"BM_screen_fill", BM_screen_fill},       {"BM_panel_fill", BM_panel_fill},
        {"BM_image_copy", BM_image_copy},         {"BM_greeting_text", BM_greeting_text},
        {"BM_greeting_paint", BM_greeting_paint},
    };
    for (int32_t isa = 0; isa < GFX_SPAN_ISAS; isa++) {
        auto set = static_cast<gfx_span_isa>(isa);
        if (!gfx_span_isa_available(set))
            continue;
        for (const auto &[name, run] : each)
            benchmark::RegisterBenchmark((std::string(name) + "/" + gfx_span_isa_name(set)).c_str(),
                                         [set, run = run](benchmark::State &state) {
                                             gfx_span_isa chosen = gfx_span_in_use();
                                             gfx_span_use(set);
                                             run(state);
                                             gfx_span_use(chosen);
                                         });
    }
}

} // namespace

int main(int argc, char **argv) {
    register_loop_sets();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
