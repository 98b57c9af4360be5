// The anchor for the idle kiosk's processor time: a thread that does
// nothing but sleep and wake as often as the kiosk's own threads must (the
// clock each second, the reader's inventory twice a second with its reply,
// the bus's keep-alive), measured over the same minute on the same machine.
// What it costs is this machine's price of the wake-ups alone.
//
//   bench_wake_floor WAKES_PER_SECOND SECONDS
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_wake_floor WAKES_PER_SECOND SECONDS\n");
        return 2;
    }
    double rate = atof(argv[1]);
    double seconds = atof(argv[2]);
    if (rate <= 0 || seconds <= 0)
        return 2;
    long step_ns = static_cast<long>(1e9 / rate);
    long wakes = static_cast<long>(rate * seconds);
    timespec next = {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (long i = 0; i < wakes; i++) {
        next.tv_nsec += step_ns;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            next.tv_sec++;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    unsigned long long run_ns = 0;
    FILE *f = fopen("/proc/self/schedstat", "r");
    if (f == nullptr || fscanf(f, "%llu", &run_ns) != 1)
        return 1;
    fclose(f);
    printf("wake floor: %.4f %% of a core for %.0f wake-ups a minute (%.1f us each)\n",
           100.0 * static_cast<double>(run_ns) / (seconds * 1e9), rate * 60,
           static_cast<double>(run_ns) / 1e3 / static_cast<double>(wakes));
    return 0;
}
