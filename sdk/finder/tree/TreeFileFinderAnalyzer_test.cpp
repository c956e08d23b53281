/*
 * Tests the tree search end to end on temporary folders, and `IteratorAnalysis` on scripted event
 * lists. `search` runs one analysis with a recording logger and keeps the result, the found paths,
 * the processed count and the log. The result holds matching items plus only the folders that lead
 * to them, with sizes rounded to whole blocks. Packages are judged whole, with their contents
 * summed. Tests that need another user, a private mount or overflowing sizes run in a child
 * process and report through exit codes.
 */
#include "sdk/finder/tree/TreeFileFinderAnalyzer.hpp"

#include "platform/concurrency/Task.hpp"
#include "platform/fs/FileRemover.hpp"
#include "platform/testing/AccessTimes.hpp"
#include "platform/testing/ChildProcess.hpp"
#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/PrivateMount.hpp"
#include "platform/testing/PrivilegeDrop.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "sdk/filesystem/FileSystemIterator.hpp"
#include "sdk/finder/RecordingLogger.hpp"
#include "sdk/finder/criteria/FileNameCriterion.hpp"
#include "sdk/finder/criteria/NotMatchingCriterion.hpp"
#include "sdk/finder/criteria/OrMatchingCriterion.hpp"
#include "sdk/finder/criteria/StatCriterionFactory.hpp"
#include "sdk/finder/records/CurrentRecordScope.hpp"
#include "sdk/finder/records/RoundedSize.hpp"
#include "sdk/finder/tree/BundleHandler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <latch>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace sweepkit {
namespace {

using velmor::URL;
using velmor::testing::TemporaryDirectory;

// Shared, so the criterion can also go into an `OrMatchingCriterion` or give its `description`.
AnyFileMatchingCriterion named(const std::string& wildcard) {
    return std::make_shared<const FileNameCriterion>(FileNameCriterion::initWithWildcard(wildcard));
}

// The block size the fixture's own file system reports for `path`.
std::int64_t blockOf(const std::string& path) {
    // `lstat`, so a link's own record is read, not its target's.
    struct ::stat record {};
    EXPECT_EQ(::lstat(path.c_str(), &record), 0) << path;
    return record.st_blksize;
}

// Rounds up to a whole number of blocks. With a block of 4096: 5000 gives (5000 + 4095) / 4096 ×
// 4096 = 8192, 1 gives 4096, and 0 gives 0.
std::int64_t rounded(std::int64_t size, std::int64_t block) {
    return (size + block - 1) / block * block;
}

// What one search produced, kept for the assertions.
struct Search {
    AnalysisResult result;
    std::vector<std::string> found;
    int processed = 0;
    std::vector<std::string> log;
};

Search search(const std::vector<std::string>& roots, const FileMatchingCriterion& criterion) {
    Search search;
    auto logger = std::make_shared<testing::RecordingLogger>();
    std::vector<URL> urls;
    for (const auto& root : roots) {
        urls.push_back(URL::fileURL(root));
    }
    // The found callback records each matched item's path. The processed callback counts each
    // entry handed to the criterion, matching or not.
    search.result = TreeFileFinderAnalyzer(logger).analyze(
        urls, criterion, [&](const FileSystemItem& item) { search.found.push_back(item.url.path()); },
        [&] { ++search.processed; });
    // Read after `analyze` returns, so it holds every line the search logged.
    search.log = logger->lines();
    return search;
}

// Uses `EXPECT` because it must return a reference. `at` throws for a bad index, so the test fails
// instead of reading past the end.
const FileSystemNode::Folder& folderAt(const std::vector<FileSystemNode>& nodes, std::size_t index) {
    EXPECT_LT(index, nodes.size());
    EXPECT_NE(nodes.at(index).asFolder(), nullptr) << nodes.at(index).url().path();
    return *nodes.at(index).asFolder();
}

TEST(TreeFileFinderAnalyzer, KeepsMatchesAndTheFoldersOnTheWayWithRoundedSizes) {
    TemporaryDirectory dir;
    dir.writeFile("a/hit.log", "x");
    dir.writeFile("a/miss.txt", std::string(10000, 'x'));
    dir.writeFile("a/b/deep.log", std::string(5000, 'x'));
    dir.writeFile("a/c/miss.txt", "x");
    dir.writeFile("top.log", "");
    // Assumes every file of the fixture lies on the same file system, with this block size.
    const std::int64_t block = blockOf(dir / "a/hit.log");

    auto s = search({dir.path()}, *named("*.log"));
    EXPECT_TRUE(s.result.errors.empty());
    EXPECT_TRUE(s.result.isLastResult);
    EXPECT_FALSE(s.result.cancelled);
    ASSERT_EQ(s.result.nodes.size(), 1u);
    const auto& root = folderAt(s.result.nodes, 0);
    EXPECT_EQ(root.url, URL::fileURL(dir.path()));
    // hit.log (1 byte) rounds to one block, deep.log to two, and the empty top.log to 0. The
    // misses add nothing. With a block of 4096, that is 4096 + 8192 = 12288.
    EXPECT_EQ(root.contentSize, block + rounded(5000, block));

    std::set<std::string> items;
    for (const auto& item : s.result.flattenedItems()) {
        items.insert(item.url.path());
    }
    EXPECT_EQ(items, (std::set<std::string>{dir / "a/hit.log", dir / "a/b/deep.log", dir / "top.log"}));
    // The walk's order depends on the directory listing: look the children up by path.
    for (const auto& child : root.children) {
        if (child.url().path() == dir / "a") {
            const auto& a = *child.asFolder();
            EXPECT_EQ(a.contentSize, block + rounded(5000, block)) << "the miss beside the hit adds nothing";
            // "a" keeps hit.log and "b"; "a/c" holds no match and is not kept.
            EXPECT_EQ(a.children.size(), 2u) << "a/c holds no match and vanishes";
        } else {
            EXPECT_TRUE(child.isItem()) << child.url().path();
        }
    }
    EXPECT_EQ(s.found.size(), 3u);
    // Five regular files are handed to the criterion: hit, miss, deep, c/miss and top.
    EXPECT_EQ(s.processed, 5) << "every regular file, matching or not";
    // Exactly one log line, with the criterion's description.
    EXPECT_EQ(s.log, std::vector<std::string>{"debug: Starting filesystem traversal with criteria: " +
                                              named("*.log")->description()})
        << "logged once per search";
}

TEST(TreeFileFinderAnalyzer, ARootWithoutMatchesGivesNothingAndRootsKeepTheirOrder) {
    TemporaryDirectory dir;
    dir.writeFile("quiet/a.txt", "x");
    dir.writeFile("second/b.log", "x");
    const std::string file = dir.writeFile("first.log", "xy");

    // Four roots: a folder without matches gives no node, a matching file is its own root item, a
    // folder with a match is kept, and a missing path becomes an error. The kept nodes keep the
    // roots' order.
    auto s = search({dir / "quiet", file, dir / "second", dir / "missing"}, *named("*.log"));
    ASSERT_EQ(s.result.nodes.size(), 2u);
    ASSERT_TRUE(s.result.nodes[0].isItem()) << "a matching root file is a root node of its own";
    EXPECT_EQ(s.result.nodes[0].asItem()->url.path(), file);
    EXPECT_EQ(s.result.nodes[0].asItem()->metadata.st_size, 2);
    EXPECT_EQ(folderAt(s.result.nodes, 1).url.path(), dir / "second");
    ASSERT_EQ(s.result.errors.size(), 1u) << "the missing root";
    EXPECT_EQ(s.result.errors[0].path, dir / "missing");
    // The missing root's error is the POSIX "no such file" error, under its own path.
    EXPECT_EQ(s.result.errors[0].error, velmor::Error::posix(ENOENT));

    // No roots gives an empty result that is still marked as the last.
    auto none = search({}, *named("*.log"));
    EXPECT_TRUE(none.result.nodes.empty() && none.result.errors.empty());
    EXPECT_TRUE(none.result.isLastResult);
}

TEST(TreeFileFinderAnalyzer, APackageIsJudgedWholeWithTheSumOfItsContents) {
    TemporaryDirectory dir;
    dir.writeFile("apps/Tool.app/one", "x");
    dir.writeFile("apps/Tool.app/Contents/two", "x");
    dir.writeFile("apps/Tool.app/Contents/Inner.bundle/three.app", "x"); // neither judged nor a package
    dir.writeFile("apps/Other.bundle/four", std::string(9000, 'x'));
    dir.writeFile("apps/plain.app", "x"); // a file, not a folder: no package
    const std::int64_t block = blockOf(dir / "apps/Tool.app/one");
    // The package's own block size is read separately, because its size is rounded with it when
    // counted in its parent.
    const std::int64_t packageBlock = blockOf(dir / "apps/Tool.app");

    auto s = search({dir.path()}, *named("*.app"));
    EXPECT_TRUE(s.result.errors.empty());
    ASSERT_EQ(s.result.nodes.size(), 1u);
    // The root's only child is "apps", since nothing else matches.
    const auto& apps = folderAt(folderAt(s.result.nodes, 0).children, 0);
    ASSERT_EQ(apps.children.size(), 2u);
    const FileSystemItem* tool = nullptr;
    for (const auto& child : apps.children) {
        if (child.url().path() == dir / "apps/Tool.app") {
            tool = child.asItem();
        } else {
            EXPECT_EQ(child.url().path(), dir / "apps/plain.app");
        }
    }
    ASSERT_NE(tool, nullptr);
    // Three one-byte files, each rounded to a block, give the package a size of 3 × block. Nothing
    // inside it is reported on its own.
    EXPECT_EQ(tool->metadata.st_size, 3 * block);
    // The package item keeps its folder's mode.
    EXPECT_TRUE(S_ISDIR(tool->metadata.st_mode));
    // With both blocks 4096: 12288 for the package plus 4096 for plain.app gives 16384.
    EXPECT_EQ(apps.contentSize, rounded(3 * block, packageBlock) + block)
        << "the other package does not match and does not count";
    // Counted: Tool.app, Other.bundle and plain.app. No file inside either package is handed to
    // the criterion.
    EXPECT_EQ(s.processed, 3) << "two packages and the file beside them";
}

TEST(TreeFileFinderAnalyzer, ANameSearchLeavesTheAccessTimesItFinds) {
    TemporaryDirectory dir;
    dir.writeFile("top/Old.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("top/plain/sub/file", "x");
    // Sets the tree's times far back, so any read of an entry would show in its access time.
    const auto paths = velmor::testing::ageTree(dir / "top");
    const auto before = velmor::testing::accessTimes(paths);

    // Run twice, so the second round sees whatever the first left behind.
    for (int round = 0; round < 2; ++round) {
        auto s = search({dir / "top"}, *named("*"));
        EXPECT_TRUE(s.result.errors.empty());
        std::sort(s.found.begin(), s.found.end());
        // "*" matches everything, yet only the package and the plain file are found. Folders are
        // not items, and Info.plist inside the package is not judged.
        EXPECT_EQ(s.found, (std::vector<std::string>{dir / "top/Old.app", dir / "top/plain/sub/file"}))
            << "round " << round;
        for (const auto& item : s.result.flattenedItems()) {
            // Each record was taken before anything read the entry.
            EXPECT_EQ(item.metadata.st_atimespec.tv_sec, velmor::testing::longAgo) << item.url.path();
        }
        EXPECT_EQ(velmor::testing::accessTimes(paths), before) << "round " << round;
    }
}

TEST(TreeFileFinderAnalyzer, APackageDeeperThanAnyPathCallReachesIsStillOnePackage) {
    TemporaryDirectory dir;
    // Built through descriptors: the package's path is longer than the path calls take.
    const std::string name(200, 'n');
    std::string deepPath = dir / "deep";
    // Each level is opened by its short name, relative to the one above, so no call ever takes the
    // full path.
    int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::mkdirat(folder, "deep", 0755), 0);
    for (int level = 0; level <= 25; ++level) {
        const std::string next = level == 0 ? "deep" : name;
        int below = ::openat(folder, next.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = below;
        ASSERT_GE(folder, 0);
        // Each level makes the next; the last level makes the package instead.
        ASSERT_EQ(::mkdirat(folder, level == 25 ? "Deep.app" : name.c_str(), 0755), 0);
        if (level > 0) {
            deepPath += "/" + name;
        }
    }
    ASSERT_GT(deepPath.size(), 4096u);
    // The package holds one empty file whose name also matches "*.app".
    int package = ::openat(folder, "Deep.app", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(::openat(package, "inside.app", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ::close(package);
    ::close(folder);

    // The package is told from its name and the walk's record alone, whatever its depth.
    velmor::Stat folderRecord{};
    // Only the mode is set: whether this is a package is decided without any call on the long
    // path.
    folderRecord.st_mode = S_IFDIR | 0755;
    EXPECT_TRUE(BundleHandler::isPackage(velmor::URL::fileURL(deepPath + "/Deep.app"), folderRecord));

    // The walk either finds the package as one item or reports it with its error; its contents
    // are never judged on their own, and nothing there is dropped silently.
    auto s = search({dir / "deep"}, *named("*.app"));
    const std::string packagePath = deepPath + "/Deep.app";
    // Anything found must be the package itself, never the file inside it.
    for (const auto& found : s.found) {
        EXPECT_EQ(found, packagePath) << "the package's contents are not judged on their own";
    }
    if (s.found.empty()) {
        bool reported = false;
        for (const auto& error : s.result.errors) {
            // An error on the package, or on any folder above it, counts as reporting it.
            reported = reported || error.path == packagePath || packagePath.starts_with(error.path + "/");
        }
        EXPECT_TRUE(reported) << "an entry beyond the longest path is reported with its error";
    }
    EXPECT_FALSE(velmor::FileRemover().removeItem(dir / "deep")); // beyond what the fixture's cleanup reaches
}

TEST(TreeFileFinderAnalyzer, AMatchedItemCarriesItsBirthTime) {
    TemporaryDirectory dir;
    std::string file = dir.writeFile("found.log", "x");
    dir.writeFile("other.txt", "x");
    auto now = velmor::Stat::lstatPath(file);
    // A zero birth time means the file system does not keep one.
    if (now->st_birthtimespec == velmor::Timespec{}) {
        GTEST_SKIP() << "the file system under /tmp records no birth time";
    }
    std::vector<FileSystemItem> items;
    TreeFileFinderAnalyzer(std::make_shared<testing::RecordingLogger>())
        .analyze(
            {URL::fileURL(dir.path())}, *named("*.log"),
            [&](const FileSystemItem& item) { items.push_back(item); }, [] {});
    ASSERT_EQ(items.size(), 1u);
    // The item's record carries the birth time and inode of a fresh `lstat`.
    EXPECT_EQ(items[0].metadata.st_birthtimespec, now->st_birthtimespec);
    EXPECT_EQ(items[0].metadata.st_ino, now->st_ino);
}

TEST(TreeFileFinderAnalyzer, APackageGivenAsRootIsARootItem) {
    TemporaryDirectory dir;
    dir.writeFile("Tool.app/a", "x");
    dir.writeFile("Tool.app/b", "x");
    const std::int64_t block = blockOf(dir / "Tool.app/a");
    // Each file rounds to one block, so neither alone exceeds `block`. The package's 2 × block
    // does, so the package is matched as a root item.
    auto s = search({dir / "Tool.app"}, *StatCriterionFactory::sizeGreaterThan(block));
    ASSERT_EQ(s.result.nodes.size(), 1u);
    ASSERT_TRUE(s.result.nodes[0].isItem());
    EXPECT_EQ(s.result.nodes[0].asItem()->metadata.st_size, 2 * block);
}

// All three links end in ".log": one points to a file, one to a folder, one to nothing. None is
// reported or counted, and none is an error.
TEST(TreeFileFinderAnalyzer, SymbolicLinksAreNotReported) {
    TemporaryDirectory dir;
    dir.writeFile("real/target.log", "x");
    dir.makeDirectory("links");
    ASSERT_EQ(::symlink((dir / "real/target.log").c_str(), (dir / "links/link.log").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "links/folder.log").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "links/broken.log").c_str()), 0);
    auto s = search({dir / "links"}, *named("*.log"));
    EXPECT_TRUE(s.result.nodes.empty());
    EXPECT_TRUE(s.result.errors.empty());
    EXPECT_EQ(s.processed, 0);
}

TEST(TreeFileFinderAnalyzer, AnUnreadableDirectoryIsOneErrorWithItsPath) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to walk as another user";
    }
    // Forked from a process where no earlier test started threads.
    if (!velmor::testing::continuesInFreshProcess()) {
        return;
    }
    TemporaryDirectory dir;
    dir.writeFile("open/hit.log", "x");
    dir.writeFile("closed/hidden.log", "x");
    dir.writeFile("Locked.app/inside", "x");
    // The fixture's root must be enterable by the unprivileged user.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Mode 0 on a plain folder and on a package, so each is unreadable to that user.
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod((dir / "Locked.app").c_str(), 0), 0);
    const OrMatchingCriterion criterion({named("*.log"), named("*.app")});

