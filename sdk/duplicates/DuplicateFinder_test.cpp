/*
 * Tests the duplicate finder end to end on temporary directories, and its analyser directly on
 * scripted walks. RunRecorder collects a run's partial and final results under a mutex and waits,
 * with a time bound, for the completion. runFinder starts a run on a fresh finder and waits for
 * it; describe turns a result into sorted member lists relative to a root, so walk order does not
 * matter. analyseHere and the analyser tests call analyse on the test thread, with a CountingProbe
 * as progress and no logger. Tests that need root, a mount namespace or a 64 GiB sparse file skip
 * themselves where these cannot be had.
 */
#include "sdk/duplicates/DuplicateFinder.hpp"

#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/InfoPlist.hpp"
#include "platform/testing/PrivateMount.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "platform/testing/ThreadLimit.hpp"
#include "sdk/duplicates/pipeline/GroupingTestSupport.hpp"
#include "sdk/filesystem/FileSystemIterator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sweepkit {
namespace {

using velmor::URL;
using velmor::testing::TemporaryDirectory;

// Every skip is off and there are no patterns. As the cases below show, the first boolean skips
// hidden files and the second skips hidden folders.
const DuplicateFinderSettings allSkipsOff(false, false, false, {});

// What one run handed to its callbacks.
struct FinderRun {
    // Each partial holds the one group that grew, as the analyser sends it.
    std::vector<std::shared_ptr<DuplicateFinderResult>> partials;
    std::shared_ptr<DuplicateFinderResult> final;
    // Counted so that a test can check the completion came exactly once.
    int completions = 0;
    // Attached by wait, so a test can read the unit counts after the run.
    std::shared_ptr<velmor::Progress> progress;
};

// Collects a run's callbacks and waits for its completion.
class RunRecorder {
public:
    DuplicateFinderResultHandler progressHandler() {
        // The callbacks capture this, so the recorder must outlive every call the run makes. The
        // mutex is there because the finder's queue thread calls them while the test thread may be
        // reading.
        return [this](std::shared_ptr<DuplicateFinderResult> partial) {
            std::lock_guard lock(mutex_);
            run_.partials.push_back(std::move(partial));
        };
    }
    DuplicateFinderResultHandler completionHandler() {
        return [this](std::shared_ptr<DuplicateFinderResult> result) {
            std::lock_guard lock(mutex_);
            run_.final = std::move(result);
            ++run_.completions;
            // notify_all wakes wait. The predicate in wait also covers a completion that came
            // before waiting began.
            completed_.notify_all();
        };
    }
    bool isCompleted() {
        std::lock_guard lock(mutex_);
        return run_.completions > 0;
    }
    // Waits for the completion; a run that never completes within `bound` fails the test instead of
    // hanging it.
    FinderRun wait(std::shared_ptr<velmor::Progress> progress,
                   std::chrono::seconds bound = std::chrono::minutes(2)) {
        std::unique_lock lock(mutex_);
        // Thanks to the predicate, an earlier completion counts and a spurious wake-up does not.
        const bool done = completed_.wait_for(lock, bound, [&] { return run_.completions > 0; });
        EXPECT_TRUE(done) << "the run never completed";
        run_.progress = std::move(progress);
        // A copy taken under the lock, so a later callback cannot change what the caller holds.
        return run_;
    }

private:
    std::mutex mutex_;
    std::condition_variable completed_;
    FinderRun run_;
};

// The finder is a local whose destructor runs only after the completion, so this helper never
// makes a run outlive its finder.
FinderRun runFinder(const DuplicateFinderSettings& settings, std::vector<URL> roots) {
    RunRecorder recorder;
    DuplicateFinder finder(settings);
    auto progress =
        finder.findInURLs(std::move(roots), recorder.progressHandler(), recorder.completionHandler());
    return recorder.wait(progress);
}

FinderRun runFinder(const DuplicateFinderSettings& settings, const TemporaryDirectory& root) {
    return runFinder(settings, std::vector{URL::fileURL(root.path())});
}

// Each group of the result as its members' paths below `root`, "a/x b/x", sorted since the walk
// order is the directories' own; the groups sorted.
std::vector<std::string> describe(const std::string& root, const DuplicateFinderResult& result) {
    std::vector<std::string> lines;
    for (const auto& group : result.groups()) {
        std::vector<std::string> members;
        for (const auto& url : group.urls()) {
            // Drops the root and the slash after it: root "/tmp/r" with member "/tmp/r/a/x" gives
            // "a/x".
            members.push_back(url.path().substr(root.size() + 1));
        }
        std::sort(members.begin(), members.end());
        std::string line;
        for (const auto& member : members) {
            // Members are joined by single spaces, with none before the first.
            line += (line.empty() ? "" : " ") + member;
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A run on the calling thread, as the finder makes it, with the process's own ids.
std::shared_ptr<DuplicateFinderResult> analyseHere(const DuplicateFinderSettings& settings,
                                                   const std::string& root) {
    std::vector<std::unique_ptr<BaseFilesIterator>> iterators;
    // Walks physically, without the commandLineFollow option that RootWalk adds, so a root given
    // here is walked without RootWalk's handling. No extra groups are passed beside the user id.
    iterators.push_back(std::make_unique<FileSystemIterator>(URL::fileURL(root),
                                                             Options{Options::physical, Options::crossDevice},
                                                             ::getuid(), std::vector<std::uint32_t>{}));
    std::shared_ptr<DuplicateFinderResult> result;
    // The partials are dropped and no logger is given. analyse calls the completion before it
    // returns, so result is set by the time this helper returns.
    const DuplicateFinderAnalyser analyser{settings, std::make_shared<pipeline::testing::CountingProbe>(),
                                           [](auto) {}, [&](auto final) { result = std::move(final); },
                                           nullptr};
    analyser.analyse(std::move(iterators));
    return result;
}

// Two roots walked in one run share one pipeline, so a copy in each is grouped. "other" has the
// same 13-byte length but different contents, so size alone does not group it.
TEST(DuplicateFinder, FindsCopiesAcrossRootsAndReportsEachGrowingGroup) {
    TemporaryDirectory one;
    TemporaryDirectory two;
    one.writeFile("a/x", "same contents");
    two.writeFile("b/x", "same contents");
    one.writeFile("a/other", "same length!!");
    const FinderRun first = runFinder(allSkipsOff, {URL::fileURL(one.path()), URL::fileURL(two.path())});
    ASSERT_EQ(first.final->duplicatesByHash.size(), 1U);
    EXPECT_EQ(first.final->groups()[0].urls(),
              (std::vector{URL::fileURL(one / "a/x"), URL::fileURL(two / "b/x")}));
    EXPECT_TRUE(first.final->isLastResult);
    EXPECT_FALSE(first.final->cancelled);
    EXPECT_EQ(first.completions, 1);

    // A third copy makes the same group grow. Two partials come, each with that one group under
    // one id, the first with two members and the second with three.
    two.writeFile("x-again", "same contents");
    const FinderRun second = runFinder(allSkipsOff, {URL::fileURL(one.path()), URL::fileURL(two.path())});
    ASSERT_EQ(second.partials.size(), 2U);
    for (const auto& partial : second.partials) {
        EXPECT_EQ(partial->duplicatesByHash.size(), 1U);
        EXPECT_FALSE(partial->isLastResult);
        EXPECT_FALSE(partial->cancelled);
        EXPECT_TRUE(partial->errors.empty());
    }
    const auto& growing = second.partials[0]->duplicatesByHash.begin()->second;
    const auto& grown = second.partials[1]->duplicatesByHash.begin()->second;
    EXPECT_EQ(growing.id, grown.id);
    EXPECT_EQ(growing.items.size(), 2U);
    EXPECT_EQ(grown.items.size(), 3U);
    ASSERT_EQ(second.final->duplicatesByHash.size(), 1U);
    EXPECT_EQ(second.final->duplicatesByHash.begin()->second.items.size(), 3U);

    // One unit of each count per event, whatever its kind.
    EXPECT_GT(second.progress->totalUnitCount(), 0);
    EXPECT_EQ(second.progress->totalUnitCount(), second.progress->completedUnitCount());
}

TEST(DuplicateFinder, GroupsDuplicateFoldersAtTheEnd) {
    TemporaryDirectory root;
    // file + 2 skips "A/" or "B/", so A/x and B/x both hold "x contents", and the y files both
    // hold "y contents".
    for (const char* file : {"A/x", "B/x", "A/y", "B/y"}) {
        root.writeFile(file, std::string(file + 2) + " contents");
    }
    const FinderRun run = runFinder(allSkipsOff, root);
    // The two file groups arrive as partials during the walk. The final result lists only the
    // folder group, which is made at the end.
    EXPECT_EQ(describe(root.path(), *run.final), (std::vector<std::string>{"A B"}));
    EXPECT_EQ(run.partials.size(), 2U);
}

TEST(DuplicateFinder, WithoutRootsCompletesEmpty) {
    // With no roots there are no iterators: the analyser walks nothing and still completes once,
    // uncancelled.
    const FinderRun run = runFinder(allSkipsOff, std::vector<URL>{});
    EXPECT_EQ(run.completions, 1);
    EXPECT_TRUE(run.final->duplicatesByHash.empty());
    EXPECT_TRUE(run.final->isLastResult);
    EXPECT_FALSE(run.final->cancelled);
}

// The run sets itself up on the queue's thread: its walks, the progress's timer thread and the
// pipeline. A failure there, here the timer's thread that cannot start, must reach the completion
// as a failure of the run, as one later in the run does, not leave the caller waiting.
TEST(DuplicateFinder, ARunWhoseSetUpFailsCompletesWithTheFailure) {
    // Outside a child run, the test hands itself to expectChildRunAsRootPasses and returns; the
    // body below runs only in the child run.
    if (!velmor::testing::isChildTestRun()) {
        velmor::testing::expectChildRunAsRootPasses();
        return;
    }
    // The queue gets its thread before the limit (a sanitizer may start threads of its own with
    // the first one) and keeps it, busy until the run is queued behind; after the limit no thread
    // more starts. No other process shares the user id, and the root is a path nobody has, so no
    // file is read whatever happens.
    DuplicateFinder finder(allSkipsOff);
    std::promise<void> started;
    std::promise<void> gate;
    // Keeps the queue's thread busy until the gate opens, so the run queued below waits behind it.
    // The bounded wait keeps a failed assertion from holding the thread forever.
    finder.queue().async([&, opened = gate.get_future().share()] {
        started.set_value();
        opened.wait_for(std::chrono::seconds(20));
    });
    // The queue's thread is known to exist before the limit is set.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    velmor::testing::ThreadLimit limit(0);
    ASSERT_EQ(limit.failure(), "");
    RunRecorder recorder;
    // find itself does not throw, since the queue already has its thread. The set-up failure comes
    // back through the completion instead.
    auto progress = finder.find(URL::fileURL("/nonexistent-velmor-root"), recorder.progressHandler(),
                                recorder.completionHandler());
    gate.set_value();
    // A run set up as usual takes a small part of a second.
    const FinderRun run = recorder.wait(progress, std::chrono::seconds(20));
    ASSERT_EQ(run.completions, 1);
    EXPECT_TRUE(run.final->isLastResult);
    // There is exactly one error, because the walk never began, so the missing root adds none of
    // its own.
    ASSERT_EQ(run.final->errors.size(), 1u);
    EXPECT_EQ(run.final->errors.front().path, "");
    // The failure is a refused thread start, whose description is the EAGAIN text. Its path is
    // empty, since recordRunFailure files it under no entry.
    EXPECT_NE(run.final->errors.front().error.description().find("Resource temporarily unavailable"),
              std::string::npos)
        << run.final->errors.front().error.description();
}

// A run of a finder destroyed before the run starts, cancelled first when `cancel` says so.
FinderRun runAfterTheFinderIsGone(const TemporaryDirectory& root, bool cancel) {
    RunRecorder recorder;
    std::promise<void> gate;
    std::shared_ptr<velmor::Progress> progress;
    {
        // The finder lives only in this block. Its queue is held by the gate, so find queues the
        // run and the finder is destroyed before the run starts; the run still completes once the
        // gate opens, using the copies it captured.
        DuplicateFinder finder(allSkipsOff);
        finder.queue().async([opened = gate.get_future().share()] { opened.wait(); });
        progress =
            finder.find(URL::fileURL(root.path()), recorder.progressHandler(), recorder.completionHandler());
        if (cancel) {
            // Cancelled before the run starts: the walk checks the cancel before reading each
            // event, so it reads none.
            progress->cancel();
        }
    }
    gate.set_value();
    return recorder.wait(progress);
}

TEST(DuplicateFinder, ARunOutlivesItsFinderAndACancelBeforeItStartsFindsAndCountsNothing) {
    TemporaryDirectory root;
    // Two 4-byte copies lie directly in the root.
    root.writeFile("a", "copy");
    root.writeFile("b", "copy");

    const FinderRun completed = runAfterTheFinderIsGone(root, false);
    EXPECT_EQ(completed.completions, 1);
    EXPECT_FALSE(completed.final->cancelled);
    EXPECT_EQ(describe(root.path(), *completed.final), (std::vector<std::string>{"a b"}));

    const FinderRun cancelled = runAfterTheFinderIsGone(root, true);
    EXPECT_EQ(cancelled.completions, 1);
    EXPECT_TRUE(cancelled.final->cancelled);
    EXPECT_TRUE(cancelled.final->isLastResult);
    EXPECT_TRUE(cancelled.final->duplicatesByHash.empty());
    EXPECT_TRUE(cancelled.partials.empty());
    // A total of zero units shows that not even the root's own event was read.
    EXPECT_EQ(cancelled.progress->totalUnitCount(), 0);
}

// The tree holds hidden copies, a copy in a hidden folder, a copy in a folder named by a pattern,
// and two bundles with one identifier and version in folders of their own. It also holds a loose
// copy of the bundles' payload.
TEST(DuplicateFinder, SettingsDecideWhatIsWalkedAndBundlesAreNeverEntered) {
    TemporaryDirectory root;
    root.writeFile(".hidden-a", "hidden copy");
    root.writeFile(".hidden-b", "hidden copy");
    root.writeFile(".folder/inner", "inner copy");
    root.writeFile("visible/inner", "inner copy");
    root.writeFile("skipme/deep", "deep copy");
    root.writeFile("visible/deep", "deep copy");
    for (const char* bundle : {"One/X.app", "Two/X.app"}) {
        root.writeFile(
            std::string(bundle) + "/Contents/Info.plist",
            velmor::testing::infoPlistText("<key>CFBundleIdentifier</key><string>com.example.x</string>"
                                           "<key>CFBundleVersion</key><string>7</string>"));
        // The payloads lie inside bundles, which are never entered, so loose/payload is grouped
        // with nothing in any case.
        root.writeFile(std::string(bundle) + "/Contents/payload", "bundle payload");
    }
    root.writeFile("loose/payload", "bundle payload");
    // One and Two hold nothing but their bundles: one identity must not make them match as folders.

    struct Case {
        const char* name;
        DuplicateFinderSettings settings;
        std::vector<std::string> expected;
    };
    // Skipping hidden files drops the .hidden pair but still groups .folder/inner. Skipping hidden
    // folders leaves visible/inner without a copy. The pattern drops skipme, so visible/deep has
    // no copy either.
    const Case cases[] = {
        {"all skips off",
         allSkipsOff,
         {".folder/inner visible/inner", ".hidden-a .hidden-b", "One/X.app Two/X.app",
          "skipme/deep visible/deep"}},
        {"hidden files skipped",
         DuplicateFinderSettings(true, false, false, {}),
         {".folder/inner visible/inner", "One/X.app Two/X.app", "skipme/deep visible/deep"}},
        {"hidden folders skipped",
         DuplicateFinderSettings(false, true, false, {}),
         {".hidden-a .hidden-b", "One/X.app Two/X.app", "skipme/deep visible/deep"}},
        {"a pattern skipped",
         DuplicateFinderSettings(false, false, false, {"skipme"}),
         {".folder/inner visible/inner", ".hidden-a .hidden-b", "One/X.app Two/X.app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FinderRun run = runFinder(c.settings, root);
        EXPECT_EQ(describe(root.path(), *run.final), c.expected);
        // No case should record an error, so each one is reported as a failure of its own.
        for (const auto& error : run.final->errors) {
            ADD_FAILURE() << error.path << ": " << error.error.description();
        }
        for (const auto& partial : run.partials) {
            // No member may lie inside X.app; one that did would show that a bundle was entered.
            for (const auto& item : partial->duplicatesByHash.begin()->second.items) {
                EXPECT_EQ(item.path.find("X.app/"), std::string::npos) << "entered " << item.path;
            }
        }
    }
}

TEST(DuplicateFinder, EverySpellingOfARootFindsTheSameGroupsWithHiddenFoldersSkipped) {
    TemporaryDirectory root;
    // makeDirectory returns the created folder's full path, which describe below strips from each
    // member.
    const std::string t = root.makeDirectory("t");
    root.writeFile("t/one/copy", "copy");
    root.writeFile("t/two/copy", "copy");
    root.writeFile("t/one/unique", "unique");
    // With hidden folders not skipped, this would make a three-member group. Standardising the
    // root keeps the spellings "." and "./" from being taken for a hidden name and skipped.
    root.writeFile("t/.hidden/copy", "copy");
    // t/sub is empty; it exists only so that "t/sub/.." names a real folder.
    root.makeDirectory("t/sub");

    // A relative spelling is taken against the working directory when its URL is made; the
    // directory is restored at once, before anything else runs.
    auto relativeToT = [&](const char* spelling) {
        const auto before = std::filesystem::current_path();
        std::filesystem::current_path(t);
        URL url = URL::fileURL(spelling);
        std::filesystem::current_path(before);
        return url;
    };
    // Every spelling names t. standardisedRoot turns each one into t's path, so describe(t, ...)
    // strips the same prefix from every result.
    const std::pair<const char*, URL> spellings[] = {
        {".", relativeToT(".")},
        {"./", relativeToT("./")},
        {"t/.", URL::fileURL(root / "t/.")},
        {"t/./", URL::fileURL(root / "t/./")},
        {"t/sub/..", URL::fileURL(root / "t/sub/..")},
        {"t/sub/../.", URL::fileURL(root / "t/sub/../.")},
    };
    for (const auto& [spelling, url] : spellings) {
        SCOPED_TRACE(spelling);
        const FinderRun run = runFinder(DuplicateFinderSettings(false, true, false, {}), std::vector{url});
        // one/unique has no copy, and the copy under .hidden is skipped.
        EXPECT_EQ(describe(t, *run.final), (std::vector<std::string>{"one/copy two/copy"}));
        EXPECT_TRUE(run.final->errors.empty());
    }
}

TEST(DuplicateFinder, ARootIsWhatTheCallerNames) {
    TemporaryDirectory root;
    const std::string real = root.makeDirectory("real");
    root.writeFile("real/one/copy", "copy");
    root.writeFile("real/two/copy", "copy");
    root.writeFile("real/one/unique", "unique");
    // link is a symbolic link to real.
    std::filesystem::create_directory_symlink(real, root / "link");
    // Links below a root that is itself a link are still not followed.
    std::filesystem::create_directory_symlink(root / "real/one", root / "real/three");
    root.writeFile("file", "x");
    // dangling leads to a path that does not exist, and loop leads to itself.
    std::filesystem::create_symlink(root / "missing", root / "dangling");
    std::filesystem::create_symlink(root / "loop", root / "loop");

    // Every spelling of the link walks real as if it were link, so the paths stay under link. The
    // three link inside is not followed, so one/copy is not met a second time.
    for (const char* spelling : {"link", "link/", "link/.", "link/./"}) {
        SCOPED_TRACE(spelling);
        const FinderRun run = runFinder(allSkipsOff, std::vector{URL::fileURL(root / spelling)});
        EXPECT_EQ(describe(root / "link", *run.final), (std::vector<std::string>{"one/copy two/copy"}));
        EXPECT_TRUE(run.final->errors.empty());
    }

    struct Unwalkable {
        const char* spelling;
        const char* named;
        int code;
    };
    // Each root that cannot be walked gives one error, under the name left after standardising:
    // "dangling/." becomes "dangling". The code is that of the failure met in following the name,
    // such as ELOOP for the link to itself.
    const Unwalkable unwalkable[] = {
        {"dangling", "dangling", ENOENT}, {"dangling/.", "dangling", ENOENT}, {"loop", "loop", ELOOP},
        {"missing", "missing", ENOENT},   {"file/x", "file/x", ENOTDIR},
    };
    for (const auto& [spelling, named, code] : unwalkable) {
        SCOPED_TRACE(spelling);
        const FinderRun run = runFinder(allSkipsOff, std::vector{URL::fileURL(root / spelling)});
        EXPECT_TRUE(run.final->duplicatesByHash.empty());
        ASSERT_EQ(run.final->errors.size(), 1u);
        EXPECT_EQ(run.final->errors[0].path, root / named);
        EXPECT_EQ(run.final->errors[0].error.code(), code) << run.final->errors[0].error.description();
    }
}

// Neither link is followed, so the copy outside the root and the link to a are not grouped with a.
TEST(DuplicateFinder, LinksAreNotFollowed) {
    TemporaryDirectory root;
    TemporaryDirectory outside;
    root.writeFile("a", "linked copy");
    outside.writeFile("folder/b", "linked copy");
    std::filesystem::create_directory_symlink(outside / "folder", root / "folder-link");
    std::filesystem::create_symlink(root / "a", root / "file-link");
    const FinderRun run = runFinder(allSkipsOff, root);
    EXPECT_TRUE(run.final->duplicatesByHash.empty());
    EXPECT_TRUE(run.final->errors.empty());
}

TEST(DuplicateFinder, AnUnreadableFolderIsOneErrorAndItsSiblingsAreWalked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop privileges so that a folder is unreadable";
    }
    TemporaryDirectory root;
    root.writeFile("ok/a", "sibling copy");
    root.writeFile("ok/b", "sibling copy");
    // The locked copy would make a three-member group if it could be read.
    root.writeFile("locked/c", "sibling copy");
    ::chmod(root.path().c_str(), 0755);
    ::chmod((root / "ok").c_str(), 0755);
    ::chmod((root / "ok/a").c_str(), 0644);
    ::chmod((root / "ok/b").c_str(), 0644);
    ::chmod((root / "locked").c_str(), 0);
    // The walk runs through runUnprivileged, so that mode 0 on locked bars it. The result is
    // turned into text inside, and the optional handed back must hold it.
    const auto text = pipeline::testing::runUnprivileged([&] {
        const auto result = analyseHere(allSkipsOff, root.path());
        std::string text;
        for (const auto& error : result->errors) {
            text += "error " + error.path.substr(root.path().size() + 1) + "\n";
        }
        for (const auto& line : describe(root.path(), *result)) {
            text += "group " + line + "\n";
        }
        return text;
    });
    ASSERT_TRUE(text);
    // Errors come first, then groups: one error for locked, whose c is never listed, and the group
    // of ok/a with ok/b.
    EXPECT_EQ(*text, "error locked\ngroup ok/a ok/b\n");
}

TEST(DuplicateFinder, AFileSystemMountedBelowARootIsNotEntered) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a file system below the root";
    }
    TemporaryDirectory root;
    root.writeFile("a", "mounted copy");
    root.makeDirectory("mounted");
    // The mount lives in a namespace of the child's own, and goes with it.
    const int cannotMount = 77;
    const pid_t child = ::fork();
    if (child == 0) {
        if (!velmor::testing::mountPrivateTmpfs(root / "mounted").empty()) {
            ::_exit(cannotMount);
        }
        // b is written after the mount, so it lies on the mounted file system. The child exits 0
        // only when there is neither a group nor an error.
        root.writeFile("mounted/b", "mounted copy");
        const auto result = analyseHere(allSkipsOff, root.path());
        ::_exit(result->duplicatesByHash.empty() && result->errors.empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The parent skips only when the child reported that it could not mount.
    if (WEXITSTATUS(status) == cannotMount) {
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace of its own here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the mounted copy was walked, or the walk failed";
}

TEST(DuplicateFinder, ACancelEndsALargeDigestPromptly) {
    TemporaryDirectory root;
    // Sparse files, equal in their leading bytes and different in the last: only a whole-file
    // digest tells them apart, and it would read for minutes.
    constexpr off_t size = off_t{64} << 30;
    for (const char* name : {"big-a", "big-b"}) {
        const std::string path = root.writeFile(name);
        // truncate extends an empty file to the size without writing data, where the file system
        // allows sparse files.
        if (::truncate(path.c_str(), size) != 0) {
            GTEST_SKIP() << "cannot make a sparse file of 64 GiB here: " << std::strerror(errno);
        }
    }
    {
        const int descriptor = ::open((root / "big-b").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(descriptor, 0);
        // Only the last byte of big-b differs, so the leading 4000 bytes agree and only the
        // whole-file digest could tell the two apart.
        ASSERT_EQ(::pwrite(descriptor, "x", 1, size - 1), 1);
        ::close(descriptor);
    }
    RunRecorder recorder;
    DuplicateFinder finder(allSkipsOff);
    auto progress =
        finder.find(URL::fileURL(root.path()), recorder.progressHandler(), recorder.completionHandler());
    // Digesting starts with the second file; wait until the walk is there, then cancel.
    while (progress->totalUnitCount() < 3 && !recorder.isCompleted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    progress->cancel();
    const FinderRun run = recorder.wait(progress);
    EXPECT_TRUE(run.final->cancelled);
    // The digest asks the progress as it reads, so the run ends with neither error nor group
    // instead of reading 64 GiB.
    EXPECT_TRUE(run.final->errors.empty());
    EXPECT_TRUE(run.final->duplicatesByHash.empty());
}

// Hands out a fixed list of events.
class ScriptedIterator : public BaseFilesIterator {
public:
    // closed, when given, is set by the destructor, so a test can see when the analyser lets the
    // iterator go.
    explicit ScriptedIterator(std::vector<Event> events, bool* closed = nullptr)
        : events_(std::move(events)), closed_(closed) {}
    ~ScriptedIterator() override {
        if (closed_ != nullptr) {
            *closed_ = true;
        }
    }
    std::optional<Event> next() override {
        // Each call hands out the next event in order, and nothing after the last.
        if (next_ == events_.size()) {
            return std::nullopt;
        }
        return events_[next_++];
    }

private:
    std::vector<Event> events_;
    std::size_t next_ = 0;
    bool* closed_;
};

// A file removed after it was listed fails as root too.
TEST(DuplicateFinderAnalyser, RecordsEachFailureOnceUnderTheFileThatFailed) {
    TemporaryDirectory root;
    // Writes a ten-byte file, lists it, then removes it, so the event names a file that no longer
    // exists.
    auto goneFile = [&](const std::string& name) {
        const Event event = pipeline::testing::listedFile(root.writeFile(name, "ten bytes!"));
        ::unlink(event.path().c_str());
        return event;
    };
    const Event present = pipeline::testing::listedFile(root.writeFile("present", "ten bytes!"));
    // An error under a path outside the root, so its entry can be told from the files' ones.
    const Event walkError = Event::error("/walked", velmor::Error::posix(EIO));
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> errorPaths;
    };
    const Case cases[] = {
        // The held file fails when the second one of its size arrives.
        {"the held file fails", {goneFile("gone"), present, walkError}, {root / "gone", "/walked"}},
        // The held one is tried when the second fails, though no file of their size follows.
        {"both files of one size fail",
         {goneFile("gone1"), goneFile("gone2"), walkError},
         {root / "gone2", root / "gone1", "/walked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<BaseFilesIterator>> iterators;
        // Each case runs on a fresh analyser, so no group is carried from one case to the next.
        iterators.push_back(std::make_unique<ScriptedIterator>(c.events));
        std::shared_ptr<DuplicateFinderResult> result;
        const DuplicateFinderAnalyser analyser{
            allSkipsOff, std::make_shared<pipeline::testing::CountingProbe>(), [](auto) {},
            [&](auto final) { result = std::move(final); }, nullptr};
        analyser.analyse(std::move(iterators));
        std::vector<std::string> paths;
        for (const auto& error : result->errors) {
            paths.push_back(error.path);
        }
        // The order matters: the second case expects gone2 before gone1, in the order the answers
        // give them, and the walk error last.
        EXPECT_EQ(paths, c.errorPaths);
        // No file can be read, so nothing is grouped.
        EXPECT_TRUE(result->duplicatesByHash.empty());
    }
}

// A walk of many folders of files of few sizes: copies, files equal in their leading bytes only,
// files gone since they were listed, and in each folder a file alone of its size.
struct ManyFilesWalk {
    std::vector<Event> events;
    std::vector<std::string> folders;
    std::vector<std::string> aloneOfTheirSize;

    explicit ManyFilesWalk(const TemporaryDirectory& root) {
        // A fixed seed and a linear congruential step make the same walk on every run; the high
        // bits of the state are used.
        std::uint64_t state = 12345;
        auto random = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return state >> 33;
        };
        std::vector<std::string> made;
        std::vector<std::string> gone;
        for (int folder = 0; folder < 30; ++folder) {
            const std::string name = "d" + std::to_string(folder);
            folders.push_back(root.makeDirectory(name));
            for (int file = 0; file < 40; ++file) {
                std::string contents;
                // One file in five copies an earlier file's contents. One in five is 4000 equal
                // bytes followed by 500 to 502 bytes of one letter, so leading-bytes digests agree
                // where whole-file ones may not. The rest are 1 to 40 bytes of one of four
                // letters, so sizes repeat often.
                const auto kind = random() % 5;
                if (kind == 0 && !made.empty()) {
                    contents = made[random() % made.size()];
                } else if (kind == 1) {
                    contents = std::string(4000, 'p') +
                               std::string(500 + random() % 3, static_cast<char>('a' + random() % 3));
                } else {
                    contents = std::string(1 + random() % 40, static_cast<char>('a' + random() % 4));
                }
                made.push_back(contents);
                const std::string path = root.writeFile(name + "/f" + std::to_string(file), contents);
                // About one file in 23 is removed once the walk below has listed it.
                if (random() % 23 == 0) {
                    gone.push_back(path);
                }
            }
            // Each folder's alone file is 100000 bytes plus the folder number, a size no other
            // file has, so it should never be opened.
            aloneOfTheirSize.push_back(
                root.writeFile(name + "/alone", std::string(100000 + static_cast<std::size_t>(folder), 'z')));
        }
        FileSystemIterator walk(URL::fileURL(root.path()), Options{Options::physical, Options::crossDevice},
                                ::getuid(), {});
        while (auto event = walk.next()) {
            events.push_back(std::move(*event));
        }
        // Removing these only after listing makes the pipeline meet files that fail to open.
        for (const std::string& path : gone) {
            ::unlink(path.c_str());
        }
    }
};

// How often each file below the watched folders was opened while it lives. Closes are watched
// too, so that two opens of one file in a row are not merged into one event.
class OpenedFiles {
public:
    explicit OpenedFiles(const std::vector<std::string>& folders)
        : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const std::string& folder : folders) {
            // Maps each watch descriptor to its folder, so an event's name can be turned back into
            // a full path.
            folders_[::inotify_add_watch(descriptor_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE)] = folder;
        }
    }
    ~OpenedFiles() { ::close(descriptor_); }

    std::map<std::string, int> take() {
        std::map<std::string, int> opened;
        alignas(inotify_event) char buffer[64 * 1024];
        // read returns -1 on the nonblocking descriptor once every queued event has been taken,
        // which ends the loop.
        for (ssize_t count; (count = ::read(descriptor_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Only opens that carry a name count, which are those of entries inside a watched
                // folder.
                if (event->len > 0 && (event->mask & IN_OPEN) != 0) {
                    ++opened[folders_[event->wd] + "/" + event->name];
                }
                // Each record is the fixed header followed by len bytes of name, padding included.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opened;
    }

private:
    int descriptor_;
    std::map<int, std::string> folders_;
};

// What a run answered, in order: each group as it grew, and each failure's path.
struct Answers {
    std::vector<std::string> groups;
    std::vector<std::string> errors;
    friend bool operator==(const Answers&, const Answers&) = default;
};

// Paths are sorted and each is followed by a space, so the groups a run reports compare as plain
// strings.
std::string members(const pipeline::DuplicateGroup& group) {
    std::vector<std::string> paths;
    for (const auto& item : group.items) {
        paths.push_back(item.path);
    }
    std::sort(paths.begin(), paths.end());
    std::string line;
    for (const auto& path : paths) {
        line += path + " ";
    }
    return line;
}

// The digests made beforehand, side by side, change nothing: the answers, their order and their
// failures are those of a pipeline fed one event at a time, and no file is read more often than
// the latter reads it, so none alone of its size. The walk is handed over as two roots.
TEST(DuplicateFinderAnalyser, DigestsMadeBeforehandChangeNoAnswerAndReadNoMore) {
    TemporaryDirectory root;
    const ManyFilesWalk walk(root);
    // The events are split at the middle into two scripted roots, which the one pipeline must
    // treat as a single walk.
    const auto middle = walk.events.begin() + static_cast<std::ptrdiff_t>(walk.events.size() / 2);
    const DuplicateFinderAnalyser oneByOne{allSkipsOff, std::make_shared<pipeline::testing::CountingProbe>(),
                                           [](auto) {}, [](auto) {}, nullptr};
    Answers expected;
    std::map<std::string, int> expectedOpened;
    {
        OpenedFiles opened(walk.folders);
        // The reference is a pipeline fed every event in turn on this thread, with no stretches
        // and no digests made ahead.
        const pipeline::AnyPipelineNode pipeline = oneByOne.makePipeline();
        for (const Event& event : walk.events) {
            const auto answer = pipeline->process(event);
            if (answer.group() != nullptr) {
                expected.groups.push_back(members(*answer.group()));
            }
            for (const auto& error : answer.errors()) {
                // The same rule as the analyser's processingError: the path the error carries if
                // it has one, else the event's path.
                const std::string* path = error.stringValue(velmor::Error::filePathKey);
                expected.errors.push_back(path != nullptr ? *path : event.path());
            }
        }
        expectedOpened = opened.take();
    }
    // The walk must be rich enough to matter: more than 100 group answers and more than 10
    // failures.
    ASSERT_GT(expected.groups.size(), 100u);
    ASSERT_GT(expected.errors.size(), 10u);

    Answers answers;
    std::map<std::string, int> opened;
    {
        OpenedFiles watch(walk.folders);
        std::vector<std::unique_ptr<BaseFilesIterator>> iterators;
        iterators.push_back(
            std::make_unique<ScriptedIterator>(std::vector<Event>(walk.events.begin(), middle)));
        iterators.push_back(
            std::make_unique<ScriptedIterator>(std::vector<Event>(middle, walk.events.end())));
        const DuplicateFinderAnalyser analyser{allSkipsOff,
                                               std::make_shared<pipeline::testing::CountingProbe>(),
                                               [&](auto partial) {
                                                   // Each partial holds one group, recorded in the
                                                   // order the answers came.
                                                   for (const auto& [id, group] : partial->duplicatesByHash) {
                                                       answers.groups.push_back(members(group));
                                                   }
                                               },
                                               [&](auto final) {
                                                   for (const auto& error : final->errors) {
                                                       answers.errors.push_back(error.path);
                                                   }
                                               },
                                               nullptr};
        analyser.analyse(std::move(iterators));
        opened = watch.take();
    }
    EXPECT_EQ(answers, expected);
    ASSERT_FALSE(opened.empty());
    for (const auto& [path, times] : opened) {
        // A file may be opened fewer times than in the reference, never more; expectedOpened[path]
        // is zero for a path the reference never opened.
        EXPECT_LE(times, expectedOpened[path]) << path;
    }
    for (const std::string& path : walk.aloneOfTheirSize) {
        // A file alone of its size needs no digest, so it must never be opened.
        EXPECT_FALSE(opened.contains(path)) << path;
    }
}

// Cancelling while a stretch of the walk is answered leaves its files unanswered, but what was
// answered when it was read, here a folder that could not be read, is still recorded.
TEST(DuplicateFinderAnalyser, ACancelInAStretchStillRecordsWhatWasAnswered) {
    TemporaryDirectory root;
    const Event first = pipeline::testing::listedFile(root.writeFile("a", "same size"));
    const Event second = pipeline::testing::listedFile(root.writeFile("b", "same size"));
    std::atomic<bool> cancelled = false;
    // Cancels as it hands out its last event.
    class CancellingIterator : public ScriptedIterator {
    public:
        CancellingIterator(const std::vector<Event>& events, std::atomic<bool>& cancelled)
            : ScriptedIterator(events), left_(events.size()), cancelled_(cancelled) {}
        // Sets the flag as it hands out its last event, so all three events are read before any
        // file among them is answered.
        std::optional<Event> next() override {
            auto event = ScriptedIterator::next();
            if (event && --left_ == 0) {
                cancelled_ = true;
            }
            return event;
        }

    private:
        std::size_t left_;
        std::atomic<bool>& cancelled_;
    };
    const std::vector<Event> events{
        first, second, Event::unreadableDirectory(root / "locked", velmor::Error::posix(EACCES))};
    std::vector<std::unique_ptr<BaseFilesIterator>> iterators;
    iterators.push_back(std::make_unique<CancellingIterator>(events, cancelled));
    std::shared_ptr<DuplicateFinderResult> result;
    const DuplicateFinderAnalyser analyser{
        allSkipsOff,
        std::make_shared<pipeline::testing::CountingProbe>([&](int) { return cancelled.load(); }),
        [](auto) {}, [&](auto final) { result = std::move(final); }, nullptr};
    analyser.analyse(std::move(iterators));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->errors.size(), 1u);
    EXPECT_EQ(result->errors.front().path, root / "locked");
    // a and b are of one size and would group, but the cancel came before either was answered.
    EXPECT_TRUE(result->duplicatesByHash.empty());
    EXPECT_TRUE(result->cancelled);
}

// A failure that leaves the walk, here running out of memory, ends the run; the completion still
// comes, once, with the failure among the errors, and the roots after it are not walked.
TEST(DuplicateFinderAnalyser, AFailureThatEndsTheWalkStillCompletesTheRun) {
    class FailingIterator : public BaseFilesIterator {
    public:
        std::optional<Event> next() override { throw std::bad_alloc(); }
    };
    bool laterRootWalked = false;
    class ObservedIterator : public BaseFilesIterator {
    public:
        explicit ObservedIterator(bool& walked) : walked_(walked) {}
        std::optional<Event> next() override {
            walked_ = true;
            return std::nullopt;
        }

    private:
        bool& walked_;
    };
    std::vector<std::unique_ptr<BaseFilesIterator>> iterators;
    // The first root gives one cycle event; the second throws bad_alloc on its first read.
    iterators.push_back(std::make_unique<ScriptedIterator>(std::vector{Event::cycle("/loop")}));
    iterators.push_back(std::make_unique<FailingIterator>());
    iterators.push_back(std::make_unique<ObservedIterator>(laterRootWalked));
    std::vector<std::shared_ptr<DuplicateFinderResult>> completions;
    const DuplicateFinderAnalyser analyser{allSkipsOff, std::make_shared<pipeline::testing::CountingProbe>(),
                                           [](auto) {}, [&](auto final) { completions.push_back(final); },
                                           nullptr};
    // The bad_alloc is caught inside analyse and becomes the run's one error, under an empty path.
    // The cycle adds no error, and the third root is never asked for an event.
    EXPECT_NO_THROW(analyser.analyse(std::move(iterators)));
    ASSERT_EQ(completions.size(), 1u);
    const DuplicateFinderResult& result = *completions.front();
    EXPECT_TRUE(result.isLastResult);
    EXPECT_FALSE(result.cancelled);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors.front().path, "");
    EXPECT_NE(result.errors.front().error.description().find("bad_alloc"), std::string::npos)
        << result.errors.front().error.description();
    EXPECT_FALSE(laterRootWalked);
}

// A walk left open would change the working directory under the walk of a run that the completion
// starts, and cut that walk short.
TEST(DuplicateFinderAnalyser, ClosesItsWalksBeforeTheCompletion) {
    bool closed = false;
    bool closedAtCompletion = false;
    std::vector<std::unique_ptr<BaseFilesIterator>> iterators;
    iterators.push_back(std::make_unique<ScriptedIterator>(std::vector{Event::cycle("/loop")}, &closed));
    const DuplicateFinderAnalyser analyser{allSkipsOff, std::make_shared<pipeline::testing::CountingProbe>(),
                                           [](auto) {}, [&](auto) { closedAtCompletion = closed; }, nullptr};
    analyser.analyse(std::move(iterators));
    EXPECT_TRUE(closedAtCompletion);
}

} // namespace
} // namespace sweepkit
