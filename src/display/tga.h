// The TGA image reader: types 2 and 10, 16 and 24 bits, into RGB565.
#pragma once

#include "display/gfx.h"

DWORD tga_load(LPCWSTR path, image **out);