    // Root reads everything: the walk runs as an ordinary user in a child process, which reports
    // the first expectation that failed by its exit code.
    int outcome = velmor::testing::runAsUnprivilegedUser([&] {
        auto s = search({dir.path()}, criterion);
        std::set<std::string> errorPaths;
        for (const auto& error : s.result.errors) {
            // Exit code 1: an error other than "permission denied".
            if (error.error != velmor::Error::posix(EACCES)) {
                return 1;
            }
            errorPaths.insert(error.path);
        }
        // Exit code 2: the errors are not exactly those two paths, or one is repeated.
        if (errorPaths != std::set<std::string>{dir / "closed", dir / "Locked.app"} ||
            s.result.errors.size() != 2) {
            return 2;
        }
        std::set<std::string> items;
        std::int64_t lockedSize = -1;
        for (const auto& item : s.result.flattenedItems()) {
            items.insert(item.url.path());
            if (item.url.path() == dir / "Locked.app") {
                lockedSize = item.metadata.st_size;
            }
        }
        // Exit code 3: hidden.log must not be reached, while the unreadable package is still
        // reported as an item.
        if (items != std::set<std::string>{dir / "open/hit.log", dir / "Locked.app"}) {
            return 3;
        }
        return lockedSize == 0 ? 0 : 4; // an unreadable package is judged with nothing counted
    });
    EXPECT_EQ(outcome, 0);
}

