// The wave-file player.
#pragma once

#include "platform/win_types.h"

constexpr UINT SND_SYNC = 0x0000;
constexpr UINT SND_ASYNC = 0x0001;

// A null path stops the sound playing; the result is always TRUE.
BOOL sndPlaySoundW(LPCWSTR path, UINT flags);
