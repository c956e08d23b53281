/*
 * Runs openLeavingAccessTime as an unprivileged user on a root-owned file and on a file that user
 * owns, under each refusal choice with and without a named owner. Each case runs through
 * runAsUnprivilegedUser, and its lambda gives 0 when the case behaved as expected. Afterwards the
 * owned file's access time must be unchanged.
 */
#include "platform/fs/OpenLeavingAccessTime.hpp"

#include "platform/fs/Descriptor.hpp"
#include "platform/testing/AccessTimes.hpp"
#include "platform/testing/PrivilegeDrop.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor {
namespace {

using testing::TemporaryDirectory;

// Run as a user who owns one file and not the other: what each way of asking opens, and whose
// access time stays.
TEST(OpenLeavingAccessTime, OpensWhatTheUserMayReadAndLeavesTheTimesOfWhatItOwns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to open files as a user who owns only some of them";
    }
    TemporaryDirectory dir;
    // 0755 on the folder lets the unprivileged user reach both files inside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string others = dir.writeFile("others", "x");
    const std::string own = dir.writeFile("own", "x");
    for (const std::string& path : {others, own}) {
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    }
    // Only "own" passes to the unprivileged user; "others" stays root's, so opening it with
    // O_NOATIME fails with EPERM for that user.
    ASSERT_EQ(::chown(own.c_str(), testing::unprivilegedUser, testing::unprivilegedUser), 0);
    // Old times make any read that moves an access time visible, even on a relatime mount.
    testing::ageTree(dir.path());
    const auto ownBefore = testing::accessTimes({own});

    struct Case {
        const char* name;
        const std::string& path;
        IfAccessTimeWouldMove ifRefused;
        std::optional<uid_t> owner;
        bool opens;
    };
    // Owner 0 names root as the owner of "others", so the owner check decides before any O_NOATIME
    // attempt.
    const Case cases[] = {
        {"another's file", others, IfAccessTimeWouldMove::openAnyway, std::nullopt, true},
        {"another's file, its owner named", others, IfAccessTimeWouldMove::openAnyway, 0, true},
        {"another's file, refused", others, IfAccessTimeWouldMove::refuse, std::nullopt, false},
        {"another's file, its owner named, refused", others, IfAccessTimeWouldMove::refuse, 0, false},
        {"its own file", own, IfAccessTimeWouldMove::refuse, std::nullopt, true},
        {"its own file, its owner named", own, IfAccessTimeWouldMove::refuse, testing::unprivilegedUser, true},
    };
    for (const Case& test : cases) {
        const int status = testing::runAsUnprivilegedUser([&] {
            Descriptor file(openLeavingAccessTime(AT_FDCWD, test.path.c_str(), O_RDONLY | O_CLOEXEC,
                                                  test.ifRefused, test.owner));
            char byte = 0;
            if (test.opens) {
                return file && ::read(file.get(), &byte, 1) == 1 ? 0 : 1;
            }
            // A refused case must fail with EPERM; 2 marks one that opened or failed otherwise,
            // and 1 above marks an expected open that failed or read nothing.
            return !file && errno == EPERM ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << test.name;
    }
    // The file the user owns was read in every way without looking opened.
    EXPECT_EQ(testing::accessTimes({own}), ownBefore);
}

} // namespace
} // namespace velmor
