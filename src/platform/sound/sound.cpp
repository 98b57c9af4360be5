// The wave-file player on SDL audio. A new sound replaces the one playing.
// Where no audio device opens the kiosk runs on in silence: a missing sound
// is never a failure of the kiosk.
#include <SDL.h>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/journal.h"
#include "platform/seam.h"
#include "platform/sound.h"

namespace {

enum audio_state { AUDIO_UNTRIED, AUDIO_READY, AUDIO_NONE };

audio_state state = AUDIO_UNTRIED;
SDL_AudioDeviceID device = 0;
SDL_AudioSpec device_spec;
platform_sound_hook hook = nullptr;

bool audio_ready() {
    if (state == AUDIO_UNTRIED) {
        state = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? AUDIO_READY : AUDIO_NONE;
    }
    return state == AUDIO_READY;
}

void play(const std::string &file) {
    if (!audio_ready())
        return;
    SDL_AudioSpec wav;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    if (SDL_LoadWAV(file.c_str(), &wav, &buf, &len) == nullptr)
        return;
    if (device != 0 && (wav.freq != device_spec.freq || wav.format != device_spec.format ||
                        wav.channels != device_spec.channels)) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    if (device == 0) {
        wav.callback = nullptr;
        device = SDL_OpenAudioDevice(nullptr, 0, &wav, &device_spec, 0);
        if (device == 0) {
            // No device to play on: stay silent from now on rather than
            // asking (and the sound system complaining) at every sound.
            state = AUDIO_NONE;
            SDL_FreeWAV(buf);
            return;
        }
    }
    SDL_ClearQueuedAudio(device);
    SDL_QueueAudio(device, buf, len);
    SDL_PauseAudioDevice(device, 0);
    SDL_FreeWAV(buf);
}

} // namespace

void platform_set_sound_hook(platform_sound_hook h) {
    hook = h;
}

BOOL sndPlaySoundW(LPCWSTR path, UINT) {
    if (path == nullptr) {
        if (device != 0)
            SDL_ClearQueuedAudio(device);
        return TRUE;
    }
    std::string handheld = platform_narrow(path);
    platform_log(PLATFORM_DEBUG, "sound: %s", handheld.c_str());
    if (hook != nullptr)
        hook(handheld.c_str());
    // Queued audio plays on SDL's own thread, so every call returns at once.
    play(platform_map_path(path));
    return TRUE;
}
