// The wave-file player on SDL audio, on a thread of its own: the caller
// hands a sound over and goes on at once, and a new sound replaces the one
// playing. Where no audio device opens the kiosk runs on in silence: a
// missing sound is never a failure of the kiosk.
//
// Between sounds nothing of SDL's audio stays awake: while it runs, SDL
// plays silence into an open device and watches for devices coming and
// going, each on a thread that wakes many times a second. So the device is
// closed and the audio subsystem stopped a few seconds after the last sound
// has ended, and stopped at once when no device opens. A machine with no
// audio output at all does not load SDL for sounds.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#if __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>
#define CUPTALLY_QUIET_ALSA 1
#endif

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/log.h"
#include "platform/display/sdl_library.h"
#include "platform/seam.h"
#include "platform/sound.h"

namespace {

using clock_type = std::chrono::steady_clock;

// How long the device stays open after a sound has ended, for the next
// one of the same encounter (a greeting, then the cup).
constexpr auto QUIET_AFTER = std::chrono::seconds(3);
// Looked again after this while a device still has sound queued.
constexpr auto STILL_PLAYING = std::chrono::milliseconds(200);

enum audio_state {
    AUDIO_STOPPED, // SDL's audio not running; started for the next sound
    AUDIO_OPEN,    // a device open, released once quiet_at has passed
    AUDIO_NONE,    // no device could be opened: silent from now on
};

// Heap-held and never destroyed: the thread outlives every caller.
struct player {
    std::mutex lock;
    std::condition_variable changed;
    bool thread_running = false;
    bool request = false; // a sound (or a stop) waits for the thread
    bool busy = false;    // the thread is handling one
    bool exiting = false; // the process is ending: nothing more is played
    std::string file;     // the sound's file; empty to stop the one playing
    audio_state state = AUDIO_STOPPED;
    clock_type::time_point quiet_at;
    int devices_opened = 0;
    // The thread's own.
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec device_format = {};
};

player &pl() {
    static player *p = new player;
    return *p;
}

platform_sound_hook hook = nullptr;

void set_state(player &p, audio_state state) {
    std::lock_guard<std::mutex> g(p.lock);
    p.state = state;
    p.changed.notify_all();
}

void stop_audio(player &p, audio_state next) {
    const sdl_calls *sdl = sdl_library();
    if (p.device != 0)
        sdl->SDL_CloseAudioDevice(p.device);
    p.device = 0;
    sdl_library_quit(SDL_INIT_AUDIO);
    set_state(p, next);
}

// Whether the machine may have an audio output at all, asked before SDL is
// loaded for a first sound: a headless kiosk without one would otherwise
// map SDL and the forty libraries it depends on only to find nothing to
// play on. A driver named in SDL_AUDIODRIVER (the dummy one too) is always
// tried, as are ALSA playback devices and the socket of a sound server
// (PulseAudio, PipeWire) of the kiosk's user or of the whole system.
bool audio_output_possible() {
    for (const char *name : {"SDL_AUDIODRIVER", "PULSE_SERVER"}) {
        const char *v = getenv(name);
        if (v != nullptr && *v != '\0')
            return true;
    }
    if (DIR *dir = opendir("/dev/snd")) {
        bool playback = false;
        while (dirent *e = readdir(dir)) {
            size_t n = strlen(e->d_name);
            if (strncmp(e->d_name, "pcmC", 4) == 0 && n > 4 && e->d_name[n - 1] == 'p')
                playback = true;
        }
        closedir(dir);
        if (playback)
            return true;
    }
    std::string runtime;
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    runtime = xdg != nullptr && *xdg != '\0' ? xdg : "/run/user/" + std::to_string(getuid());
    for (const std::string &socket :
         {runtime + "/pulse/native", runtime + "/pipewire-0", std::string("/run/pulse/native")}) {
        if (access(socket.c_str(), F_OK) == 0)
            return true;
    }
    return false;
}

#ifdef CUPTALLY_QUIET_ALSA
void alsa_says_nothing(const char *, int, const char *, int, const char *, ...) {}
#endif

// ALSA tells of what it cannot find (no card, a device it may not open) in
// lines of its own on standard error: eight at the first sound of a kiosk
// with a display but no sound card, in the journal at every start. Its
// handler is made silent before SDL's ALSA driver loads the library (the
// same copy, which SDL finds loaded); the player says in one line that no
// device opened. Where ALSA is not installed SDL cannot use it either.
void quiet_alsa() {
#ifdef CUPTALLY_QUIET_ALSA
    static bool done = false; // the player's thread only
    if (done)
        return;
    done = true;
    // Kept loaded for good, so that the handler stays set.
    void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (alsa == nullptr)
        return;
    auto set_handler = reinterpret_cast<decltype(&snd_lib_error_set_handler)>(
        dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler != nullptr)
        set_handler(alsa_says_nothing);
#endif
}

// Seconds of sound in len bytes of the given format.
clock_type::duration play_time(const SDL_AudioSpec &audio, Uint32 len) {
    uint64_t frame = uint64_t(audio.channels) * (SDL_AUDIO_BITSIZE(audio.format) / 8);
    if (frame == 0 || audio.freq <= 0)
        return clock_type::duration::zero();
    return std::chrono::microseconds(uint64_t(len) / frame * 1000000 / uint64_t(audio.freq));
}

void play(player &p, const std::string &file) {
    // SDL already there for the window costs nothing more to ask.
    if (!sdl_library_loaded() && !audio_output_possible()) {
        set_state(p, AUDIO_NONE);
        return;
    }
    const sdl_calls *sdl = sdl_library();
    if (sdl == nullptr) {
        set_state(p, AUDIO_NONE);
        return;
    }
    if (p.state == AUDIO_STOPPED) {
        quiet_alsa();
        if (sdl_library_init(SDL_INIT_AUDIO) != 0) {
            platform_log(PLATFORM_INFO, "sound: no audio, silent from now on: %s",
                         sdl->SDL_GetError());
            set_state(p, AUDIO_NONE);
            return;
        }
    }
    SDL_AudioSpec wav;
    Uint8 *buf = nullptr;
    Uint32 len = 0;
    if (sdl->SDL_LoadWAV_RW(sdl->SDL_RWFromFile(file.c_str(), "rb"), 1, &wav, &buf, &len) ==
        nullptr) {
        if (p.device == 0)
            stop_audio(p, AUDIO_STOPPED);
        return;
    }
    if (p.device != 0 &&
        (wav.freq != p.device_format.freq || wav.format != p.device_format.format ||
         wav.channels != p.device_format.channels)) {
        sdl->SDL_CloseAudioDevice(p.device);
        p.device = 0;
    }
    if (p.device == 0) {
        wav.callback = nullptr;
        p.device = sdl->SDL_OpenAudioDevice(nullptr, 0, &wav, &p.device_format, 0);
        if (p.device == 0) {
            // No device to play on: stay silent from now on rather than
            // asking (and the sound system complaining) at every sound.
            platform_log(PLATFORM_INFO, "sound: no audio device, silent from now on: %s",
                         sdl->SDL_GetError());
            sdl->SDL_FreeWAV(buf);
            stop_audio(p, AUDIO_NONE);
            return;
        }
        std::lock_guard<std::mutex> g(p.lock);
        p.devices_opened++;
    }
    sdl->SDL_ClearQueuedAudio(p.device);
    sdl->SDL_QueueAudio(p.device, buf, len);
    sdl->SDL_PauseAudioDevice(p.device, 0);
    sdl->SDL_FreeWAV(buf);
    std::lock_guard<std::mutex> g(p.lock);
    p.state = AUDIO_OPEN;
    p.quiet_at = clock_type::now() + play_time(wav, len) + QUIET_AFTER;
    p.changed.notify_all();
}

DWORD player_thread(LPVOID) {
    player &p = pl();
    std::unique_lock<std::mutex> g(p.lock);
    for (;;) {
        auto wanted = [&p] { return p.request || p.exiting; };
        if (p.state == AUDIO_OPEN)
            p.changed.wait_until(g, p.quiet_at, wanted);
        else
            p.changed.wait(g, wanted);
        if (p.exiting) {
            // The process is ending: nothing more is played, and SDL's
            // audio is stopped before the libraries' own clean-up runs.
            p.request = false;
            if (p.state == AUDIO_OPEN) {
                g.unlock();
                stop_audio(p, AUDIO_STOPPED);
                g.lock();
            }
            p.changed.wait(g, [] { return false; });
        }
        if (p.request) {
            std::string file = std::move(p.file);
            p.request = false;
            p.busy = true;
            g.unlock();
            if (!file.empty()) {
                play(p, file);
            } else if (p.device != 0) {
                sdl_library()->SDL_ClearQueuedAudio(p.device);
            }
            g.lock();
            p.busy = false;
            p.changed.notify_all();
            continue;
        }
        if (p.state != AUDIO_OPEN || clock_type::now() < p.quiet_at)
            continue;
        g.unlock();
        if (sdl_library()->SDL_GetQueuedAudioSize(p.device) > 0) {
            g.lock();
            p.quiet_at = clock_type::now() + STILL_PLAYING;
            continue;
        }
        stop_audio(p, AUDIO_STOPPED);
        g.lock();
    }
    return 0;
}

// A process that ends by returning from main (the tests do) waits, a
// little, for the sound being started and for SDL's audio to stop: the
// libraries' clean-up at exit must not run under a thread still using them.
// The kiosk itself ends with _exit and never gets here.
void stop_at_exit() {
    player &p = pl();
    std::unique_lock<std::mutex> g(p.lock);
    p.exiting = true;
    p.changed.notify_all();
    p.changed.wait_for(g, std::chrono::seconds(2),
                       [&p] { return !p.busy && p.state != AUDIO_OPEN; });
}

// Under the player's lock: the thread started once, for the rest of the
// process; 0 or the error of a start that failed, which a later call tries
// again.
DWORD start_player(player &p) {
    if (p.thread_running)
        return 0;
    HANDLE thread = CreateThread(nullptr, 0, player_thread, nullptr, 0, nullptr);
    if (thread == nullptr)
        return GetLastError();
    CloseHandle(thread);
    p.thread_running = true;
    atexit(stop_at_exit);
    return 0;
}

// Hands the request to the thread, starting it on first use; false when
// there is no thread to play on.
bool hand_over(const std::string &file) {
    player &p = pl();
    std::lock_guard<std::mutex> g(p.lock);
    if (file.empty() && !p.thread_running)
        return true; // nothing has played: nothing to stop
    if (start_player(p) != 0)
        return false;
    if (p.state == AUDIO_NONE || p.exiting)
        return false;
    p.file = file;
    p.request = true;
    p.changed.notify_all();
    return true;
}

} // namespace

DWORD platform_sound_prepare() {
    player &p = pl();
    std::lock_guard<std::mutex> g(p.lock);
    return start_player(p);
}

void platform_set_sound_hook(platform_sound_hook h) {
    hook = h;
}

int platform_sound_devices_opened() {
    player &p = pl();
    std::lock_guard<std::mutex> g(p.lock);
    return p.devices_opened;
}

bool platform_sound_wait_quiet(DWORD real_timeout_ms) {
    player &p = pl();
    std::unique_lock<std::mutex> g(p.lock);
    return p.changed.wait_for(g, std::chrono::milliseconds(real_timeout_ms),
                              [&p] { return !p.request && !p.busy && p.state != AUDIO_OPEN; });
}

BOOL sndPlaySoundW(LPCWSTR path, UINT) {
    if (path == nullptr) {
        hand_over(std::string());
        return TRUE;
    }
    std::string handheld = platform_narrow(path);
    platform_log(PLATFORM_DEBUG, "sound: %s", handheld.c_str());
    if (hook != nullptr)
        hook(handheld.c_str());
    hand_over(platform_map_path(path));
    return TRUE;
}
