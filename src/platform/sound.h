// The wave-file player.
#pragma once

#include "platform/win_types.h"

constexpr UINT SND_SYNC = 0x0000;
constexpr UINT SND_ASYNC = 0x0001;

// A null path stops the sound playing; the result is always TRUE.
BOOL sndPlaySoundW(LPCWSTR path, UINT flags);

// Starts the player's thread, which then serves the rest of the process, so
// that a kiosk that could never play finds out at start rather than falling
// silent later: 0, or the error of the thread's start (a later call or the
// next sound tries again). Sounds start it themselves where nobody asked.
DWORD platform_sound_prepare();
