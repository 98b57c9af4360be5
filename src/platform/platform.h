// Everything the system may call of the platform.
#pragma once

#include "platform/win_types.h"
#include "platform/window.h"
#include "platform/kernel.h"
#include "platform/files.h"
#include "platform/sound.h"
#include "platform/gx.h"
#include "platform/elvin.h"
#include "platform/trace.h"
