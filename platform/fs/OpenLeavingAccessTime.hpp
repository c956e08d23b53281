#pragma once

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

namespace velmor {

// What to do when the system will not open an entry without moving its access time: Linux allows
// that only to the entry's owner and to a process that may act for any owner.
enum class IfAccessTimeWouldMove {
    // Open it all the same: the access time moves as any reader's would.
    openAnyway,
    // Do not open it: the call fails with EPERM.
    refuse,
};

// `openat(folder, path, flags)` for reading an entry's content or listing a folder, asking the
// system to leave the entry's access time as it was. Whoever reads what a user may judge by when it
// was last opened reads it through this, so that looking does not make it recent. Inline, so that
// the open is the caller's own call (as a program that counts its opens sees it).
//
// A caller that knows the entry's `owner` (from a listing) spares the open the system would refuse:
// another user's entry is opened without asking, unless this process runs as root.
inline int openLeavingAccessTime(int folder, const char* path, int flags,
                                 IfAccessTimeWouldMove ifRefused = IfAccessTimeWouldMove::openAnyway,
                                 std::optional<uid_t> owner = std::nullopt) {
    if (owner && *owner != ::geteuid() && ::geteuid() != 0) {
        if (ifRefused == IfAccessTimeWouldMove::refuse) {
            errno = EPERM;
            return -1;
        }
        return ::openat(folder, path, flags);
    }
    const int descriptor = ::openat(folder, path, flags | O_NOATIME);
    if (descriptor >= 0 || errno != EPERM || ifRefused == IfAccessTimeWouldMove::refuse) {
        return descriptor;
    }
    return ::openat(folder, path, flags);
}

} // namespace velmor
