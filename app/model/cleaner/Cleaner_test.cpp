/*
 * Tests Cleaner end to end against real files. Each test writes a small home tree into a temporary
 * directory and a definitions plist into a bundle directory. It then makes a cleaner through
 * Cleaner::make and drives scan, selection and clean, spinning the main run loop until the
 * expected state appears. The checks cover files on disk, rows per category, the error store,
 * logged lines and published changes. Two tests need root and fork a child running as an
 * unprivileged user. A subclass ages the whole home tree to test access dates and rows that
 * several categories share.
 */
#include "app/model/cleaner/Cleaner.hpp"

#include "app/model/context/Context.hpp"
#include "app/model/nodes/Selection.hpp"
#include "app/model/testing/DefinitionsBundle.hpp"
#include "foundation/core/log/RecordingLogger.hpp"
#include "platform/concurrency/RunLoop.hpp"
#include "platform/testing/AccessTimes.hpp"
#include "platform/testing/ChildTestRun.hpp"
#include "platform/testing/PrivilegeDrop.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace marrowdale {
namespace {

using Kind = Cleaner::State::Kind;

using velmor::testing::exists;

// Builds one definition dict: the given id, the custom type, a single search path, the given
// conditions, deleteEmptyFolders off, and two engines. The assertions below show bigFiles, caches
// and downloads as the largeFiles, junkFiles and oldFiles categories.
std::string definition(const std::string& id, const std::string& path, const std::string& conditions) {
    return "<dict><key>id</key><string>" + id + "</string><key>type</key><string>custom</string>" +
           "<key>paths</key><array><string>" + path + "</string></array>" +
           "<key>deleteEmptyFolders</key><false/><key>conditions</key>" + conditions +
           "<key>engines</key><array><dict><key>spotlight</key><dict/></dict>"
           "<dict><key>fileTraversal</key><dict/></dict></array></dict>";
}

class CleanerTest : public ::testing::Test {
protected:
    // Only movie.mkv, at 5000 bytes, passes the 4000-byte threshold of bigFiles, so largeFiles
    // shows one row. The cache and Downloads definitions only ask that files be deletable.
    void SetUp() override {
        tmp.writeFile("home/media/movie.mkv", std::string(5000, 'm'));
        tmp.writeFile("home/media/note.txt", "n");
        tmp.writeFile("home/.cache/app/blob", "c");
        tmp.writeFile("home/Downloads/old/a.zip", "a");
        tmp.writeFile("home/Downloads/old/b.zip", "b");
        tmp.writeFile("home/Downloads/keep.pdf", "k");
        const std::string deletable = "<dict><key>fileIsDeletable</key><dict/></dict>";
        const std::string large =
            "<dict><key>fileSizeGreater</key><dict><key>than</key><integer>4000</integer></dict></dict>";
        bundle.writeFile("Resources/parameters-categories.plist",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                         "<key>categories</key><array>" +
                             definition("bigFiles", tmp / "home", large) +
                             definition("caches", tmp / "home/.cache", deletable) +
                             definition("downloads", tmp / "home/Downloads", deletable) +
                             "</array></dict></plist>");
    }

    // Every name the factory is asked for gets the same recording logger, so one log collects
    // every line.
    std::shared_ptr<Cleaner> makeCleaner(const velmor::testing::TemporaryDirectory& from) {
        return Cleaner::make([this](const std::string&) { return logger; },
                             velmor::Bundle(velmor::URL::fileURL(from.path())));
    }

    // A failed ASSERT inside this helper ends only the helper. The awaited kind is printed as an
    // integer when runUntil gives up.
    void waitFor(Kind kind, Cleaner& cleaner) {
        ASSERT_TRUE(main.runUntil([&] { return cleaner.state().kind == kind; })) << static_cast<int>(kind);
    }

    // std::get throws if the category's result is an error, and at throws if the category is
    // missing.
    static CleanableNodes nodesOf(const Cleaner& cleaner, Category category) {
        return std::get<CleanableNodes>(cleaner.state().results.at(category));
    }

