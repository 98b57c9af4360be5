// The display record: takes the screen and the buttons from the game API,
// keeps the frame-buffer geometry and the key codes, opens and closes the
// draw bracket, and turns hardware key codes into logical buttons.
#include <cstdlib>

#include "display/display.h"
#include "platform/fault.h"
#include "platform/kernel.h"
#include "state/records.h"

// A failed game-API call whose last error is 0 must still read as a failure.
static DWORD gx_failure() {
    DWORD err = GetLastError();
    return err != 0 ? err : ERROR_NOT_READY;
}

DWORD display_open(HWND window, display **out) {
    *out = nullptr;
    display *d = static_cast<display *>(platform_calloc(1, sizeof(display)));
    if (!d) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // A window that was asked for (the unit's full screen, a video driver
    // named) and did not open leaves a board black: the kiosk must not run
    // on as if it were seen. The platform's line before this text gives
    // SDL's reason.
    if (GXOpenDisplay(window, GX_FULLSCREEN) == 0) {
        DWORD err = gx_failure();
        std::free(d);
        status_error(0, "Unable to open display: %d", static_cast<int>(err));
        return err;
    }
    GXOpenInput();
    GXDisplayProperties props = GXGetDisplayProperties();
    d->cxWidth = props.cxWidth;
    d->cyHeight = props.cyHeight;
    d->cbxPitch = props.cbxPitch;
    d->cbyPitch = props.cbyPitch;
    d->cBPP = props.cBPP;
    d->ffFormat = props.ffFormat;
    d->keys = GXGetDefaultKeys(GX_NORMALKEYS);
    *out = d;
    return 0;
}

void display_close(display *d) {
    GXCloseInput();
    GXCloseDisplay();
    std::free(d);
}

DWORD display_begin_draw(display *d, const rect *area) {
    if (d->frame_buffer) {
        return ERROR_ALREADY_EXISTS; // brackets do not nest
    }
    d->frame_buffer = static_cast<uint16_t *>(GXBeginDraw());
    if (!d->frame_buffer) {
        return gx_failure();
    }
    if (area) {
        d->draw_area = *area;
    } else {
        d->draw_area =
            rect{0, 0, static_cast<int32_t>(d->cxWidth), static_cast<int32_t>(d->cyHeight)};
    }
    return 0;
}

DWORD display_end_draw(display *d) {
    if (!d->frame_buffer) {
        return ERROR_NOT_FOUND;
    }
    // A failed end leaves the bracket open, so the caller may try again.
    if (GXEndDraw() == 0) {
        return gx_failure();
    }
    d->frame_buffer = nullptr;
    return 0;
}

DWORD display_suspend(display *) {
    GXSuspend();
    return 0;
}

DWORD display_resume(display *) {
    GXResume();
    return 0;
}

void display_get_size(const display *d, uint32_t *width, uint32_t *height, int32_t *bpp) {
    if (width) {
        *width = d->cxWidth;
    }
    if (height) {
        *height = d->cyHeight;
    }
    if (bpp) {
        *bpp = d->cBPP;
    }
}

void display_map_key(const display *d, uint32_t key_code, logical_key *out) {
    uint16_t code = static_cast<uint16_t>(key_code);
    const short codes[] = {d->keys.vkUp, d->keys.vkDown, d->keys.vkLeft, d->keys.vkRight,
                           d->keys.vkA,  d->keys.vkB,    d->keys.vkC,    d->keys.vkStart};
    // The earliest member wins when two buttons share a code.
    for (int i = 0; i < 8; i++) {
        if (static_cast<uint16_t>(codes[i]) == code) {
            *out = static_cast<logical_key>(i + 1);
            return;
        }
    }
    *out = KEY_NONE;
}
