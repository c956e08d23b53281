/*
 * Tests file removal, both through FileCleaner's queue, with a completion handler that must run on
 * that queue, and through Cleaner::removeItems called directly. The tests cover the reclaimed
 * size, hard links counted once, saturation of that count, links removed as links, and
 * cancellation. They also cover the pass that removes folders left with nothing but hidden files:
 * its order, its single visit per folder, and its stop below the root. Other tests cover races
 * with a folder swapped for a link, refused relative paths, reported failures and the coding of
 * the result. Tests that need another user or another working directory run their work in a child
 * process.
 */
#include "sdk/finder/cleaning/FileCleaner.hpp"

#include "platform/coding/JSON.hpp"
#include "platform/testing/PrivilegeDrop.hpp"
#include "platform/testing/TemporaryDirectory.hpp"
#include "sdk/finder/cleaning/DeletionRoutine.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sweepkit {
namespace {

using velmor::URL;
using velmor::testing::TemporaryDirectory;

using velmor::testing::exists;

// Counts st_blocks in units of 512 bytes, the same units the accumulator uses, and does not follow
// a link. If lstat fails, the zeroed record gives 0.
std::int64_t allocated(const std::string& path) {
    struct ::stat record {};
    ::lstat(path.c_str(), &record);
    return record.st_blocks * 512;
}

std::vector<URL> urls(std::initializer_list<std::string> paths) {
    std::vector<URL> result;
    for (const auto& path : paths) {
        result.push_back(URL::fileURL(path));
    }
    return result;
}

// Holds the progress together with the result, so its unit counts can still be read after the run
// has finished.
struct Run {
    std::shared_ptr<velmor::Progress> progress;
    CleaningResult result;
};

// Blocks until the completion handler has delivered the result. The handler also checks that it
// runs on the cleaner's queue.
Run clean(const FileCleaner& cleaner, std::vector<URL> entries, std::vector<URL> roots = {},
          bool emptied = false) {
    std::promise<CleaningResult> done;
    auto progress = cleaner.clean(std::move(entries), std::move(roots), emptied, [&](CleaningResult result) {
        EXPECT_TRUE(cleaner.queue().isCurrent());
        done.set_value(std::move(result));
    });
    return Run{progress, done.get_future().get()};
}

TEST(FileCleaner, AnEmptyListReportsNothing) {
    FileCleaner cleaner;
    auto run = clean(cleaner, {});
    EXPECT_EQ(run.progress->totalUnitCount(), 0);
    EXPECT_EQ(run.result.reclaimedBytes, 0u);
    EXPECT_TRUE(run.result.errors.empty());
    EXPECT_FALSE(run.result.cancelled);
    EXPECT_EQ(FileCleaner().queue().label(), "com.velmor.sweepkit.FileCleaner.queue");
}

TEST(FileCleaner, ReclaimsTheAllocatedSizeOfEverythingRemoved) {
    TemporaryDirectory tmp;
    std::string small = tmp.writeFile("small", std::string(10, 'x'));
    std::string inner = tmp.writeFile("folder/inner", std::string(5000, 'y'));
    // The folder's own blocks count too, because a removed directory is added whatever its link
    // count.
    const std::int64_t expected = allocated(small) + allocated(inner) + allocated(tmp / "folder");
    // The file's allocated size is more than its 10 bytes, which shows that the count uses blocks
    // and not content length.
    ASSERT_GT(allocated(small), 10);

    FileCleaner cleaner;
    // The missing third entry still takes a unit of progress but gives no error.
    auto run = clean(cleaner, urls({small, tmp / "folder", tmp / "already-gone"}));
    EXPECT_EQ(run.result.reclaimedBytes, static_cast<std::uint64_t>(expected));
    EXPECT_TRUE(run.result.errors.empty()) << "an entry that is already gone is no failure";
    EXPECT_EQ(run.progress->totalUnitCount(), 3);
    EXPECT_EQ(run.progress->completedUnitCount(), 3);
    EXPECT_FALSE(exists(small));
    EXPECT_FALSE(exists(tmp / "folder"));
}

TEST(FileCleaner, AHardLinkedFileIsReclaimedOnlyWithItsLastName) {
    struct Case {
        const char* name;
        std::string file;               // a file of 1 MiB
        std::vector<std::string> links; // further names of it
        std::vector<std::string> entries;
        std::vector<std::string> reclaimed; // whose allocated size the run gives back
        bool emptied = false;
    };
    // A file's blocks are counted only when the file is removed with a link count of 1. "One of
    // two names" removes data while it still has 2 links, so nothing is counted. In "both names in
    // one run", the second removal sees 1 link and counts the blocks once. In "removed after it",
    // the folder takes one first, so data is then removed with 1 link. In the hidden case, the
    // folder pass takes .one and .two, counts their blocks once, and adds entry and d.
    const Case cases[] = {
        {"one of two names", "r/data", {"r/other"}, {"r/data"}, {}},
        {"both names in one run", "r/data", {"r/other"}, {"r/data", "r/other"}, {"r/data"}},
        {"both names inside a removed folder", "r/f/one", {"r/f/two"}, {"r/f"}, {"r/f/one", "r/f"}},
        {"a name inside a removed folder, another outside", "r/data", {"r/f/one"}, {"r/f"}, {"r/f"}},
        {"a name inside a removed folder, another removed after it",
         "r/data",
         {"r/f/one"},
         {"r/f", "r/data"},
         {"r/f", "r/data"}},
        {"both names hidden in a folder the clean empties",
         "r/d/.one",
         {"r/d/.two"},
         {"r/d/entry"},
         {"r/d/.one", "r/d/entry", "r/d"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        tmp.writeFile(c.file, std::string(1 << 20, 'x'));
        // Every case creates r/d/entry and r/f, so each listed entry exists before the run.
        tmp.writeFile("r/d/entry", "x");
        tmp.makeDirectory("r/f");
        for (const auto& name : c.links) {
            ASSERT_EQ(::link((tmp / c.file).c_str(), (tmp / name).c_str()), 0) << name;
        }
        // Sizes are measured before the run, while every name still exists; linked names share one
        // inode and so report the same size.
        std::uint64_t expected = 0;
        for (const auto& path : c.reclaimed) {
            expected += static_cast<std::uint64_t>(allocated(tmp / path));
        }
        std::vector<URL> entries;
        for (const auto& path : c.entries) {
            entries.push_back(URL::fileURL(tmp / path));
        }
        auto run = clean(FileCleaner(), entries, urls({tmp / "r"}), c.emptied);
        EXPECT_TRUE(run.result.errors.empty());
        EXPECT_EQ(run.result.reclaimedBytes, expected);
        if (c.emptied) {
            EXPECT_FALSE(exists(tmp / "r/d")) << "the pass took the emptied folder";
        }
    }
}

// The first case gives (2^63 - 1) * 512, which overflows 64 bits, so the count saturates. In the
// second, each entry adds 2^54 * 512 = 2^63. The second addition reaches 2^64 and saturates, and
// the third leaves the count at the maximum.
TEST(FileCleaner, TheReclaimedCountStopsAtTheLargestCount) {
    velmor::Stat huge;
    huge.st_mode = S_IFREG | 0644;
    huge.st_nlink = 1;
    huge.st_blocks = std::numeric_limits<std::int64_t>::max();
    Cleaner::DeletedSizeAccumulator accumulator;
    accumulator.didRemove("/huge", huge);
    EXPECT_EQ(accumulator.reclaimedBytes(), std::numeric_limits<std::uint64_t>::max()) << "one entry";
    huge.st_blocks = std::int64_t{1} << 54;
    Cleaner::DeletedSizeAccumulator sum;
    for (int i = 0; i < 3; ++i) {
        sum.didRemove("/huge", huge);
    }
    EXPECT_EQ(sum.reclaimedBytes(), std::numeric_limits<std::uint64_t>::max()) << "three entries";
}

// Both links point at outside. Removing tree, which holds one link, and removing top-link itself
// must leave precious in place.
TEST(FileCleaner, LinksAreRemovedAsLinks) {
    TemporaryDirectory tmp;
    tmp.writeFile("outside/precious", "keep me");
    tmp.makeDirectory("tree");
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree/link").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "top-link").c_str()), 0);
    FileCleaner cleaner;
    auto run = clean(cleaner, urls({tmp / "tree", tmp / "top-link"}));
    EXPECT_TRUE(run.result.errors.empty());
    EXPECT_FALSE(exists(tmp / "tree"));
    EXPECT_FALSE(exists(tmp / "top-link"));
    EXPECT_TRUE(exists(tmp / "outside/precious"));
}

TEST(FileCleaner, CancellingBeforeTheQueueRunsRemovesNothing) {
    TemporaryDirectory tmp;
    std::string file = tmp.writeFile("file", "x");
    FileCleaner cleaner;
    std::promise<void> release;
    auto held = release.get_future().share();
    // The queue stays busy, so the cancel below happens before the run starts. The run then breaks
    // out before its first entry and completes no units.
    cleaner.queue().async([held] { held.wait(); }); // keeps the queue busy until the run is cancelled

    std::promise<CleaningResult> done;
    auto progress =
        cleaner.clean(urls({file}), {}, false, [&](CleaningResult result) { done.set_value(result); });
    progress->cancel();
    release.set_value();
    CleaningResult result = done.get_future().get();
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.reclaimedBytes, 0u);
    EXPECT_EQ(progress->completedUnitCount(), 0);
    EXPECT_TRUE(exists(file));
}

TEST(FileCleaner, EmptiedFoldersStayUnlessAskedFor) {
    TemporaryDirectory tmp;
    std::string file = tmp.writeFile("r/a/b/f", "x");
    FileCleaner cleaner;
    clean(cleaner, urls({file}), urls({tmp / "r"}), false);
    EXPECT_TRUE(exists(tmp / "r/a/b"));
}

// The hidden .directory does not keep b. Removing b makes a a candidate, and a goes too. The root
// r is never examined, because the pass only looks at folders strictly inside it.
TEST(FileCleaner, EmptiedFoldersGoUpToButNotIncludingTheRoot) {
    TemporaryDirectory tmp;
    std::string file = tmp.writeFile("r/a/b/f", "x");
    tmp.writeFile("r/a/b/.directory", "view settings");
    tmp.writeFile("r/keep", "x");
    FileCleaner cleaner;
    auto run = clean(cleaner, urls({file}), urls({tmp / "r"}), true);
    EXPECT_TRUE(run.result.errors.empty());
    EXPECT_FALSE(exists(tmp / "r/a/b"));
    EXPECT_FALSE(exists(tmp / "r/a"));
    EXPECT_TRUE(exists(tmp / "r"));
    EXPECT_TRUE(exists(tmp / "r/keep"));

    // A folder that still shows an entry stays, and so does everything above it.
    std::string second = tmp.writeFile("r/c/d/f", "x");
    tmp.writeFile("r/c/visible", "x");
    clean(cleaner, urls({second}), urls({tmp / "r"}), true);
    EXPECT_FALSE(exists(tmp / "r/c/d"));
    EXPECT_TRUE(exists(tmp / "r/c/visible"));
}

// Both entries share the parent a, so a is a single candidate. It is examined once, after both
// files are gone.
TEST(FileCleaner, FoldersAlreadyRemovedForAnEarlierEntryAreNoFailure) {
    TemporaryDirectory tmp;
    std::string x = tmp.writeFile("r/a/x", "x");
    std::string y = tmp.writeFile("r/a/y", "y");
    FileCleaner cleaner;
    auto run = clean(cleaner, urls({x, y}), urls({tmp / "r"}), true);
    EXPECT_TRUE(run.result.errors.empty());
    EXPECT_FALSE(exists(tmp / "r/a"));
    EXPECT_TRUE(exists(tmp / "r"));
}

// The candidates are c, d, e and y, taken in descending path order: y, e, d, c. y goes and makes x
// a candidate; x sorts next and goes too. e stays because it shows visible. d goes because it
// holds only .directory, and c goes; each makes b a candidate once. b goes and makes a a
// candidate, but a still holds e and stays.
TEST(FileCleaner, NestedFoldersGoFromTheDeepestUpUntilOneShowsAnEntry) {
    TemporaryDirectory tmp;
    const std::vector<std::string> removed = {
        tmp.writeFile("r/a/b/c/f1"), tmp.writeFile("r/a/b/d/f2"), tmp.writeFile("r/a/e/f3"),
        tmp.writeFile("r/x/y/f4"),   tmp.writeFile("r/x/y/f5"),
    };
    tmp.writeFile("r/a/b/d/.directory", "view settings");
    tmp.writeFile("r/a/e/visible", "x");
    std::vector<URL> entries;
    for (const auto& path : removed) {
        entries.push_back(URL::fileURL(path));
    }
    FileCleaner cleaner;
    auto run = clean(cleaner, entries, urls({tmp / "r"}), true);
    EXPECT_TRUE(run.result.errors.empty());
    for (const char* gone : {"r/a/b/c", "r/a/b/d", "r/a/b", "r/x/y", "r/x"}) {
        EXPECT_FALSE(exists(tmp / gone)) << gone;
    }
    // e shows an entry, so e stays and so does a, which holds it.
    for (const char* kept : {"r/a/e/visible", "r/a", "r"}) {
        EXPECT_TRUE(exists(tmp / kept)) << kept;
    }
}

TEST(FileCleaner, AnEmptiedFolderThatCannotGoIsTriedOnceAndReportedOnce) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to fork a child that drops to an unprivileged user";
    }
    TemporaryDirectory tmp;
    ::chmod(tmp.path().c_str(), 0755);
    std::string root = tmp.makeDirectory("r");
    std::string locked = tmp.makeDirectory("r/a");
    std::string emptied = tmp.makeDirectory("r/a/b");
    std::vector<URL> entries;
    for (const char* name : {"f1", "f2", "f3"}) {
        entries.push_back(URL::fileURL(tmp.writeFile(std::string("r/a/b/") + name, "x")));
    }
    // The tree belongs to the unprivileged user, so the child may remove the files in b.
    for (const std::string& path : {root, locked, emptied}) {
        ASSERT_EQ(::chown(path.c_str(), velmor::testing::unprivilegedUser, velmor::testing::unprivilegedUser),
                  0);
    }
    // b may be emptied but not removed from a.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