    velmor::ScopedMainRunLoop main;
    velmor::testing::TemporaryDirectory tmp;
    velmor::testing::TemporaryDirectory bundle;
    std::shared_ptr<velmor::testing::RecordingLogger> logger =
        std::make_shared<velmor::testing::RecordingLogger>();
};

TEST_F(CleanerTest, ANewCleanerIsStoppedAndReadsTheVolumeSoonAfter) {
    auto cleaner = makeCleaner(bundle);
    EXPECT_EQ(cleaner->state().kind, Kind::stopped);
    EXPECT_EQ(cleaner->categories(),
              (std::vector<Category>{Category::largeFiles, Category::junkFiles, Category::oldFiles}));
    EXPECT_TRUE(cleaner->selectedCleanableItemsIdsByCategory().empty());
    EXPECT_EQ(cleaner->fileFinderCategories().size(), 3u);
    // make only posted the volume read, so no figures exist yet.
    EXPECT_FALSE(cleaner->volumeTotalCapacity());
    // Draining the loop runs the posted updateVolumeInfo.
    main.loop().drain();
    EXPECT_GT(cleaner->volumeTotalCapacity().value_or(0), 0);
    EXPECT_TRUE(cleaner->mainVolumeName());
    EXPECT_TRUE(cleaner->volumeAvailableCapacityForImportantUsage());
}

TEST_F(CleanerTest, MissingDefinitionsAreLoggedAndLeaveNone) {
    velmor::testing::TemporaryDirectory emptyBundle;
    // The empty bundle has no plist, so loading throws and the cleaner ends up with no
    // definitions.
    auto cleaner = makeCleaner(emptyBundle);
    EXPECT_TRUE(cleaner->fileFinderCategories().empty());
    auto lines = logger->lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 checks that the line starts with the prefix.
    EXPECT_EQ(lines[0].rfind("error: Failed to fetch fileFinderCategories: ", 0), 0u) << lines[0];
}

TEST_F(CleanerTest, ScanSelectCleanAndSeeFailuresUnderTheirRows) {
    auto cleaner = makeCleaner(bundle);
    cleaner->clean(); // nothing on show: nothing happens
    EXPECT_EQ(cleaner->state().kind, Kind::stopped);
    // No task has been started yet.
    EXPECT_FALSE(cleaner->currentRun());

    cleaner->scan();
    EXPECT_EQ(cleaner->state().kind, Kind::scanning);
    // A clean during a scan is ignored because the state is not scanned.
    cleaner->clean();
    EXPECT_EQ(cleaner->state().kind, Kind::scanning);
    waitFor(Kind::scanned, *cleaner);

    ASSERT_EQ(cleaner->state().results.size(), 3u);
    auto large = nodesOf(*cleaner, Category::largeFiles);
    ASSERT_EQ(large.size(), 1u);
    EXPECT_EQ(large[0]->id(), tmp / "home/media/movie.mkv");
    EXPECT_EQ(nodesOf(*cleaner, Category::junkFiles).size(), 1u);
    auto old = nodesOf(*cleaner, Category::oldFiles);
    ASSERT_EQ(old.size(), 1u);
    // The Downloads definition shows as a single row for its search root.
    EXPECT_EQ(old[0]->id(), tmp / "home/Downloads");

    // Select a folder and an item; the folder stands for its whole subtree.
    cleaner->setSelectedIds(Category::oldFiles,
                            {tmp / "home/Downloads/old", tmp / "home/Downloads/old/a.zip"});
    cleaner->setSelectedIds(Category::largeFiles, {tmp / "home/media/movie.mkv"});
    // a.zip lies under the selected old folder, so only the folder comes back as a selected node,
    // next to movie.mkv.
    auto selected = cleaner->allSelectedNodes();
    std::vector<std::string> selectedIds;
    for (const auto& node : selected) {
        selectedIds.push_back(node->id());
    }
    std::sort(selectedIds.begin(), selectedIds.end());
    EXPECT_EQ(selectedIds,
              (std::vector<std::string>{tmp / "home/Downloads/old", tmp / "home/media/movie.mkv"}));

    // b.zip is replaced after the scan: it must survive, with its failure under the selected folder.
    std::filesystem::rename(tmp / "home/Downloads/old/b.zip", tmp / "home/b.zip.orig");
    tmp.writeFile("home/Downloads/old/b.zip", "new content the user never saw");

    cleaner->clean();
    EXPECT_EQ(cleaner->state().kind, Kind::cleaning);
    waitFor(Kind::scanned, *cleaner);
    // Draining runs the posted error records before the store is read.
    main.loop().drain();

    EXPECT_FALSE(exists(tmp / "home/media/movie.mkv"));
    EXPECT_FALSE(exists(tmp / "home/Downloads/old/a.zip"));
    // b.zip survives, and so does every file that was not selected.
    EXPECT_TRUE(exists(tmp / "home/Downloads/old/b.zip"));
    EXPECT_TRUE(exists(tmp / "home/Downloads/keep.pdf"));
    EXPECT_TRUE(exists(tmp / "home/media/note.txt"));
    EXPECT_TRUE(exists(tmp / "home/.cache/app/blob"));

    // movie.mkv was the only large file, so nothing is left in largeFiles.
    EXPECT_TRUE(nodesOf(*cleaner, Category::largeFiles).empty());
    auto remaining = nodesOf(*cleaner, Category::oldFiles);
    ASSERT_EQ(remaining.size(), 1u);
    auto selectedFolder = selectedNodes({tmp / "home/Downloads/old"}, remaining);
    ASSERT_EQ(selectedFolder.size(), 1u);
    // The failure is stored under the selected folder that b.zip was cleaned through, not under
    // b.zip itself.
    auto error = cleaner->errorStore()->error(*selectedFolder[0]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "The file changed since the scan, so it was not deleted.");

    // A new scan forgets the failures.
    cleaner->scan();
    // scan clears the store synchronously, before its task runs.
    EXPECT_TRUE(cleaner->errorStore()->errors().empty());
    waitFor(Kind::scanned, *cleaner);
}

TEST_F(CleanerTest, ADeletionTheUserMayNotMakeShowsUnderItsSelectedRow) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to fork a child that drops to an unprivileged user";
    }
    // When this returns false, this process stops here and the checks run in the fresh process.
    if (!velmor::testing::continuesInFreshProcess()) {
        return;
    }
    // The unprivileged user may read the fixture but not write any folder of it.
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod(bundle.path().c_str(), 0755);
    const std::string movie = tmp / "home/media/movie.mkv";
    // The child returns a distinct code for each step that fails, spelled out in the message
    // below; 0 means every check passed.
    const int code = velmor::testing::runAsUnprivilegedUser([&] {
        auto cleaner = makeCleaner(bundle);
        cleaner->scan();
        if (!main.runUntil([&] { return cleaner->state().kind == Kind::scanned; })) {
            return 2;
        }
        cleaner->setSelectedIds(Category::largeFiles, {movie});
        if (cleaner->allSelectedNodes().size() != 1) {
            return 3;
        }
        cleaner->clean();
        if (!main.runUntil([&] { return cleaner->state().kind == Kind::scanned; })) {
            return 4;
        }
        main.loop().drain();
        auto rows = nodesOf(*cleaner, Category::largeFiles);
        // The movie must still exist and still be the single largeFiles row.
        if (!exists(movie) || rows.size() != 1 || rows[0]->id() != movie) {
            return 5;
        }
        auto error = cleaner->errorStore()->error(*rows[0]);
        if (!error) {
            return 6;
        }
        auto cause = error->underlyingError();
        // shownError does not translate a permission denial, so the stored error keeps it as a
        // POSIX EACCES underlying error.
        return cause && cause->domain() == velmor::Error::posixDomain && cause->code() == EACCES ? 0 : 7;
    });
    // The message ties this code to a failed privilege drop, so the test is skipped.
    if (code == 125) {
        GTEST_SKIP() << "could not drop privileges";
    }
    EXPECT_EQ(code, 0) << "2: no scan, 3: not selectable, 4: no clean, 5: rows or file wrong, 6: no "
                          "failure under the row, 7: not the permission denial";
}

