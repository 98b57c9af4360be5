// The game API: the full-screen frame buffer and the hardware buttons' key
// codes. Two back ends behind it, chosen at run time: an SDL2 window and
// headless memory (see platform/seam.h).
#pragma once

#include "platform/win_types.h"

constexpr DWORD GX_FULLSCREEN = 0x01;
constexpr int GX_NORMALKEYS = 0x02;
constexpr DWORD kfDirect565 = 0x80;

struct GXDisplayProperties {
    DWORD cxWidth;
    DWORD cyHeight;
    LONG cbxPitch;
    LONG cbyPitch;
    LONG cBPP;
    DWORD ffFormat;
};

struct GXKeyList {
    short vkUp;
    POINT ptUp;
    short vkDown;
    POINT ptDown;
    short vkLeft;
    POINT ptLeft;
    short vkRight;
    POINT ptRight;
    short vkA;
    POINT ptA;
    short vkB;
    POINT ptB;
    short vkC;
    POINT ptC;
    short vkStart;
    POINT ptStart;
};

int GXOpenDisplay(HWND hwnd, DWORD flags);
int GXCloseDisplay();
void *GXBeginDraw();
int GXEndDraw();
int GXOpenInput();
int GXCloseInput();
GXDisplayProperties GXGetDisplayProperties();
GXKeyList GXGetDefaultKeys(int options);
int GXSuspend();
int GXResume();
