#pragma once

// Counts every openat of a program linked with -Wl,--wrap=openat, so that a test or a benchmark can
// count the folders a walk opens without timing anything. Include this in exactly one source file
// of such a program: it defines the wrapper.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <fcntl.h>
#include <sys/types.h>

namespace velmor::testing {

inline std::atomic<std::size_t> openatCalls{0};

} // namespace velmor::testing

extern "C" int __real_openat(int folder, const char* path, int flags, ...);
extern "C" int __wrap_openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        std::va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    velmor::testing::openatCalls.fetch_add(1, std::memory_order_relaxed);
    return __real_openat(folder, path, flags, mode);
}