TEST_F(CleanerTest, ACategoryWithoutSearchRootsIsLoggedWhenCleaned) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to fork a child that runs as a user without a home";
    }
    if (!velmor::testing::continuesInFreshProcess()) {
        return;
    }
    ::chmod(bundle.path().c_str(), 0755);
    // A user the password database does not know has no home, so no search root can be worked out.
    const int code = velmor::testing::runAsUnprivilegedUser(
        [&] {
            auto cleaner = makeCleaner(bundle);
            cleaner->scan();
            if (!main.runUntil([&] { return cleaner->state().kind == Kind::scanned; })) {
                return 2;
            }
            // For this user the find URLs cannot be worked out, so Cleaner::clean logs the failure
            // and leaves largeFiles without a result.
            cleaner->clean();
            if (!main.runUntil([&] { return cleaner->state().kind == Kind::scanned; })) {
                return 3;
            }
            const auto lines = logger->lines();
            const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.starts_with("error: Could not get find URLs for category largeFiles: ");
            });
            // Both the logged line and the missing largeFiles entry are required.
            return logged && !cleaner->state().results.contains(Category::largeFiles) ? 0 : 4;
        },
        velmor::testing::userWithoutPasswordEntry);
    if (code == 125) {
        GTEST_SKIP() << "could not drop privileges";
    }
    EXPECT_EQ(code, 0) << "2: no scan, 3: no clean, 4: not logged or the category stayed";
}

