/*
 * Tests readWholeFile and the readers built on it against real entries in a temporary directory.
 * It checks which entries are taken and how each refusal reads, both by path and relative to an
 * open folder. It checks that reading a bundle's Info.plist leaves access times alone and still
 * works for a user who owns nothing there. It also checks the Error values that contentsOfFile and
 * readFileIfPresent throw for the same failures.
 */
#include "platform/fs/FileContents.hpp"

#include "platform/fs/Descriptor.hpp"
#include "platform/testing/AccessTimes.hpp"
#include "platform/testing/PrivilegeDrop.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "platform/testing/Watchdog.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace {

using velmor::testing::TemporaryDirectory;

// The expected causes and descriptions below spell out 1000, so they depend on this value.
constexpr std::size_t limit = 1000;

TEST(WholeFileRead, TakesOnlyRegularFilesUpToTheLimit) {
    // A FIFO or a device would hold or feed a plain read for ever.
    velmor::testing::Watchdog watchdog("whole-file reads", 30);
    TemporaryDirectory dir;
    dir.writeFile("exact", std::string(limit, 'x'));
    dir.writeFile("over", std::string(limit + 1, 'x'));
    dir.writeFile("empty");
    dir.makeDirectory("folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("exact", (dir / "link").c_str()), 0);
    // Followed, this link reaches a character device, which the type check rejects before any
    // read.
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
    struct Case {
        std::string name;
        FinalLink finalLink;
        std::size_t expectedSize; // when read
        int error;
        // An empty part, given for the reads that succeed, is found in any cause.
        const char* cause; // a part of it
    };
    const Case cases[] = {
        {"exact", FinalLink::follow, limit, 0, ""},
        {"empty", FinalLink::follow, 0, 0, ""},
        {"link", FinalLink::follow, limit, 0, ""},
        {"link", FinalLink::refuse, 0, ELOOP, "symbolic link"},
        {"over", FinalLink::follow, 0, EFBIG, "over the limit of 1000 bytes"},
        {"folder", FinalLink::follow, 0, EISDIR, "Is a directory"},
        {"fifo", FinalLink::follow, 0, EINVAL, "a FIFO, not a regular file"},
        {"zero", FinalLink::follow, 0, EINVAL, "a character device"},
        {"missing", FinalLink::follow, 0, ENOENT, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WholeFile read = readWholeFile(dir / c.name, limit, c.finalLink);
        EXPECT_EQ(read.error, c.error);
        EXPECT_NE(read.cause.find(c.cause), std::string::npos) << read.cause;
        EXPECT_EQ(read.contents.size(), c.expectedSize);

        // The same from the folder the name is in.
        Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The relative name is resolved against the folder descriptor, and only the error is
        // compared.
        EXPECT_EQ(readWholeFile(c.name, limit, c.finalLink, folder.get()).error, c.error);
    }
}

TEST(WholeFileRead, LeavesTheAccessTimeAndReadsAnotherUsersFileAllTheSame) {
    TemporaryDirectory dir;
    const std::string info = dir.writeFile("Old.app/Contents/Info.plist", "<plist/>");
    // The access times of the paths ageTree returns are taken before the read and must be
    // unchanged after it.
    const auto paths = velmor::testing::ageTree(dir / "Old.app");
    const auto before = velmor::testing::accessTimes(paths);
    EXPECT_EQ(readFileIfPresent(info, limit), "<plist/>");
    EXPECT_EQ(velmor::testing::accessTimes(paths), before);

    // Reading as a user who owns nothing here takes root, so other users skip the rest.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to read as a user who owns nothing here";
    }
    // These modes let any user enter the folder and read the file, leaving ownership as the only
    // difference.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(info.c_str(), 0644), 0);
    // The system will not leave the access time of a file the reader does not own.
    EXPECT_EQ(velmor::testing::runAsUnprivilegedUser(
                  [&] { return readWholeFile(info, limit).contents == "<plist/>" ? 0 : 1; }),
              0);
}

TEST(WholeFileRead, FailuresNameTheFileAndTheCause) {
    velmor::testing::Watchdog watchdog("whole-file reads", 30);
    TemporaryDirectory dir;
    const std::string over = dir.writeFile("over.plist", std::string(limit + 1, 'x'));
    const std::string fifo = dir / "fifo.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::int64_t cocoaCode;
        int posixCode;
        std::string description;
    };
    // Each failure maps to its own Cocoa code: EFBIG to too large, the FIFO's EINVAL to unknown,
    // and ENOENT to no such file.
    const Case cases[] = {
        {over, fileReadTooLargeCode, EFBIG,
         "could not be read: File too large: it is over the limit of 1000 bytes."},
        {fifo, fileReadUnknownCode, EINVAL, "could not be read: It is a FIFO, not a regular file."},
        {dir / "missing.plist", fileReadNoSuchFileCode, ENOENT,
         "could not be read: No such file or directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const URL url = URL::fileURL(c.path);
        try {
            contentsOfFile(url, limit);
            ADD_FAILURE() << "read";
        } catch (const ErrorException& exception) {
            const Error& error = exception.error();
            EXPECT_EQ(error.domain(), Error::cocoaDomain);
            EXPECT_EQ(error.code(), c.cocoaCode);
            // contentsOfFile quotes only the last path component, while readFileIfPresent below
            // names the whole path unquoted. Both end with the same cause and period.
            EXPECT_EQ(error.description(), "The file \"" + url.lastPathComponent() + "\" " + c.description);
            EXPECT_EQ(*error.stringValue(Error::filePathKey), c.path);
            ASSERT_NE(error.underlyingError(), nullptr);
            // The POSIX errno survives as the underlying error's code.
            EXPECT_EQ(error.underlyingError()->code(), c.posixCode);
        }
        // A missing file is no error to readFileIfPresent: it returns no value, so the throwing
        // half is skipped.
        if (c.posixCode == ENOENT) {
            EXPECT_EQ(readFileIfPresent(c.path, limit), std::nullopt);
            continue;
        }
        try {
            readFileIfPresent(c.path, limit);
            ADD_FAILURE() << "read";
        } catch (const ErrorException& exception) {
            const Error& error = exception.error();
            EXPECT_EQ(error.domain(), Error::posixDomain);
            EXPECT_EQ(error.code(), c.posixCode);
            EXPECT_EQ(error.description(), "The file " + c.path + " " + c.description);
            EXPECT_EQ(*error.stringValue(Error::filePathKey), c.path);
        }
    }
    // On success, both readers return the text as written.
    EXPECT_EQ(contentsOfFile(URL::fileURL(dir.writeFile("small", "text")), limit), "text");
    EXPECT_EQ(readFileIfPresent(dir / "small", limit), "text");
}

} // namespace
} // namespace velmor