TEST(TreeFileFinderAnalyzer, SizesOfSparseFilesNearTheLargestCountStopThereAndNeverTurnNegative) {
    if (!velmor::testing::continuesInFreshProcess()) {
        return;
    }
    TemporaryDirectory dir;
    // Run in a child, so the tmpfs mount stays private to it.
    const int code = velmor::testing::runInChildProcess([&] {
        // A tmpfs takes files of nearly 2^63 bytes that occupy nothing.
        constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t quarter = std::int64_t{1} << 62;
        if (auto failure = velmor::testing::mountPrivateTmpfs(dir.path()); !failure.empty()) {
            std::fprintf(stderr, "no private tmpfs: %s\n", failure.c_str());
            // 125 tells the parent to skip rather than fail.
            return 125;
        }
        // 2^62 is a quarter of the range, so two of them (2^63) pass the largest count. `largest −
        // 100` rounds up past it. Every such total is expected to stop at `largest`.
        const std::pair<const char*, std::int64_t> files[] = {
            {"a.img", largest - 100}, // rounding up to whole blocks passes the largest count
            {"deeper/b.img", quarter}, {"deeper/c.img", quarter}, // so does their folder's sum
            {"Huge.app/one", quarter}, {"Huge.app/two", quarter}, // and the package's
        };
        for (const auto& [name, size] : files) {
            const std::string path = dir.writeFile(name, "");
            // Grows the empty file to `size` without writing data.
            if (::truncate(path.c_str(), size) != 0) {
                std::fprintf(stderr, "truncate %s: %s\n", path.c_str(), std::strerror(errno));
                return 1;
            }
        }
        auto s = search({dir.path()}, OrMatchingCriterion({named("*.img"), named("*.app")}));
        if (!s.result.errors.empty() || s.result.nodes.size() != 1 || !s.result.nodes[0].asFolder()) {
            return 2;
        }
        const auto& root = *s.result.nodes[0].asFolder();
        // The root sums a.img, "deeper" and Huge.app, each already at `largest`, and must stay
        // there.
        if (root.contentSize != largest) {
            return 3;
        }
        int seen = 0;
        for (const auto& child : root.children) {
            const std::string name = child.url().lastPathComponent();
            if (name == "deeper") {
                seen += child.asFolder() && child.asFolder()->contentSize == largest ? 1 : 0;
            } else if (name == "a.img") {
                seen += roundedSize(child.asItem()->metadata) == largest ? 1 : 0;
            } else if (name == "Huge.app") {
                seen += child.asItem()->metadata.st_size == largest ? 1 : 0;
            }
        }
        // Exit code 4 unless all three children are at the largest count.
        return seen == 3 ? 0 : 4;
    });
    if (code == 125) {
        GTEST_SKIP() << "could not mount a tmpfs of its own (the reason is printed above)";
    }
    EXPECT_EQ(code, 0) << "1: no sparse file, 2: errors or no root folder, 3: the root's sum, 4: the "
                          "file's, the folder's or the package's size is not the largest count";
}

