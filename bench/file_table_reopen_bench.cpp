// Comes back to a table whose folders are all open and whose rows are all selected, as the main
// box does on a switch of category and at a clean's start and end: a new table, opened as it was
// left. A trash of `project-N/part-M/f0..f4` (four parts a project, below two enclosing folders),
// made up in memory, at 552 to 4,402 open folders. Prints the processor time of a switch back
// (the table made, opened and drawn) and of a clean's start (made and opened, kept hidden), best
// of three each. An optional argument sets the largest number of projects.
#include "app/model/testing/ProjectTree.hpp"
#include "app/ui/look/DarkLook.hpp"
#include "app/ui/runtime/QtMainExecutor.hpp"
#include "app/ui/table/FileSelector.hpp"
#include "app/ui/table/FileTableModel.hpp"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>

namespace {

using Ids = std::unordered_set<std::string>;

constexpr int runs = 3;
constexpr int partsPerProject = 4;
constexpr int filesPerPart = 5;

double processorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

marrowdale::CleanableNodes trash(int projects) {
    const std::string root = "/nonexistent/velmor-reopen-bench/Trash";
    auto projectNodes = marrowdale::testing::projectTree(root + "/files", projects, partsPerProject, filesPerPart);
    std::int64_t size = 0;
    for (const auto& project : projectNodes) {
        size += project.asFolder()->contentSize;
    }
    std::vector<sweepkit::FileSystemNode> top;
    top.push_back(sweepkit::FileSystemNode::folder(velmor::URL::fileURL(root + "/files"), size,
                                                   std::move(projectNodes)));
    return {marrowdale::CleanableNode::node(
        sweepkit::FileSystemNode::folder(velmor::URL::fileURL(root), size, std::move(top)))};
}

} // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 880;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    marrowdale::applyDarkLook(application);
    velmor::MainActor::install(std::make_shared<marrowdale::QtMainExecutor>());

    std::printf("open folders  rows  switch back (s)  clean's start (s)  processor time, best of %d\n", runs);
    for (int projects : {110, 220, 440, 660, 880}) {
        if (projects > largest) {
            break;
        }
        const marrowdale::CleanableNodes nodes = trash(projects);
        Ids selected;
        Ids open;
        marrowdale::testing::collectIds(nodes, selected, open);
        const Ids all = selected;
        marrowdale::SelectionBinding binding{[&]() -> const Ids& { return selected; },
                                             [&](const marrowdale::SelectionChange& change) {
                                                 for (const auto& id : change.removed) {
                                                     selected.erase(id);
                                                 }
                                                 selected.insert(change.added.begin(), change.added.end());
                                             },
                                             {}};
        auto comeBack = [&](bool shown) {
            double best = 1e9;
            for (int run = 0; run < runs; ++run) {
                const double start = processorSeconds();
                auto selector = std::make_unique<marrowdale::FileSelector>(nodes, nullptr, binding);
                selector->open(open);
                selector->resize(1000, 700);
                if (shown) {
                    selector->show();
                    QApplication::processEvents();
                    selector->grab();
                }
                best = std::min(best, processorSeconds() - start);
                // Checked outside the measure: listing the selected rows costs the rows times the
                // ranges, which the window never pays.
                if (selector->view().selectionModel()->selectedRows().size() !=
                    static_cast<qsizetype>(all.size())) {
                    std::fprintf(stderr, "not every row is shown selected\n");
                    std::exit(1);
                }
                selector.reset();
                QApplication::processEvents();
            }
            return best;
        };
        const double switchBack = comeBack(true);
        const double cleanStart = comeBack(false);
        std::printf("%12zu  %6zu  %15.3f  %17.3f\n", open.size(), all.size(), switchBack, cleanStart);
        std::fflush(stdout);
    }
    velmor::MainActor::uninstall();
    return 0;
}
