#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <linux/magic.h>
#include <string>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace bench {

// A fresh folder on a file system held in memory, removed with its contents with the object. A
// disk mounted with `discard` pays milliseconds per unlink, which drowns every figure of a walk or
// a clean and makes removing a large tree take minutes. The folder goes in /dev/shm when that is a
// tmpfs with `bytes` free; else, when the benchmark runs as root, on a tmpfs it mounts for itself;
// else in the system's temporary folder, with a line saying so.
class TmpfsFolder {
public:
    TmpfsFolder(const std::string& prefix, std::uint64_t bytes) {
        if (hasRoom("/dev/shm", bytes)) {
            path_ = fresh("/dev/shm", prefix);
            return;
        }
        const std::string temporary = std::filesystem::temp_directory_path().string();
        if (::geteuid() == 0) {
            std::string mountPoint = fresh(temporary, prefix + "-mount");
            const std::string options = "size=" + std::to_string(bytes + bytes / 4) + ",mode=0700";
            if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
                mounted_ = std::move(mountPoint);
                path_ = fresh(mounted_, prefix);
                return;
            }
            std::perror(("mounting a tmpfs on " + mountPoint).c_str());
            ::rmdir(mountPoint.c_str());
        }
        std::printf("no tmpfs with %llu MiB free: the tree goes in %s, on disk\n",
                    static_cast<unsigned long long>(bytes >> 20), temporary.c_str());
        path_ = fresh(temporary, prefix);
    }
    ~TmpfsFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        if (!mounted_.empty() && ::umount2(mounted_.c_str(), MNT_DETACH) == 0) {
            ::rmdir(mounted_.c_str());
        }
    }
    TmpfsFolder(const TmpfsFolder&) = delete;
    TmpfsFolder& operator=(const TmpfsFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    static bool hasRoom(const char* path, std::uint64_t bytes) {
        struct ::statfs kind {};
        struct ::statvfs room {};
        return ::statfs(path, &kind) == 0 && kind.f_type == TMPFS_MAGIC && ::statvfs(path, &room) == 0 &&
               static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize >= bytes;
    }

    static std::string fresh(const std::string& parent, const std::string& prefix) {
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror(("failed: a folder for " + prefix + " in " + parent).c_str());
            std::exit(1);
        }
        return pattern;
    }

    std::string path_;
    std::string mounted_;
};

} // namespace bench
