// SDL2 loaded on first use (see display/sdl_library.h).
#include "platform/display/sdl_library.h"

#include <atomic>
#include <mutex>

#include "platform/kernel/library.h"

namespace {

// The library's name as its package installs it: the run-time name, not
// the development link.
constexpr const char *SDL_SONAME = "libSDL2-2.0.so.0";

// Filled once and never unloaded: SDL's own threads may outlive any user.
sdl_calls calls;
std::atomic<const sdl_calls *> loaded{nullptr};
std::once_flag load_once;
std::mutex subsystems;

bool fill(void *lib) {
#define SDL_LIBRARY_FILL(name) PLATFORM_LIBRARY_FILL(calls, lib, SDL_SONAME, name)
    SDL_LIBRARY_CALLS(SDL_LIBRARY_FILL)
#undef SDL_LIBRARY_FILL
    return true;
}

void load() {
    void *lib = platform_library_open(SDL_SONAME);
    if (lib == nullptr || !fill(lib))
        return;
    // The entry handles SIGINT and SIGTERM itself, whichever subsystem
    // starts first.
    calls.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    loaded.store(&calls);
}

} // namespace

const sdl_calls *sdl_library() {
    std::call_once(load_once, load);
    return loaded.load();
}

bool sdl_library_loaded() {
    return loaded.load() != nullptr;
}

int sdl_library_init(Uint32 subsystem) {
    const sdl_calls *sdl = sdl_library();
    if (sdl == nullptr)
        return -1;
    std::lock_guard<std::mutex> g(subsystems);
    return sdl->SDL_InitSubSystem(subsystem);
}

void sdl_library_quit(Uint32 subsystem) {
    const sdl_calls *sdl = sdl_library();
    if (sdl == nullptr)
        return;
    std::lock_guard<std::mutex> g(subsystems);
    sdl->SDL_QuitSubSystem(subsystem);
}
