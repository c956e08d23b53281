/*
 * Checks FileTableModel against real files in a temporary directory: the fixture writes most of
 * five files, sets their access times with utimensat, and turns each into a node of one level. The
 * tests then check the row order under every column and direction, folder levels made only on
 * demand, cell text, dates in three locales, selection ranges, and that reading cells and icons
 * leaves access times as they were. Each model is watched by a QAbstractItemModelTester in fatal
 * mode, so any signal or index that breaks the item-model contract fails the test at once.
 */
#include "app/ui/table/FileTableModel.hpp"

#include "app/ui/text/DisplayText.hpp"
#include "platform/testing/AccessTimes.hpp"
#include "platform/testing/TemporaryDirectory.hpp"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace marrowdale {
namespace {

using sweepkit::FileSystemItem;
using sweepkit::FileSystemNode;
using velmor::URL;

// Two byte spellings of the same name, one composed and one decomposed; as ids they differ, while
// the name order ties them.
const std::string nfc = "caf\xC3\xA9";
const std::string nfd = "cafe\xCC\x81";

// The stat is made up: a regular file with mode 0644 and the given size, so a node can exist
// whether or not a file is at `path`.
FileSystemItem fileItem(const std::string& path, std::int64_t size) {
    velmor::Stat stat;
    stat.st_mode = S_IFREG | 0644;
    stat.st_size = size;
    return FileSystemItem{URL::fileURL(path), stat, true};
}

// One level of files whose names, sizes and access dates tie and differ in every way the order
// cares about. The NFC "café" has no file, so it has no access date.
class FileTableModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        struct Entry {
            std::string name;
            std::int64_t size;
            time_t accessed; // 0: the file is not there
        };
        const Entry entries[] = {
            {"Zed", 300, 2000}, {"apple", 100, 3000}, {nfc, 200, 0}, {nfd, 200, 1000}, {"b", 100, 4000},
        };
        for (const auto& entry : entries) {
            const std::string path = tmp / entry.name;
            if (entry.accessed != 0) {
                tmp.writeFile(entry.name, "x");
                // The first timespec sets the access time to `entry.accessed` seconds; UTIME_OMIT
                // in the second leaves the modification time alone.
                struct timespec times[2] = {{entry.accessed, 0}, {0, UTIME_OMIT}};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
            // A node is made for every entry, the unwritten NFC file included, so the level always
            // has five rows.
            level.push_back(CleanableNode::item(fileItem(path, entry.size)));
        }
    }

    // Reads the display names of the rows below `parent` in view order; `rowCount` is what makes
    // that level if it was not made yet.
    std::vector<std::string> shownNames(const QModelIndex& parent = {}) {
        std::vector<std::string> names;
        for (int row = 0; row < model.rowCount(parent); ++row) {
            names.push_back(model.node(model.index(row, 0, parent))->displayName());
        }
        return names;
    }

