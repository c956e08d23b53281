// Preloaded into a child process of a test (LD_PRELOAD), this moves the wall clock the process sees
// by the seconds in VELMOR_TEST_CLOCK_SHIFT, as a step of the system clock would for it alone. Only
// the wall clock moves; the others, and every other process, keep the time.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* now) {
    // Straight to the kernel: this replaces the C library's function, which cannot be called here.
    if (::syscall(SYS_clock_gettime, clock, now) != 0) {
        return -1;
    }
    if (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE) {
        const char* shift = std::getenv("VELMOR_TEST_CLOCK_SHIFT");
        now->tv_sec += shift != nullptr ? std::strtol(shift, nullptr, 10) : 0;
    }
    return 0;
}
