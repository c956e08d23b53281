/*
 * Reads a whole file into memory under a size limit and turns its failures into Error values.
 * readWholeFile opens the entry, optionally refusing a final symbolic link, checks that the opened
 * entry is a regular file within the limit, then reads to end of file. It returns a WholeFile
 * whose error is 0 on success, or an errno with a cause text. contentsOfFile, utf8ContentsOfFile
 * and readFileIfPresent build on it: the first two throw Cocoa-domain errors naming the quoted
 * file name, and the last throws POSIX-domain errors naming the full path.
 */
#include "platform/fs/FileContents.hpp"

#include "platform/fs/Descriptor.hpp"
#include "platform/fs/OpenLeavingAccessTime.hpp"
#include "platform/text/UTF8.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {

namespace {

// Builds a failed read with no contents. Without a cause of its own, the cause is the system's
// description of the code, such as "Is a directory" for EISDIR.
WholeFile failure(int code, std::string cause = {}) {
    return WholeFile{{}, code, cause.empty() ? ::strerrordesc_np(code) : std::move(cause)};
}

// Names the kind of an entry that is neither regular nor a directory, for a cause such as "It is a
// FIFO, not a regular file". Kinds not listed fall to the default phrase.
const char* kindOfEntry(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    default:
        return "no regular file";
    }
}

WholeFile tooLarge(std::size_t maximumSize) {
    return failure(EFBIG,
                   "File too large: it is over the limit of " + std::to_string(maximumSize) + " bytes");
}

// Maps the errno onto a Cocoa read code: ENOENT and ENOTDIR mean no such file, EACCES and EPERM
// mean no permission, and EFBIG means too large. Anything else, such as a FIFO's EINVAL, gets the
// unknown code. The POSIX error goes along as the underlying error.
[[noreturn]] void throwReadError(const WholeFile& read, const URL& url) {
    std::int64_t code = fileReadUnknownCode;
    if (read.error == ENOENT || read.error == ENOTDIR) {
        code = fileReadNoSuchFileCode;
    } else if (read.error == EACCES || read.error == EPERM) {
        code = fileReadNoPermissionCode;
    } else if (read.error == EFBIG) {
        code = fileReadTooLargeCode;
    }
    const Error cause = Error::posix(read.error, EIO);
    throw ErrorException(
        Error(Error::cocoaDomain, code,
              {{Error::localizedDescriptionKey,
                "The file \"" + url.lastPathComponent() + "\" could not be read: " + read.cause + "."},
               {Error::underlyingErrorKey, std::make_shared<const Error>(cause)},
               {Error::filePathKey, url.path()}}));
}

} // namespace

WholeFile readWholeFile(const std::string& path, std::size_t maximumSize, FinalLink finalLink, int folder) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. Under FinalLink::refuse,
    // O_NOFOLLOW makes the open fail with ELOOP when the last component is a symbolic link.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (finalLink == FinalLink::refuse ? O_NOFOLLOW : 0);
    // Whoever reads a file (a bundle's information dictionary met by a scan, say) must not make it
    // look opened just now.
    Descriptor file(openLeavingAccessTime(folder, path.c_str(), flags));
    if (!file) {
        // Only under refuse does ELOOP get the link cause; when links are followed, ELOOP keeps
        // the system's text.
        if (errno == ELOOP && finalLink == FinalLink::refuse) {
            return failure(ELOOP, "It is a symbolic link, which is not followed here");
        }
        return failure(errno);
    }
    struct ::stat record {};
    // The checks below run on the opened descriptor, so they judge the entry that is actually read
    // rather than whatever the path names later.
    if (::fstat(file.get(), &record) != 0) {
        return failure(errno);
    }
    if (S_ISDIR(record.st_mode)) {
        return failure(EISDIR);
    }
    if (!S_ISREG(record.st_mode)) {
        return failure(EINVAL, std::string("It is ") + kindOfEntry(record.st_mode) + ", not a regular file");
    }
    // For example, a 1001-byte file against a limit of 1000 fails here before any byte is read.
    if (static_cast<std::uint64_t>(record.st_size) > maximumSize) {
        return tooLarge(maximumSize);
    }
    WholeFile read;
    read.contents.reserve(static_cast<std::size_t>(record.st_size));
    char buffer[65536];
    for (;;) {
        // Reads in 64 KiB pieces until read returns 0. An EINTR is retried; any other failure ends
        // the read with its errno and no contents.
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(errno);
        }
        if (count == 0) {
            return read;
        }
        // The file may have grown since it was measured.
        if (static_cast<std::size_t>(count) > maximumSize - read.contents.size()) {
            return tooLarge(maximumSize);
        }
        // Appending only after the check keeps the contents at or under maximumSize, so the
        // subtraction above never wraps. With 1000 of 1000 bytes held, one more byte gives 1 > 0
        // and the read fails.
        read.contents.append(buffer, static_cast<std::size_t>(count));
    }
}