TEST(TreeFileFinderAnalyzer, ACancelledSearchKeepsTheRootsFinishedBeforeIt) {
    TemporaryDirectory dir;
    dir.writeFile("first/a.log", "x");
    dir.writeFile("second/b.log", "x");
    dir.writeFile("second/c.log", "x");
    dir.writeFile("third/d.log", "x");
    auto criterion = named("*.log");
    std::vector<URL> roots = {URL::fileURL(dir / "first"), URL::fileURL(dir / "second"),
                              URL::fileURL(dir / "third")};

    // The task's body calls `search.cancel()`. It waits until `search` holds the task, which
    // happens before the count-down.
    std::latch ready(1);
    velmor::Task<AnalysisResult> search;
    std::vector<std::string> found;
    search = velmor::Task<AnalysisResult>::start([&] {
        ready.wait();
        return TreeFileFinderAnalyzer(nullptr).analyze(
            roots, *criterion,
            [&](const FileSystemItem& item) {
                found.push_back(item.url.path());
                // Cancels on the first item found under "second".
                if (item.url.path().starts_with(dir / "second/")) {
                    search.cancel(); // seen right after this event
                }
            },
            [] {});
    });
    ready.count_down();
    auto result = search.value();
    EXPECT_TRUE(result.cancelled);
    // a.log, plus the one item of "second" that triggered the cancellation.
    EXPECT_EQ(found.size(), 2u) << "the walk stops at the first event after the cancellation";
    ASSERT_EQ(result.nodes.size(), 1u) << "the unfinished second root is dropped, the third never read";
    EXPECT_EQ(result.nodes[0].url().path(), dir / "first");
    EXPECT_TRUE(result.errors.empty());
    EXPECT_TRUE(result.isLastResult);

    // Second case: the cancellation is made before the search starts.
    std::latch cancelled(1);
    auto early = velmor::Task<AnalysisResult>::start([&] {
        cancelled.wait();
        return TreeFileFinderAnalyzer(nullptr).analyze(
            roots, *criterion, [](const FileSystemItem&) { ADD_FAILURE() << "read after cancellation"; },
            [] {});
    });
    // Runs before the count-down lets the body start, so `analyze` begins already cancelled.
    early.cancel();
    cancelled.count_down();
    auto nothing = early.value();
    EXPECT_TRUE(nothing.cancelled);
    // Nothing was read, so no root is kept.
    EXPECT_TRUE(nothing.nodes.empty());
}

