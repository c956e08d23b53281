// Walks, searches and looks for duplicates in a chain of 2,000 folders, each holding a folder that
// may be listed but not searched (mode 0644, made first), a file and the next level; in the same
// run walks it with fts and lists it with `find -printf %s` (warm cache, best of several runs).
// Run it as an ordinary user too: root searches every folder whatever its mode. Prints the walk's
// folder opens per folder and the ratios.
#include "bench/BestOf.hpp"
#include "bench/ShellCommand.hpp"
#include "bench/TemporaryFolder.hpp"
#include "bench/WalkEvents.hpp"
#include "platform/testing/CountedOpenat.hpp"
#include "sdk/duplicates/DuplicateFinder.hpp"
#include "sdk/filesystem/FileSystemIterator.hpp"
#include "sdk/finder/criteria/StatCriterionFactory.hpp"
#include "sdk/finder/tree/TreeFileFinderAnalyzer.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fts.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each timed form is handed to bestSeconds with this count, and the report prints it as "best of".
constexpr int runs = 5;
// Depth of the chain. Each level adds two folders, the unsearchable q and the next level d, so
// 2,000 levels give the 4,001 folders counted below.
constexpr int levels = 2000;

// Prints the failed step with errno's text and ends the benchmark with status 1, so no timing is
// taken over a partly built chain.
void fail(const std::string& what) {
    std::perror(("failed: " + what).c_str());
    std::exit(1);
}

// Each level is reached with openat from the previous level's descriptor, so every call resolves a
// single name however deep the chain already is.
void makeChain(const std::string& top) {
    // If this open fails, parent is negative and the loop's first check reports level 0 instead of
    // handing a bad descriptor to mkdirat.
    int parent = ::open(top.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    for (int level = 0; level < levels; ++level) {
        // The steps short-circuit, so the first failure stops the rest. q is made with 0755 and
        // then set to 0644 by fchmodat, which the umask does not touch: it keeps its read bit, so
        // it can be listed, and loses every execute bit, so it cannot be searched.
        if (parent < 0 || ::mkdirat(parent, "q", 0755) != 0 || ::fchmodat(parent, "q", 0644, 0) != 0 ||
            ::mkdirat(parent, "d", 0755) != 0) {
            fail("the chain's level " + std::to_string(level));
        }
        ::close(::openat(parent, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        // The next level is opened before the current one is closed. A failure leaves parent at
        // -1, and the check at the top of the next iteration reports it.
        const int next = ::openat(parent, "d", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ::close(parent);
        parent = next;
    }
    ::close(parent);
}

} // namespace

int main() {
    const bench::TemporaryFolder folder("listable-chain-bench");
    const std::string root = folder.file("root");
    if (::mkdir(root.c_str(), 0755) != 0) {
        fail("the chain's top");
    }
    makeChain(root);
    // Taken once, outside every timed closure, so looking up the user's groups is never part of a
    // measured walk.
    const std::vector<std::uint32_t> groups = sweepkit::currentUserGroups();

    std::size_t events = 0;
    // Each closure stores its count in a variable captured by reference, so the printed count
    // comes from the last run.
    auto walk = [&] { events = bench::walkEvents(root, groups); };
    std::size_t ftsEntries = 0;
    auto fts = [&] {
        // fts_open wants a null-terminated array of non-const char pointers. The cast only meets
        // that signature.
        char* paths[] = {const_cast<char*>(root.c_str()), nullptr};
        FTS* tree = ::fts_open(paths, FTS_PHYSICAL, nullptr);
        // Reset on every call, because bestSeconds runs the closure several times.
        ftsEntries = 0;
        // If fts_open fails, tree is null and nothing is counted, so the report shows 0 fts
        // entries.
        while (tree != nullptr && ::fts_read(tree) != nullptr) {
            ++ftsEntries;
        }
        if (tree != nullptr) {
            ::fts_close(tree);
        }
    };
    const auto criterion = sweepkit::StatCriterionFactory::sizeGreaterThan(-1);
    const sweepkit::TreeFileFinderAnalyzer analyzer(nullptr);
    std::size_t matches = 0;
    auto search = [&] {
        matches = 0;
        analyzer.analyze({velmor::URL::fileURL(root)}, *criterion,
                         [&](const sweepkit::FileSystemItem&) { ++matches; }, [] {});
    };
    std::size_t duplicateErrors = 0;
    auto duplicates = [&] {
        sweepkit::DuplicateFinder finder(sweepkit::DuplicateFinderSettings(false, false, false, {}));
        // find reports its result through the completion callback. Waiting on this promise makes
        // the closure, and so its timing, end only once the result has arrived.
        std::promise<std::shared_ptr<sweepkit::DuplicateFinderResult>> done;
        finder.find(
            velmor::URL::fileURL(root), [](auto) {}, [&](auto result) { done.set_value(std::move(result)); });
        duplicateErrors = done.get_future().get()->errors.size();
    };
    // Both output streams are discarded, so the time spent printing and any messages find writes
    // about unsearchable folders stay out of the measurement.
    auto find = bench::shellCommand("find '" + root + "' -printf '%s' >/dev/null 2>&1");

    // The counter is read around the single untimed walk, so the difference is the folder opens of
    // exactly one walk.
    const std::size_t before = velmor::testing::openatCalls.load();
    walk(); // warms the cache, and counts the walk's opens
    const std::size_t opens = velmor::testing::openatCalls.load() - before;
    // fts and find are each run once untimed as well, so every form is timed with the cache
    // already filled.
    fts();
    find();
    const double walkSeconds = bench::bestSeconds(runs, walk);
    const double ftsSeconds = bench::bestSeconds(runs, fts);
    const double findSeconds = bench::bestSeconds(runs, find);
    const double searchSeconds = bench::bestSeconds(runs, search);
    const double duplicatesSeconds = bench::bestSeconds(runs, duplicates);

    // q and d at each level plus the top: 2 × 2000 + 1 = 4001.
    const int folders = 2 * levels + 1;
    std::printf("chain: %d levels, %d folders, as uid %u; %zu events per walk, %zu by fts; %zu files "
                "matched, %zu errors in a duplicate run\n",
                levels, folders, ::getuid(), events, ftsEntries, matches, duplicateErrors);
    // For example, 8002 opens over 4001 folders print 2.00 per folder.
    std::printf("walk folder opens: %zu, %.2f per folder\n", opens, static_cast<double>(opens) / folders);
    std::printf("FileSystemIterator:    %.3f s (best of %d)\n", walkSeconds, runs);
    std::printf("fts:                   %.3f s (best of %d)\n", ftsSeconds, runs);
    std::printf("find -printf %%s:       %.3f s (best of %d)\n", findSeconds, runs);
    std::printf("tree engine search:    %.3f s (best of %d)\n", searchSeconds, runs);
    std::printf("duplicate run:         %.3f s (best of %d)\n", duplicatesSeconds, runs);
    // A ratio above 1 means the first form took longer than the reference form it is divided by.
    std::printf("ratio iterator / fts: %.2f\n", walkSeconds / ftsSeconds);
    std::printf("ratio tree engine / find: %.2f\n", searchSeconds / findSeconds);
    std::printf("ratio duplicate run / find: %.2f\n", duplicatesSeconds / findSeconds);
    return 0;
}