std::string contentsOfFile(const URL& url, std::size_t maximumSize) {
    WholeFile read = readWholeFile(url.path(), maximumSize);
    if (read.error != 0) {
        throwReadError(read, url);
    }
    return std::move(read.contents);
}

std::string utf8ContentsOfFile(const URL& url, std::size_t maximumSize) {
    std::string contents = contentsOfFile(url, maximumSize);
    // Only a file that was read successfully is checked here. Text that is not valid UTF-8 throws
    // with no underlying error.
    if (!isValidUTF8(contents)) {
        throw ErrorException(Error(Error::cocoaDomain, fileReadInapplicableStringEncodingCode,
                                   {{Error::localizedDescriptionKey,
                                     "The file \"" + url.lastPathComponent() + "\" is not UTF-8 text."},
                                    {Error::filePathKey, url.path()}}));
    }
    return contents;
}

// Unlike throwReadError, keeps the POSIX domain and names the full path without quotes.
Error readFailure(const WholeFile& read, const std::string& path) {
    return Error(Error::posixDomain, Error::posix(read.error, EIO).code(),
                 {{Error::localizedDescriptionKey, "The file " + path + " could not be read: " + read.cause + "."},
                  {Error::filePathKey, path}});
}

Error tooLargeForReader(const std::string& path, const std::string& what, std::size_t size,
                        std::size_t maximumSize) {
    return Error(Error::posixDomain, EFBIG,
                 {{Error::localizedDescriptionKey,
                   "The file " + path + " is not written: with " + what + " it would hold " + std::to_string(size) +
                       " bytes, over the limit of " + std::to_string(maximumSize) + " bytes that its reader takes."},
                  {Error::filePathKey, path}});
}

// Adds the path prefix only when the cause's text lacks the path, and ends the text with one
// period. For example, "No space left on device" for /d/f becomes "The file /d/f could not be
// written: No space left on device." Domain and code stay the cause's.
Error writeFailure(const Error& cause, const std::string& path) {
    std::string description = cause.description();
    if (description.find(path) == std::string::npos) {
        description = "The file " + path + " could not be written: " + description;
    }
    if (!description.ends_with(".")) {
        description += ".";
    }
    return Error(cause.domain(), cause.code(),
                 {{Error::localizedDescriptionKey, description},
                  {Error::underlyingErrorKey, std::make_shared<const Error>(cause)},
                  {Error::filePathKey, path}});
}

std::optional<std::string> readFileIfPresent(const std::string& path, std::size_t maximumSize,
                                             FinalLink finalLink, int folder) {
    WholeFile read = readWholeFile(path, maximumSize, finalLink, folder);
    // A missing file is the one failure that yields no value. ENOTDIR, which throwReadError counts
    // as no such file, still throws here.
    if (read.error == ENOENT) {
        return std::nullopt;
    }
    if (read.error != 0) {
        throw ErrorException(readFailure(read, path));
    }
    return std::move(read.contents);
}

} // namespace velmor
