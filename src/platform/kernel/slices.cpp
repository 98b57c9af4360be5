// How the kiosk's threads ask to be scheduled: as threads that wait much and
// run for microseconds at a time (see seam.h, platform_prefer_short_slices).
#include <cstdint>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/seam.h"

namespace {

// The kernel's scheduling attributes (sched_setattr(2)); the C library
// declares neither the record nor the call.
struct sched_attributes {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime; // for the ordinary policy: the slice asked for, in ns
    uint64_t sched_deadline;
    uint64_t sched_period;
};

// The shortest slice the kernel grants an ordinary thread: a paint, a message
// or a notification take tens of microseconds, well inside it.
constexpr uint64_t SLICE_NS = 100000;

} // namespace

void platform_prefer_short_slices() {
#ifdef SYS_sched_setattr
    sched_attributes attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.size = sizeof attributes;
    attributes.sched_policy = 0; // SCHED_OTHER, as before
    attributes.sched_runtime = SLICE_NS;
    // Kernels before slices were asked for ignore the field or refuse the
    // call: either way the thread runs as it did.
    syscall(SYS_sched_setattr, 0, &attributes, 0);
#endif
}