TEST_F(CleanerTest, StoppingAScanEndsStoppedWithNothingKept) {
    auto cleaner = makeCleaner(bundle);
    cleaner->scan();
    // Cancelling straight after scan makes the task's final check pick stopped.
    cleaner->currentRun().cancel();
    waitFor(Kind::stopped, *cleaner);
    // The state is not scanned, so there are no results and no selected nodes.
    EXPECT_TRUE(cleaner->state().results.empty());
    EXPECT_TRUE(cleaner->allSelectedNodes().empty());
}

TEST_F(CleanerTest, OnlyTheLatestRunShowsItsOutcome) {
    auto cleaner = makeCleaner(bundle);
    cleaner->scan();
    waitFor(Kind::scanned, *cleaner);
    cleaner->setSelectedIds(Category::largeFiles, {tmp / "home/media/movie.mkv"});

    std::vector<Kind> seen;
    // Records the state kind at every published change.
    cleaner->subscribe([&] { seen.push_back(cleaner->state().kind); });
    cleaner->clean();
    velmor::AnyTask replacedClean = cleaner->currentRun();
    cleaner->scan(); // replaces the clean, which still finishes its deletions
    // Let both runs finish: the replaced clean must not put its outcome on show.
    ASSERT_TRUE(
        main.runUntil([&] { return replacedClean.isFinished() && cleaner->currentRun().isFinished(); }));
    main.loop().drain();
    // The replaced clean's deletion still took place.
    EXPECT_FALSE(exists(tmp / "home/media/movie.mkv"));
    // Only the new scan publishes a scanned state. isCurrent stops the replaced clean's setState
    // and didPrune.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Kind::scanned), 1);
    EXPECT_EQ(cleaner->state().kind, Kind::scanned);
}

TEST_F(CleanerTest, AReplacedCleanRecordsNoFailureForTheNewScan) {
    auto cleaner = makeCleaner(bundle);
    cleaner->scan();
    waitFor(Kind::scanned, *cleaner);
    cleaner->setSelectedIds(Category::largeFiles, {tmp / "home/media/movie.mkv"});
    std::filesystem::rename(tmp / "home/media/movie.mkv", tmp / "home/movie.orig");
    // The movie is replaced at the same path, so cleaning it fails as changed since the scan.
    tmp.writeFile("home/media/movie.mkv", std::string(5000, 'n')); // replaced: its clean fails

    cleaner->clean();
    velmor::AnyTask replacedClean = cleaner->currentRun();
    // The new scan takes a newer run number, so the clean's isStillCurrent hook turns false and
    // its posted failure is dropped.
    cleaner->scan();
    ASSERT_TRUE(
        main.runUntil([&] { return replacedClean.isFinished() && cleaner->currentRun().isFinished(); }));
    main.loop().drain();
    // The clean's deletion failed, yet neither an error nor a root row was recorded.
    EXPECT_TRUE(cleaner->errorStore()->errors().empty());
    EXPECT_TRUE(cleaner->errorStore()->errorRoots().empty());
    EXPECT_TRUE(exists(tmp / "home/media/movie.mkv"));
}