// Plays a fixed list of events, for the cases a real walk cannot produce on demand.
class ScriptedIterator : public BaseFilesIterator {
public:
    explicit ScriptedIterator(std::vector<Event> events) : events_(std::move(events)) {}
    // Hands out each event once, in order, then `nullopt` from then on.
    std::optional<Event> next() override {
        if (position_ == events_.size()) {
            return std::nullopt;
        }
        return events_[position_++];
    }

private:
    std::vector<Event> events_;
    std::size_t position_ = 0;
};

// The records of the scripted walks: folders, and files of 700 bytes, on 512-byte blocks.
velmor::Stat scriptedDirectory() {
    velmor::Stat directory;
    directory.st_mode = S_IFDIR | 0755;
    directory.st_blksize = 512;
    return directory;
}
velmor::Stat scriptedFile() {
    velmor::Stat file;
    file.st_mode = S_IFREG | 0644;
    file.st_size = 700;
    file.st_blksize = 512;
    return file;
}

TEST(IteratorAnalysis, RecordsFailuresAndIgnoresTheKindsItDoesNotJudge) {
    TemporaryDirectory dir; // the package test reads the folder's type from disk
    dir.makeDirectory("X.app");
    const std::string r = dir.path();
    const velmor::Stat directory = scriptedDirectory();
    const velmor::Stat file = scriptedFile();
    const auto failure = velmor::Error::posix(EIO);
    // The events, in order: a leave with no enter, then the root entered. Next come a cycle, a dot
    // entry, a file without a record, two links, two failures and a socket. Then a package entered
    // without delete permission, a file inside it, the package reported unreadable, and the root
    // left.
    ScriptedIterator iterator({
        Event::leaveDirectory(r, directory),
        Event::enterDirectory(r, directory, true),
        Event::cycle(r + "/loop"),
        Event::dotFile(r + "/.", directory, true),
        Event::fileWithNoStat(r + "/nostat"),
        Event::symlink(r + "/link", file, true),
        Event::brokenSymlink(r + "/broken", file, true),
        Event::fileError(r + "/bad", failure),
        Event::error(r + "/worse", failure),
        Event::unknownType(r + "/socket", file, true),
        Event::enterDirectory(r + "/X.app", directory, false),
        Event::file(r + "/X.app/f", file, true),
        Event::unreadableDirectory(r + "/X.app", failure),
        Event::leaveDirectory(r, directory),
    });
    // Matches every size, 0 included.
    auto everything = StatCriterionFactory::sizeGreaterThan(-1);
    std::vector<std::string> found;
    int processed = 0;
    FileFinderAnalyzer::FoundItemCallback onFound = [&](const FileSystemItem& item) {
        found.push_back(item.url.path());
    };
    FileFinderAnalyzer::ProcessedItemCallback onProcessed = [&] { ++processed; };
    IteratorAnalysis analysis(iterator, *everything, onFound, onProcessed);
    analysis.run();

    ASSERT_EQ(analysis.errors.size(), 4u);
    // The unmatched leave is recorded with an empty path and its own error domain.
    EXPECT_EQ(analysis.errors[0].path, "");
    EXPECT_EQ(analysis.errors[0].error, UnexpectedDirectoryLeave().toError());
    EXPECT_EQ(analysis.errors[0].error.domain(), "SweepKit.TreeFileFinderAnalyzer.UnexpectedDirectoryLeave");
    EXPECT_EQ(analysis.errors[1].path, r + "/bad");
    EXPECT_EQ(analysis.errors[2].path, r + "/worse");
    EXPECT_EQ(analysis.errors[3].path, r + "/X.app");
    EXPECT_EQ(analysis.errors[3].error, failure);
    // Only the socket and the package are judged. The file inside the package is not reported on
    // its own.
    EXPECT_EQ(found, (std::vector<std::string>{r + "/socket", r + "/X.app"}));
    EXPECT_EQ(processed, 2);
    // After the run, no folder stays open and no package is pending.
    EXPECT_TRUE(analysis.currentFolderNodeStack.empty());
    EXPECT_FALSE(analysis.bundleHandler.currentBundle);

    ASSERT_EQ(analysis.rootNodes.size(), 1u);
    const auto& root = *analysis.rootNodes[0].asFolder();
    // The socket gives 1024, and the unreadable package ends with size 0.
    EXPECT_EQ(root.contentSize, 1024) << "the socket's rounded size; the unreadable package counts 0";
    ASSERT_EQ(root.children.size(), 2u);
    // The package keeps the permission its enter event gave.
    EXPECT_EQ(root.children[1].asItem()->metadata.st_size, 0);
    EXPECT_FALSE(root.children[1].asItem()->hasDeletePermission);
}

