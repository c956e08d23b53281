#include "platform/testing/ProgramCopy.hpp"

#include "platform/fs/FileContents.hpp"
#include "platform/testing/ChildProcess.hpp"
#include "platform/testing/DynamicSection.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <set>
#include <sys/mount.h>

namespace velmor::testing {
namespace {

// The exit status of a run that could not close the build to the user.
constexpr int cannotClose = 200;

// A checkout in root's home folder, rebuilt in a mount namespace of the run's own: every folder the
// program was built in is covered by one that only root may enter. There the program runs with
// `commandLine` as the unprivileged user; its exit status, and its output in `output`.
int runWhereTheBuildIsClosed(const std::set<std::string>& buildFolders, std::vector<std::string> commandLine,
                             const std::string& output) {
    std::vector<char*> argv;
    for (auto& argument : commandLine) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return runInChildProcess([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return cannotClose;
        }
        // Deeper folders first: one covered later would hide them.
        for (auto folder = buildFolders.rbegin(); folder != buildFolders.rend(); ++folder) {
            if (::mount("tmpfs", folder->c_str(), "tmpfs", 0, "mode=0700") != 0) {
                return cannotClose;
            }
        }
        return runAsUnprivilegedUser([&] {
            const int out = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) {
                return cannotClose;
            }
            ::execv(argv.front(), argv.data());
            return 127;
        });
    });
}

TEST(ProgramCopy, RunsAsAnotherUserWhereTheBuildIsClosedToThatUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run a program as user 65534";
    }
    // This test's own program.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe");
    TemporaryDirectory folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string output = folder.writeFile("output.txt");
    ASSERT_EQ(::chmod(output.c_str(), 0666), 0);

    const ProgramCopy copy(program, folder / "copy");
    ASSERT_EQ(copy.failure(), "");
    EXPECT_GE(copy.libraryCount(), 1u) << "the platform library was not copied";

    std::set<std::string> buildFolders{std::filesystem::path(program).parent_path()};
    const auto dynamic = readDynamicSection(program);
    ASSERT_TRUE(dynamic);
    for (const auto& runFolder : dynamic->runPath) {
        if (std::filesystem::is_directory(runFolder)) {
            buildFolders.insert(std::filesystem::canonical(runFolder));
        }
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test->name();
    const std::string listing = "--gtest_list_tests";
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + name;
    // Read through the platform library, which this program then loads from the build.
    const auto outputText = [&] { return readWholeFile(output, 1 << 20).contents; };

    // The program itself cannot run there: what the copy is for.
    const int itself = runWhereTheBuildIsClosed(buildFolders, {program, filter, listing}, output);
    if (itself == cannotClose || itself == 125) {
        GTEST_SKIP() << "cannot close the build to another user in a mount namespace of its own here";
    }
    EXPECT_NE(itself, 0) << outputText();

    EXPECT_EQ(runWhereTheBuildIsClosed(buildFolders, copy.commandLine({filter, listing}), output), 0) << outputText();
    EXPECT_NE(outputText().find(name), std::string::npos) << outputText();
}

} // namespace
} // namespace velmor::testing
