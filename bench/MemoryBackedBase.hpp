#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace bench {

// Where to make a benchmark's tree of `bytes`: on a memory-backed file system (/dev/shm) when it
// has room, so that neither the making nor the removing of the tree waits on a disk; otherwise
// the system's temporary folder, with a line saying so.
inline std::filesystem::path memoryBackedBase(std::uintmax_t bytes) {
    const std::filesystem::path memory = "/dev/shm";
    std::error_code failure;
    const std::filesystem::space_info space = std::filesystem::space(memory, failure);
    // Room to spare: the tree's folders and the rest of the machine need some too.
    if (!failure && space.available >= bytes + bytes / 8) {
        return memory;
    }
    std::filesystem::path fallback = std::filesystem::temp_directory_path();
    std::printf("no memory-backed file system with room for %.1f GiB: the tree is made under %s\n",
                static_cast<double>(bytes) / (1 << 30), fallback.c_str());
    return fallback;
}

} // namespace bench