    velmor::testing::TemporaryDirectory tmp;
    CleanableNodes level;
    // No error store is given.
    FileTableModel model{nullptr};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(FileTableModelTest, SortsALevelByEachColumnBothWays) {
    using Names = std::vector<std::string>;
    struct Case {
        FileTableColumn column;
        SortOrder order;
        Names expected;
    };
    // Ties keep model order in both directions: reversing the size order gives nfc before nfd and
    // apple before b, not the other way round.
    const Case cases[] = {
        // Upper case before lower case; the two spellings of "café" tie and keep model order.
        {FileTableColumn::name, SortOrder::forward, {"Zed", "apple", "b", nfc, nfd}},
        {FileTableColumn::name, SortOrder::reverse, {nfc, nfd, "b", "apple", "Zed"}},
        {FileTableColumn::size, SortOrder::forward, {"apple", "b", nfc, nfd, "Zed"}},
        {FileTableColumn::size, SortOrder::reverse, {"Zed", nfc, nfd, "apple", "b"}},
        // No date sorts as the distant past.
        {FileTableColumn::lastOpened, SortOrder::forward, {nfc, nfd, "Zed", "apple", "b"}},
        {FileTableColumn::lastOpened, SortOrder::reverse, {"b", "apple", "Zed", nfd, nfc}},
    };
    model.setResult(level);
    // Sizes 300, 200, 200, 100, 100: Zed first, then the 200-byte pair and the 100-byte pair, each
    // pair in model order.
    EXPECT_EQ(shownNames(), (Names{"Zed", nfc, nfd, "apple", "b"})) << "a new table shows the largest first";
    // Each re-sort is one layout change, with no signal per row.
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    for (const auto& c : cases) {
        model.setSortOrder({columnComparator(c.column, c.order)});
        EXPECT_EQ(shownNames(), c.expected)
            << static_cast<int>(c.column) << (c.order == SortOrder::forward ? " up" : " down");
    }
    // Six cases, so exactly six layoutChanged signals: one per setSortOrder call.
    EXPECT_EQ(layouts.count(), static_cast<int>(std::size(cases)));
    EXPECT_EQ(moves.count(), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(FileTableModelTest, AFolderOpensOnlyWhenAskedAndFollowsReSorts) {
    auto folder =
        CleanableNode::node(FileSystemNode::folder(URL::fileURL(tmp / "dir"), 30,
                                                   {FileSystemNode::item(fileItem(tmp / "dir/small", 10)),
                                                    FileSystemNode::item(fileItem(tmp / "dir/big", 20))}));
    auto empty = CleanableNode::node(FileSystemNode::folder(URL::fileURL(tmp / "empty"), 0, {}));
    FileTableModel lazy(nullptr);
    // By default largest first: Zed (300), the folder (30), the empty folder (0), which puts the
    // folder at row 1 and the empty one at row 2.
    lazy.setResult({folder, empty, level[0]});
    ASSERT_EQ(lazy.rowCount(), 3);
    const QModelIndex dir = lazy.index(1, 0); // 30 bytes, after Zed's 300
    ASSERT_EQ(lazy.node(dir), folder.get());
    EXPECT_TRUE(lazy.hasChildren(dir));
    // `hasChildren` is answered from the row's own flag, so the folder's level stays unmade.
    EXPECT_FALSE(lazy.isLevelBuilt(dir)) << "asking whether it opens makes no rows";
    const QModelIndex emptyRow = lazy.index(2, 0);
    EXPECT_FALSE(lazy.hasChildren(emptyRow)) << "an empty folder shows like a file";
    EXPECT_TRUE(lazy.flags(emptyRow) & Qt::ItemNeverHasChildren);
    EXPECT_FALSE(lazy.flags(dir) & Qt::ItemNeverHasChildren);

    // Opened, the level is sorted like the top; a kept index follows its row through a re-sort.
    QAbstractItemModelTester tester(&lazy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The tester is attached first, so it also checks the signals of making this level.
    ASSERT_EQ(lazy.rowCount(dir), 2);
    // Largest first inside the folder, so big (20) is at row 0; column 2 checks that a kept index
    // also keeps its column.
    QPersistentModelIndex big = lazy.index(0, 2, dir);
    EXPECT_EQ(lazy.node(big)->displayName(), "big");
    // Ascending size puts small (10) before big (20) in the folder, and the empty folder (0), the
    // folder (30) and Zed (300) at the top, so big ends at row 1 under the top row 1.
    lazy.setSortOrder({columnComparator(FileTableColumn::size)});
    EXPECT_EQ(big.row(), 1);
    EXPECT_EQ(big.column(), 2);
    EXPECT_EQ(lazy.node(big)->displayName(), "big");
    EXPECT_EQ(lazy.parent(big), lazy.index(1, 0)) << "the folder moved too";
    EXPECT_EQ(lazy.node(lazy.parent(big)), folder.get());
}

TEST_F(FileTableModelTest, CellsShowTheHelpersTextAndIdsKeepTheirBytes) {
    const std::vector<std::string> names = {"a\xFF"
                                            "b",
                                            "line\nbreak", "<b>bold"};
    CleanableNodes odd;
    for (const auto& name : names) {
        odd.push_back(CleanableNode::item(fileItem(tmp / name, 0)));
    }
    model.setResult(odd);
    // An empty order leaves rows in model order, so row `row` is `names[row]`.
    model.setSortOrder({});
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = model.index(row, 0);
        EXPECT_EQ(model.data(index).toString(), displayText(names[row]));
        // The id keeps the raw bytes, the invalid one included, while the cell shows what
        // displayText makes of them.
        EXPECT_EQ(model.node(index)->id(), tmp / names[row]);
        // None of these files is written, so the size cell shows zero and the date cell shows no
        // date.
        EXPECT_EQ(model.data(model.index(row, 1)).toString(), QStringLiteral("Zero kB"));
        EXPECT_EQ(model.data(model.index(row, 2)).toString(), QStringLiteral("--"));
    }
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("line\uFFFDbreak"));
}

TEST_F(FileTableModelTest, DatesReadInTheLocalesShortDateAndTime) {
    // 2001-09-09 13:46:40 in the tests' time zone (UTC).
    const std::string path = tmp.writeFile("afternoon", "x");
    struct timespec times[2] = {{1000000000 + 12 * 3600, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    model.setResult({CleanableNode::item(fileItem(path, 1))});
    struct Case {
        QLocale locale;
        QString shown;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "9/9/01 1:46 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "09.09.01 13:46"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "09/09/2001 13:46"},
    };
    // The default locale is kept and put back at the end, so the tests that follow read dates as
    // before.
    const QLocale before;
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        QString shown = model.data(model.index(0, 2)).toString();
        shown.replace(QChar(0x202F), ' '); // some locale tables put a narrow space before "PM"
        EXPECT_EQ(shown, c.shown) << c.locale.name().toStdString();
    }
    QLocale::setDefault(before);
}

TEST_F(FileTableModelTest, SelectionOfIdsComesAsRangesOfAdjacentRows) {
    model.setResult(level); // Zed, café, café, apple, b
    // Makes the top level before the selection is asked for.
    model.rowCount();
    // Rows are Zed, nfc, nfd, apple, b: Zed and nfc are adjacent and form rows 0 to 1, b is row 4
    // alone, the NFD spelling is a different id and stays out, and an id with no row adds nothing.
    const auto selection = model.selectionOf({tmp / "Zed", tmp / nfc, tmp / "b", tmp / "not-shown"});
    ASSERT_EQ(selection.size(), 2);
    EXPECT_EQ(selection[0].top(), 0);
    EXPECT_EQ(selection[0].bottom(), 1);
    EXPECT_EQ(selection[0].right(), fileTableColumnCount - 1);
    EXPECT_EQ(selection[1].top(), 4);
    EXPECT_EQ(selection[1].bottom(), 4);
}

// Icons of files are told by their content; neither that nor anything else the table shows may make
// an entry look opened just now.
TEST_F(FileTableModelTest, ShowingEveryRowWithItsIconLeavesTheAccessTimes) {
    const std::string folder = tmp.makeDirectory("old");
    const std::string report = tmp.writeFile("old/report", "%PDF-1.4\n%%EOF\n");
    const std::string notes = tmp.writeFile("old/notes.txt", "n");
    // The access times of the paths `ageTree` gives are read before the model sees them and
    // compared once every cell has been read.
    const auto paths = velmor::testing::ageTree(folder);
    const auto before = velmor::testing::accessTimes(paths);
    model.setResult({CleanableNode::node(FileSystemNode::folder(
        URL::fileURL(folder), 2,
        {FileSystemNode::item(fileItem(report, 1)), FileSystemNode::item(fileItem(notes, 1))}))});
    const QModelIndex top = model.index(0, 0);
    ASSERT_EQ(model.rowCount(top), 2);
    for (const QModelIndex& row : {top, model.index(0, 0, top), model.index(1, 0, top)}) {
        // The folder and both files must each get an icon, which is the step that reads file
        // content.
        EXPECT_FALSE(model.data(row, Qt::DecorationRole).value<QIcon>().isNull());
        for (int column = 0; column < fileTableColumnCount; ++column) {
            // Reads the display text of every column, so each kind of cell gets its chance to
            // touch the files.
            model.data(row.siblingAtColumn(column));
        }
    }
    EXPECT_EQ(velmor::testing::accessTimes(paths), before);
}

} // namespace
} // namespace marrowdale