TEST(IteratorAnalysis, AWalkGivenUpKeepsWhatItJudgedAndItsError) {
    const std::string r = "/walked";
    const velmor::Stat directory = scriptedDirectory();
    const velmor::Stat file = scriptedFile();
    const auto givenUp = velmor::Error::posix(ENOENT);
    // The walk stops inside r/a/b, the way fts does when a folder is moved from under it.
    ScriptedIterator iterator({
        Event::enterDirectory(r, directory, true),
        Event::file(r + "/top.log", file, true),
        Event::enterDirectory(r + "/a", directory, true),
        Event::enterDirectory(r + "/a/b", directory, true),
        Event::file(r + "/a/b/deep.log", file, true),
        Event::error(r, givenUp),
    });
    auto everything = StatCriterionFactory::sizeGreaterThan(-1);
    FileFinderAnalyzer::FoundItemCallback onFound;
    FileFinderAnalyzer::ProcessedItemCallback onProcessed;
    IteratorAnalysis analysis(iterator, *everything, onFound, onProcessed);
    analysis.run();

    ASSERT_EQ(analysis.errors.size(), 1u);
    EXPECT_EQ(analysis.errors[0].path, r);
    EXPECT_EQ(analysis.errors[0].error, givenUp);
    EXPECT_TRUE(analysis.currentFolderNodeStack.empty());
    // The open folders are closed into one root, keeping what was judged.
    ASSERT_EQ(analysis.rootNodes.size(), 1u);
    const auto& root = *analysis.rootNodes[0].asFolder();
    EXPECT_EQ(analysis.rootNodes[0].url().path(), r);
    // top.log gives 1024, and "a" gives 1024 from deep.log inside "a/b", for a total of 2048.
    EXPECT_EQ(root.contentSize, 2048);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0].url().path(), r + "/top.log");
    const auto& a = *root.children[1].asFolder();
    EXPECT_EQ(a.contentSize, 1024);
    ASSERT_EQ(a.children.size(), 1u);
    // "a/b" keeps deep.log even though it was never left.
    EXPECT_EQ(a.children[0].asFolder()->children.at(0).url().path(), r + "/a/b/deep.log");
}