    // All three entries share b, so b is one candidate. Removing b from the read-only a fails, and
    // the test expects exactly one error, for b.
    int status = velmor::testing::runAsUnprivilegedUser([&] {
        velmor::Progress progress(static_cast<std::int64_t>(entries.size()));
        CleaningResult result = Cleaner::removeItems(entries, urls({root}), true, progress);
        for (const auto& error : result.errors) {
            std::fprintf(stderr, "failure: %s\n", error.path.c_str());
        }
        return result.errors.size() == 1 && result.errors[0].path == emptied ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(exists(emptied));
    EXPECT_FALSE(exists(tmp / "r/a/b/f1"));
}

// Exchanges two entries over and over on a thread of its own until it goes.
class Swapper {
public:
    // RENAME_EXCHANGE swaps the two names in one step. The jthread asks the loop to stop and joins
    // it when the Swapper is destroyed.
    Swapper(std::string a, std::string b)
        : thread_([a = std::move(a), b = std::move(b)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
              }
          }) {}

private:
    std::jthread thread_;
};

// Counts the direct entries only; directory_iterator does not list . and ...
std::size_t filesIn(const std::string& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST(FileCleaner, AFolderSwappedForALinkNeverLeadsOutsideTheRoot) {
    TemporaryDirectory tmp;
    constexpr int rounds = 200;
    // Each round has its own file under d and a file of the same name under outside, so a removal
    // that followed the link would lower the outside count.
    for (int i = 0; i < rounds; ++i) {
        tmp.writeFile("scan/d/file" + std::to_string(i));
        tmp.writeFile("outside/file" + std::to_string(i), "not selected");
    }
    tmp.writeFile("scan/d/kept"); // never selected: the folder pass keeps the folder
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "scan/l").c_str()), 0);
    std::size_t failed = 0;
    {
        // The swapper lives only in this block, so the swapping has stopped and the tree is still
        // while the checks below run.
        Swapper swapper(tmp / "scan/d", tmp / "scan/l");
        for (int i = 0; i < rounds; ++i) {
            velmor::Progress progress(1);
            auto result = Cleaner::removeItems(urls({tmp / ("scan/d/file" + std::to_string(i))}),
                                               urls({tmp / "scan"}), true, progress);
            failed += result.errors.size();
        }
    }
    // Whatever the swap state at each removal, the outside files must all remain.
    EXPECT_EQ(filesIn(tmp / "outside"), static_cast<std::size_t>(rounds))
        << "files outside the root were deleted";
    // Every entry either went or failed because a link stood in its way.
    const bool atD = S_ISDIR(velmor::Stat::lstatPath(tmp / "scan/d")->st_mode);
    EXPECT_EQ(filesIn(atD ? tmp / "scan/d" : tmp / "scan/l"), failed + 1);
}