// A home whose every entry was last touched on one day long ago, searched by definitions shaped as
// the shipped ones: large files anywhere in it, the cache folder, and downloads not opened lately.
class CleanerOldHomeTest : public CleanerTest {
protected:
    void SetUp() override {
        tmp.writeFile("home/Downloads/Old.app/Contents/Info.plist", "<plist/>");
        tmp.writeFile("home/Downloads/Old.app/Contents/MacOS/run", "r");
        tmp.writeFile("home/Downloads/plain/sub/notes.txt", "n");
        tmp.writeFile("home/Downloads/movie.mkv", std::string(5000, 'm'));
        tmp.writeFile("home/Downloads/film.mkv", std::string(6000, 'f'));
        tmp.writeFile("home/media/song.flac", std::string(7000, 's'));
        tmp.writeFile("home/.cache/app/blob", "c");
        tmp.writeFile("home/.cache/app/big.bin", std::string(5000, 'b'));
        const std::string notOpenedLately = "<dict><key>fileNotOpenedInLast</key><dict><key>seconds</key>"
                                            "<integer>7776000</integer></dict></dict>";
        testing::writeDefinitions(
            bundle, {testing::definitionEntry("bigFiles", tmp / "home", testing::largerThanCondition(4000)),
                     testing::definitionEntry("caches", tmp / "home/.cache", testing::deletableCondition),
                     testing::definitionEntry("downloads", tmp / "home/Downloads",
                                              "<dict><key>and</key><dict><key>subcriteria</key><array>" +
                                                  testing::deletableCondition + notOpenedLately +
                                                  "</array></dict></dict>")});
        // ageTree returns the paths it aged, and the first test compares their access times before
        // and after.
        paths = velmor::testing::ageTree(tmp / "home");
    }

    // Each row of every category, the rows below it indented, with the date shown as last opened.
    static std::vector<std::string> shownRows(Cleaner& cleaner) {
        std::vector<std::string> rows;
        // A std::function is used so the lambda can call itself for each level of children.
        std::function<void(const CleanableNodes&, const std::string&)> add = [&](const CleanableNodes& nodes,
                                                                                 const std::string& indent) {
            for (const auto& node : nodes) {
                const auto opened = node->lastAccessDate();
                rows.push_back(
                    indent + node->id() + " opened " +
                    (opened ? std::to_string(std::chrono::system_clock::to_time_t(*opened)) : "never"));
                if (auto& children = node->children()) {
                    add(*children, indent + "  ");
                }
            }
        };
        for (Category category : cleaner.categories()) {
            // Each category's name line comes before its rows.
            rows.push_back(rawValue(category));
            add(nodesOf(cleaner, category), "  ");
        }
        return rows;
    }

    std::vector<std::string> paths;
};

TEST_F(CleanerOldHomeTest, TwoScansShowTheSameRowsAndDatesAndLeaveEveryAccessTime) {
    // Access times are captured before any scan touches the tree.
    const auto before = velmor::testing::accessTimes(paths);
    auto cleaner = makeCleaner(bundle);
    cleaner->scan();
    waitFor(Kind::scanned, *cleaner);
    const auto first = shownRows(*cleaner);
    const auto oldFiles = selectedNodes({tmp / "home/Downloads/Old.app", tmp / "home/Downloads/plain/sub"},
                                        nodesOf(*cleaner, Category::oldFiles));
    // Both the Old.app bundle and plain/sub are found under the oldFiles rows.
    EXPECT_EQ(oldFiles.size(), 2u) << "the old bundle and the old folder are old files";

    cleaner->scan();
    waitFor(Kind::scanned, *cleaner);
    // A second scan shows exactly the same rows and dates as the first.
    EXPECT_EQ(shownRows(*cleaner), first);
    const std::string longAgo = " opened " + std::to_string(velmor::testing::longAgo);
    for (const auto& row : first) {
        // Rows of entries, not the category names or the whole-definition rows.
        EXPECT_TRUE(row.find(tmp.path()) == std::string::npos || row.ends_with(longAgo)) << row;
    }
    // Scanning changed no access time, so the aged dates the definitions test still hold.
    EXPECT_EQ(velmor::testing::accessTimes(paths), before);
}