// A criterion whose engine fails on names containing "fail".
class FailingCriterion : public FileMatchingCriterion {
public:
    bool matches(const FileSystemItem& item) const override {
        if (item.url.path().find("fail") != std::string::npos) {
            // Throws for any path containing "fail", so judging that entry fails.
            throw velmor::ErrorException(velmor::Error("test.matching", -47));
        }
        return true;
    }
    velmor::metadata::PredicatePointer spotlightPredicate() const override {
        throw std::logic_error("unused");
    }
    bool includes(const FileMatchingCriterion&) const override { return false; }
    std::string description() const override { return "FailingCriterion"; }
};

TEST(IteratorAnalysis, ACriterionThatCannotAnswerIsAnErrorForTheEntry) {
    const velmor::Stat directory = scriptedDirectory();
    const velmor::Stat file = scriptedFile();
    FailingCriterion failing;
    // The failure must pass through the negation as an error, not turn into a match.
    NotMatchingCriterion negated(std::make_shared<const FailingCriterion>());
    for (const FileMatchingCriterion* criterion : {static_cast<const FileMatchingCriterion*>(&failing),
                                                   static_cast<const FileMatchingCriterion*>(&negated)}) {
        ScriptedIterator iterator({
            Event::enterDirectory("/r", directory, true),
            Event::file("/r/fail.log", file, true),
            Event::leaveDirectory("/r", directory),
        });
        std::vector<std::string> found;
        FileFinderAnalyzer::FoundItemCallback onFound = [&](const FileSystemItem& item) {
            found.push_back(item.url.path());
        };
        FileFinderAnalyzer::ProcessedItemCallback onProcessed;
        IteratorAnalysis analysis(iterator, *criterion, onFound, onProcessed);
        analysis.run();
        EXPECT_TRUE(found.empty()) << criterion->description();
        // The only file gave an error rather than a match, so "/r" holds no match and no root is
        // kept.
        EXPECT_TRUE(analysis.rootNodes.empty()) << criterion->description();
        ASSERT_EQ(analysis.errors.size(), 1u) << criterion->description();
        EXPECT_EQ(analysis.errors[0].path, "/r/fail.log");
        // The error carries the thrown error and the entry's path.
        EXPECT_EQ(analysis.errors[0].error, velmor::Error("test.matching", -47));
    }
}

