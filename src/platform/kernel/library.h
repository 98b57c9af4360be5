// Shared libraries that only some kiosks need, loaded when first needed: SDL
// for a window or a sound, Avahi for finding a broker, libpng for a
// screenshot. Each user keeps a table of the calls it makes, typed by the
// library's own header and filled here by name.
#pragma once

// dlopen of the library's run-time name; null when it cannot be loaded,
// said on standard error.
void *platform_library_open(const char *soname);
// The named call of an opened library; null when it lacks it, said on
// standard error.
void *platform_library_call(void *library, const char *soname, const char *name);

// Member `name` of a table of calls, typed by the library's own header:
// `struct x_calls { X_CALLS(PLATFORM_LIBRARY_MEMBER) };`.
#define PLATFORM_LIBRARY_MEMBER(name) decltype(&::name) name;

// Fills member `name` of the table `calls` from `library`; returns false
// from the enclosing function when the call is missing.
#define PLATFORM_LIBRARY_FILL(calls, library, soname, name)                                        \
    calls.name =                                                                                   \
        reinterpret_cast<decltype(&::name)>(platform_library_call(library, soname, #name));        \
    if (calls.name == nullptr)                                                                     \
        return false;