TEST(FileCleaner, TheFolderPassRemovesOnlyWhatHeldNothingButHiddenFiles) {
    TemporaryDirectory tmp;
    // a/b holds, besides the entry, a hidden folder with history in it: it is content.
    tmp.writeFile("r/a/b/f");
    // A hidden folder that has content counts as content, so b must stay after f is removed.
    tmp.writeFile("r/a/b/.git/objects/pack", "history");
    // ".." would take the pass, and the removal, outside the root.
    tmp.writeFile("x/f", "outside");
    // A link in the middle leads elsewhere.
    tmp.writeFile("elsewhere/sub/f", "outside");
    tmp.writeFile("elsewhere/sub/.directory", "outside");
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "r/link").c_str()), 0);

    FileCleaner cleaner;
    auto run = clean(cleaner, urls({tmp / "r/a/b/f", tmp / "r/../x/f", tmp / "r/link/sub/f"}),
                     urls({tmp / "r"}), true);
    EXPECT_FALSE(exists(tmp / "r/a/b/f"));
    EXPECT_TRUE(exists(tmp / "r/a/b/.git/objects/pack"));
    EXPECT_TRUE(exists(tmp / "x/f"));
    EXPECT_TRUE(exists(tmp / "elsewhere/sub/f"));
    EXPECT_TRUE(exists(tmp / "elsewhere/sub/.directory"));
    EXPECT_TRUE(exists(tmp / "r/link"));
    std::set<std::string> failedPaths;
    for (const auto& error : run.result.errors) {
        failedPaths.insert(error.path);
    }
    // The test expects both entries that lead outside r, through .. or through the link, to fail
    // under their given paths and to leave their targets in place.
    EXPECT_EQ(failedPaths, (std::set<std::string>{tmp / "r/../x/f", tmp / "r/link/sub/f"}));
}