// Notes, for every entry judged, whether the entry came with a record read just now.
class CurrentRecordSpy : public FileMatchingCriterion {
public:
    bool matches(const FileSystemItem& item) const override {
        // Writes into the `mutable` map because `matches` is `const`.
        judged[item.url.path()] = CurrentRecordScope::holds(item);
        return true;
    }
    velmor::metadata::PredicatePointer spotlightPredicate() const override {
        throw std::logic_error("unused");
    }
    bool includes(const FileMatchingCriterion&) const override { return false; }
    std::string description() const override { return "CurrentRecordSpy"; }

    mutable std::map<std::string, bool> judged;
};

TEST(IteratorAnalysis, OnlyAnEntryWhoseRecordAPhysicalWalkJustReadIsJudgedAsCurrent) {
    TemporaryDirectory dir;
    const std::string r = dir.path();
    const std::string file = dir.writeFile("f", "x");
    ASSERT_EQ(::mkfifo((r + "/fifo").c_str(), 0600), 0);
    dir.makeDirectory("X.app");
    dir.writeFile("X.app/inside", "x");
    ASSERT_EQ(::symlink("f", (r + "/link").c_str()), 0);
    FileFinderAnalyzer::FoundItemCallback onFound;
    FileFinderAnalyzer::ProcessedItemCallback onProcessed;

    struct Case {
        const char* name;
        std::string root;
        Options options;
        std::map<std::string, bool> judged;
    };
    const Case cases[] = {
        // The package is judged when the walk leaves it, with the record read when it entered.
        {"physical walk", r, Options::physical, {{file, true}, {r + "/fifo", true}, {r + "/X.app", false}}},
        {"walk following links", r, Options::logical,
         {{file, false}, {r + "/fifo", false}, {r + "/X.app", false}, {r + "/link", false}}},
        {"root given as a followed link", r + "/link", Options::physical.union_(Options::commandLineFollow),
         {{r + "/link", false}}},
        {"root given as a file", file, Options::physical, {{file, true}}},
    };
    for (const auto& c : cases) {
        CurrentRecordSpy spy;
        FileSystemIterator iterator(URL::fileURL(c.root), c.options, ::getuid(), {});
        IteratorAnalysis(iterator, spy, onFound, onProcessed).run();
        EXPECT_EQ(spy.judged, c.judged) << c.name;
    }

    CurrentRecordSpy spy;
    // A scripted record was never read from disk, so it is not current.
    ScriptedIterator scripted({Event::file(file, scriptedFile(), true)});
    IteratorAnalysis(scripted, spy, onFound, onProcessed).run();
    EXPECT_EQ(spy.judged, (std::map<std::string, bool>{{file, false}}))
        << "a scripted record may be anything";
    // An item built outside any walk is not current.
    EXPECT_FALSE(CurrentRecordScope::holds(FileSystemItem{URL::fileURL(file), {}, true}));
}

TEST(BundleHandler, FinishesOnlyTheCurrentPackage) {
    BundleHandler handler;
    // With no package open, nothing finishes.
    EXPECT_FALSE(handler.finishBundle(URL::fileURL("/r/X.app"), 5));
    velmor::Stat stat;
    stat.st_size = 64;
    stat.st_ino = 9;
    handler.currentBundle = BundleHandler::BundleInfo{URL::fileURL("/r/X.app"), stat, true};
    // A URL inside the package does not finish it.
    EXPECT_FALSE(handler.finishBundle(URL::fileURL("/r/X.app/Contents"), 5));
    // A trailing slash makes a different URL, so the package does not finish.
    EXPECT_FALSE(handler.finishBundle(URL::fileURL("/r/X.app/"), 5)) << "URLs compare as they were made";
    ASSERT_TRUE(handler.currentBundle);
    // Finishing takes the given size and keeps the rest of the record, such as the inode. It also
    // clears the current package.
    auto finished = handler.finishBundle(URL::fileURL("/r/X.app"), 8192);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->stat.st_size, 8192);
    EXPECT_EQ(finished->stat.st_ino, 9u);
    EXPECT_FALSE(handler.currentBundle);
}

} // namespace
} // namespace sweepkit
