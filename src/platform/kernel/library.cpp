// Loading the libraries that only some kiosks need (see kernel/library.h).
#include "platform/kernel/library.h"

#include <dlfcn.h>

#include "platform/log.h"

void *platform_library_open(const char *soname) {
    // Never closed: a library's threads and the objects it handed out may
    // outlive any one use.
    void *library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        platform_log(PLATFORM_WARNING, "platform: %s", dlerror());
    }
    return library;
}

void *platform_library_call(void *library, const char *soname, const char *name) {
    void *call = dlsym(library, name);
    if (call == nullptr) {
        platform_log(PLATFORM_WARNING, "platform: %s lacks %s", soname, name);
    }
    return call;
}