TEST(FileCleaner, PathsRelativeToTheWorkingDirectoryAreRefused) {
    TemporaryDirectory tmp;
    std::string work = tmp.makeDirectory("work");
    tmp.writeFile("work/x", "x");
    // In a child: the working directory is the process's, and the child may change its own.
    pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(work.c_str()) != 0) {
            ::_exit(3);
        }
        velmor::Progress progress(4);
        // The root "" is relative and ignored, and each of the three relative entries fails with
        // EINVAL. Exit codes 1, 2 and 3 show which check failed.
        auto result = Cleaner::removeItems({URL::fileURL(""), URL::fileURL("x"), URL::fileURL("./x")},
                                           {URL::fileURL("")}, true, progress);
        if (result.errors.size() != 3) {
            ::_exit(1);
        }
        for (const auto& error : result.errors) {
            auto cause = error.error.underlyingError();
            if (!cause || cause->code() != EINVAL) {
                ::_exit(2);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(exists(tmp / "work/x"));
}

// The root r/ab does not hold r/abc/x/f, because roots are matched on whole path components. So
// that file is removed without giving its folder to the pass, and r/abc/x stays. r/ab/f is
// removed, and its parent is the root itself, which the pass never takes.
TEST(FileCleaner, TheFolderPassStaysStrictlyInsideWholeRootComponents) {
    TemporaryDirectory tmp;
    std::string file = tmp.writeFile("r/abc/x/f", "x");
    std::string rootFile = tmp.writeFile("r/ab/f", "x");
    FileCleaner cleaner;
    // /r/ab is no root of /r/abc/x/f: its folders stay.
    clean(cleaner, urls({file, rootFile}), urls({tmp / "r/ab"}), true);
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(exists(tmp / "r/abc/x"));
    EXPECT_TRUE(exists(tmp / "r/ab")) << "a root is never removed";
}

TEST(FileCleaner, WithTheFolderPassTheDeepestEntriesGoFirst) {
    TemporaryDirectory tmp;
    tmp.writeFile("r/a.txt");
    tmp.writeFile("r/b.txt");
    // Entries below a plain file cannot be removed, so each leaves an error in the order it was met.
    const auto given = urls({tmp / "r/a.txt/x", tmp / "r/a.txt/x/y", tmp / "r/b.txt/z"});
    auto errorPaths = [](const CleaningResult& result) {
        std::vector<std::string> paths;
        for (const auto& error : result.errors) {
            paths.push_back(error.path);
        }
        return paths;
    };
    FileCleaner cleaner;
    // With the folder pass, paths go in descending order: r/b.txt/z, then r/a.txt/x/y, then
    // r/a.txt/x. Without it, the given order is kept.
    EXPECT_EQ(errorPaths(clean(cleaner, given, urls({tmp / "r"}), true).result),
              (std::vector<std::string>{tmp / "r/b.txt/z", tmp / "r/a.txt/x/y", tmp / "r/a.txt/x"}));
    EXPECT_EQ(errorPaths(clean(cleaner, given, urls({tmp / "r"}), false).result),
              (std::vector<std::string>{tmp / "r/a.txt/x", tmp / "r/a.txt/x/y", tmp / "r/b.txt/z"}));
}

TEST(FileCleaner, APermissionFailureIsReportedWithItsPathAndTheRunGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to fork a child that drops to an unprivileged user";
    }
    TemporaryDirectory tmp;
    ::chmod(tmp.path().c_str(), 0755);
    std::string root = tmp.makeDirectory("root");
    std::string free = tmp.writeFile("root/free", "x");
    std::string locked = tmp.makeDirectory("root/locked");
    tmp.writeFile("root/locked/inside", "x");
    for (const std::string& path : {root, free, locked}) {
        ASSERT_EQ(::chown(path.c_str(), velmor::testing::unprivilegedUser, velmor::testing::unprivilegedUser),
                  0);
    }
    // "inside" stays root's: the unprivileged user may not empty the folder.
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

    // The routine itself runs in the child, without the queue's threads.
    int status = velmor::testing::runAsUnprivilegedUser([&] {
        velmor::Progress progress(3);
        // With no roots, both entries are removed by path. locked fails because its root-owned
        // inside cannot be unlinked; free still goes, and both count as tried, so 2 units are
        // completed.
        CleaningResult result = Cleaner::removeItems(urls({locked, free}), {}, false, progress);
        if (result.errors.size() != 1 || result.errors[0].path != locked) {
            return 1;
        }
        return progress.completedUnitCount() == 2 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(free));
    EXPECT_TRUE(exists(tmp / "root/locked/inside"));
}

TEST(FileCleaner, ResultCodingKeys) {
    // Built in field order: reclaimed bytes, then errors, then cancelled. The JSON text below must
    // keep that key order.
    CleaningResult result{4096, {ProcessingError{velmor::Error::posix(EACCES), "/x"}}, true};
    std::string text = velmor::coding::toJSON(velmor::coding::encode(result));
    EXPECT_EQ(
        text,
        R"({"reclaimedBytes":4096,"errors":[{"errorCode":13,"errorDomain":"NSPOSIXErrorDomain","path":"/x"}],)"
        R"("cancelled":true})");
    auto decoded = velmor::coding::decode<CleaningResult>(velmor::coding::fromJSON(text));
    EXPECT_EQ(decoded.reclaimedBytes, 4096u);
    EXPECT_TRUE(decoded.cancelled);
    ASSERT_EQ(decoded.errors.size(), 1u);
    EXPECT_EQ(decoded.errors[0].path, "/x");
}

} // namespace
} // namespace sweepkit
