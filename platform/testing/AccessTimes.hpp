#pragma once

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmor::testing {

// 2024-01-01 00:00:00 UTC: long enough ago that a `relatime` mount moves an access time this old on
// any read, so a reader that moves it is seen.
inline constexpr std::time_t longAgo = 1704067200;

// Gives `root` and every entry below it (links themselves, not their targets) `seconds` as access
// and modification time, and returns their paths. Listing the tree moves the folders' access times,
// so the times are set only once everything is listed.
inline std::vector<std::string> ageTree(const std::string& root, std::time_t seconds = longAgo) {
    std::vector<std::string> paths{root};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        paths.push_back(entry.path().string());
    }
    const struct ::timespec times[2] = {{seconds, 0}, {seconds, 0}};
    for (const auto& path : paths) {
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            throw std::filesystem::filesystem_error("cannot age", path,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    return paths;
}

// "path: seconds.nanoseconds" for the access time of each of `paths`, as `lstat` reads it, so that
// two readings compare equal when no access time moved and a difference names its entry.
inline std::vector<std::string> accessTimes(const std::vector<std::string>& paths) {
    std::vector<std::string> times;
    for (const auto& path : paths) {
        struct ::stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            times.push_back(path + ": gone");
            continue;
        }
        times.push_back(path + ": " + std::to_string(status.st_atim.tv_sec) + "." +
                        std::to_string(status.st_atim.tv_nsec));
    }
    return times;
}

} // namespace velmor::testing
