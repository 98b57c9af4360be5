// SDL2, loaded when the kiosk first needs it: for the display's window, and
// for the sound player once a sound is to be played. A headless kiosk that
// has played no sound since its last one ended has none of it mapped: SDL
// pulls in the audio servers' clients, X11, Wayland and a row of codecs,
// which is most of the libraries and the start-up time of the process.
//
// The calls go through one table, filled from the library by name; their
// types come from SDL's own header.
#pragma once

#include <SDL.h>

#include "platform/kernel/library.h"

#define SDL_LIBRARY_CALLS(X)                                                                       \
    X(SDL_ClearQueuedAudio)                                                                        \
    X(SDL_CloseAudioDevice)                                                                        \
    X(SDL_CreateRenderer)                                                                          \
    X(SDL_CreateTexture)                                                                           \
    X(SDL_CreateWindow)                                                                            \
    X(SDL_DestroyRenderer)                                                                         \
    X(SDL_DestroyTexture)                                                                          \
    X(SDL_DestroyWindow)                                                                           \
    X(SDL_FreeWAV)                                                                                 \
    X(SDL_GetCurrentVideoDriver)                                                                   \
    X(SDL_GetDisplayBounds)                                                                        \
    X(SDL_GetDisplayUsableBounds)                                                                  \
    X(SDL_GetError)                                                                                \
    X(SDL_GetQueuedAudioSize)                                                                      \
    X(SDL_InitSubSystem)                                                                           \
    X(SDL_LoadWAV_RW)                                                                              \
    X(SDL_OpenAudioDevice)                                                                         \
    X(SDL_PauseAudioDevice)                                                                        \
    X(SDL_PollEvent)                                                                               \
    X(SDL_PushEvent)                                                                               \
    X(SDL_QueueAudio)                                                                              \
    X(SDL_QuitSubSystem)                                                                           \
    X(SDL_RWFromFile)                                                                              \
    X(SDL_RaiseWindow)                                                                             \
    X(SDL_RenderClear)                                                                             \
    X(SDL_RenderCopy)                                                                              \
    X(SDL_RenderPresent)                                                                           \
    X(SDL_RenderSetIntegerScale)                                                                   \
    X(SDL_RenderSetLogicalSize)                                                                    \
    X(SDL_SetHint)                                                                                 \
    X(SDL_SetRenderDrawColor)                                                                      \
    X(SDL_SetWindowPosition)                                                                       \
    X(SDL_SetWindowSize)                                                                           \
    X(SDL_ShowCursor)                                                                              \
    X(SDL_UpdateTexture)                                                                           \
    X(SDL_WaitEvent)                                                                               \
    X(SDL_WaitEventTimeout)

struct sdl_calls {
    SDL_LIBRARY_CALLS(PLATFORM_LIBRARY_MEMBER)
};

// The table, loading the library on the first call from any thread; null
// when it cannot be loaded or lacks a call (said once on standard error).
const sdl_calls *sdl_library();
// True once the library has been loaded (by the display or a sound).
bool sdl_library_loaded();

// SDL counts its subsystems without a lock; the display starts and stops
// video on the user-interface thread and the sound player audio on its own,
// so both go through these. The result is SDL_InitSubSystem's.
int sdl_library_init(Uint32 subsystem);
void sdl_library_quit(Uint32 subsystem);
