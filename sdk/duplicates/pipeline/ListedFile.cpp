/*
 * Opens the file at a path for reading without moving its access time, refusing a symbolic link or
 * anything but a regular file. When a listing is given, the open file must match it, or the
 * constructor throws `changedError` carrying the path. The object owns the descriptor and closes
 * it when destroyed. `read` fills the whole buffer unless the file ends first.
 */
#include "sdk/duplicates/pipeline/ListedFile.hpp"

#include "platform/fs/OpenLeavingAccessTime.hpp"
#include "platform/fs/Stat.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sweepkit::pipeline {

namespace {

using velmor::Error;
using velmor::ErrorException;
using velmor::Stat;

// Whether the open file is the one the walk listed: same device, inode, size and modification time.
bool isListedFile(const Stat& now, const Stat& listed) {
    // Size and modification time catch a file rewritten in place; device and inode catch one
    // replaced under the same path.
    return now.st_dev == listed.st_dev && now.st_ino == listed.st_ino && now.st_size == listed.st_size &&
           now.st_mtimespec == listed.st_mtimespec;
}

} // namespace

Error ListedFile::changedError(const std::string& path) {
    // `digestOf` throws this same error when the bytes read differ from the listed size.
    return Error("sweepkit.ListedFile", 0,
                 {{Error::localizedDescriptionKey, std::string("The file changed since it was listed.")},
                  {Error::filePathKey, path}});
}

ListedFile::ListedFile(const std::string& path, const Stat* listed) : path_(path) {
    // Reading must not make an old file look recently opened.
    descriptor_ = velmor::openLeavingAccessTime(
        AT_FDCWD, path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
        velmor::IfAccessTimeWouldMove::openAnyway,
        listed != nullptr ? std::optional<uid_t>(listed->st_uid) : std::nullopt);
    if (descriptor_ < 0) {
        // With O_NOFOLLOW, ELOOP means a symbolic link stands where the file was listed.
        const int code = errno;
        throw ErrorException(code == ELOOP ? changedError(path_) : Error::posixForPath(code, path_));
    }
    struct ::stat record {};
    if (::fstat(descriptor_, &record) != 0) {
        const int code = errno;
        ::close(descriptor_);
        throw ErrorException(Error::posixForPath(code, path_));
    }
    const Stat now = Stat::fromLinux(record);
    if (!S_ISREG(record.st_mode) || (listed != nullptr && !isListedFile(now, *listed))) {
        ::close(descriptor_);
        throw ErrorException(changedError(path_));
    }
    // The listed size is kept, so that readers compare the bytes they get against what the walk
    // saw.
    size_ = listed != nullptr ? listed->st_size : now.st_size;
}

ListedFile::~ListedFile() {
    ::close(descriptor_);
}

void ListedFile::adviseSequential() {
    ::posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void ListedFile::adviseWillNeed(std::int64_t offset, std::int64_t length) {
    ::posix_fadvise(descriptor_, offset, length, POSIX_FADV_WILLNEED);
}

std::size_t ListedFile::read(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    // A read may return fewer bytes than asked, so it is repeated; EINTR is retried and any other
    // error throws with the path.
    while (filled < buffer.size()) {
        ssize_t count = ::read(descriptor_, buffer.data() + filled, buffer.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw ErrorException(Error::posixForPath(errno, path_));
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    return filled;
}

} // namespace sweepkit::pipeline
