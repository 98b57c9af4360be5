// Becomes the program it is given (exec, same process) after writing
// "exec: SECONDS.MICROSECONDS" on standard error, stamped on the monotonic
// clock of the kiosk's trace: a script measures from this line to the
// kiosk's "trace: ... present" lines without counting its own start-up.
#include <cstdio>
#include <ctime>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_exec_stamp PROGRAM [ARGUMENT]...\n");
        return 2;
    }
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "exec: %lld.%06ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