// Each category searches on its own, so one file may be the row of several. What a clean removed
// through one of them leaves every other one too, with the sizes that counted it.
TEST_F(CleanerOldHomeTest, WhatACleanRemovedLeavesEveryCategoryAndItsTotal) {
    auto cleaner = makeCleaner(bundle);
    cleaner->scan();
    waitFor(Kind::scanned, *cleaner);
    // The ids are sorted so the comparisons ignore row order.
    auto idsOf = [&](Category category) {
        std::vector<std::string> ids;
        for (const auto& node : nodesOf(*cleaner, category)) {
            ids.push_back(node->id());
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto totalOf = [&](Category category) {
        std::int64_t total = 0;
        for (const auto& node : nodesOf(*cleaner, category)) {
            total += node->size();
        }
        return total;
    };
    const std::string downloads = tmp / "home/Downloads";
    // Old.app appears among large files, and so does the cached big.bin, which also sits in
    // junkFiles.
    ASSERT_EQ(idsOf(Category::largeFiles),
              (std::vector<std::string>{tmp / "home/.cache/app/big.bin", downloads + "/Old.app",
                                        downloads + "/film.mkv", downloads + "/movie.mkv",
                                        tmp / "home/media/song.flac"}));
    ASSERT_EQ(idsOf(Category::oldFiles), (std::vector<std::string>{downloads}));
    // 5001 is big.bin's 5000 bytes plus blob's single byte.
    EXPECT_EQ(totalOf(Category::junkFiles), 5001);

    // The whole of Downloads is selected among old files, a cached file among large ones; the film
    // changes after the scan, so it is not removed.
    cleaner->setSelectedIds(Category::oldFiles, {downloads});
    cleaner->setSelectedIds(Category::largeFiles, {tmp / "home/.cache/app/big.bin"});
    // The film is rewritten at 6500 bytes, so its identity no longer matches the scan.
    std::filesystem::rename(downloads + "/film.mkv", tmp / "home/film.orig");
    tmp.writeFile("home/Downloads/film.mkv", std::string(6500, 'F'));
    cleaner->clean();
    waitFor(Kind::scanned, *cleaner);
    main.loop().drain();

    // movie.mkv and Old.app went through the oldFiles clean, and big.bin through largeFiles.
    EXPECT_FALSE(exists(downloads + "/movie.mkv"));
    EXPECT_FALSE(exists(downloads + "/Old.app"));
    EXPECT_FALSE(exists(tmp / "home/.cache/app/big.bin"));
    // movie.mkv was removed by the oldFiles clean, yet it also leaves largeFiles, because every
    // category drops the removed paths.
    EXPECT_EQ(idsOf(Category::largeFiles),
              (std::vector<std::string>{downloads + "/film.mkv", tmp / "home/media/song.flac"}));
    EXPECT_EQ(totalOf(Category::largeFiles), 6000 + 7000) << "the film as the scan found it";
    // The junkFiles total falls from 5001 to 1 because big.bin went through another category.
    EXPECT_EQ(totalOf(Category::junkFiles), 1) << "the cached file left the whole-definition row";
    auto old = nodesOf(*cleaner, Category::oldFiles);
    ASSERT_EQ(old.size(), 1u);
    ASSERT_TRUE(old[0]->children());
    ASSERT_EQ(old[0]->children()->size(), 1u);
    // Only the film is left under Downloads; the other entries are gone.
    EXPECT_EQ(old[0]->children()->front()->id(), downloads + "/film.mkv");
    // The film's failure is stored under the selected Downloads row.
    EXPECT_TRUE(cleaner->errorStore()->error(*old[0]));
    // Downloads is still selected after the clean and is counted again by setState, so the
    // selected size equals its remaining size.
    EXPECT_EQ(cleaner->selectedSize(), old[0]->size());
}

TEST_F(CleanerTest, TheApplicationContextLoadsTheMainBundlesDefinitions) {
    // Points the main bundle at the test bundle, so the application context reads its three
    // definitions.
    velmor::testing::ScopedEnvironment mainBundle({{velmor::Bundle::mainBundleEnvironmentKey, bundle.path()}});
    Context context = Context::makeForApplication(nullptr);
    ASSERT_TRUE(context.cleaner);
    EXPECT_EQ(context.cleaner->fileFinderCategories().size(), 3u);
    EXPECT_FALSE(context.updatingSystem);
    ASSERT_TRUE(context.loggerFactory);
    EXPECT_TRUE(context.loggerFactory("Any"));
}

} // namespace
} // namespace marrowdale
