// Deletes a synthetic tree of 50,000 small files through FileCleaner and, in the same run, an
// identical tree with `rm -rf`, and prints the ratio of the times (best of several runs, each on a
// fresh pair of trees). FileCleaner is given the tree's top folders below the tree as root, as a
// clean gives it entries below a scan root: each is reached from the root without following links.
//
// Then removes half the files of one large folder with the folders left empty removed too, against
// `rm` of the same files, at two sizes so that the growth shows beside the ratio: the folder keeps
// its other half, so the folder pass examines it and leaves it.
//
// With an argument, runs only the case it names: "tree" or "emptied-folders".
#include "bench/BestOf.hpp"
#include "bench/ShellCommand.hpp"
#include "bench/SyntheticTree.hpp"
#include "bench/TemporaryFolder.hpp"
#include "bench/TmpfsFolder.hpp"
#include "sdk/finder/cleaning/FileCleaner.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int topFolders = 50; // 50,000 files
constexpr off_t fileSize = 100;
constexpr int runs = 5;

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

sweepkit::CleaningResult clean(const sweepkit::FileCleaner& cleaner, std::vector<velmor::URL> entries,
                               const std::string& root, bool removeEmptiedFolders) {
    std::promise<sweepkit::CleaningResult> done;
    cleaner.clean(std::move(entries), {velmor::URL::fileURL(root)}, removeEmptiedFolders,
                  [&](sweepkit::CleaningResult result) { done.set_value(std::move(result)); });
    return done.get_future().get();
}

int benchTree() {
    const sweepkit::FileCleaner cleaner;
    double bestCleaner = 1e9;
    double bestRemove = 1e9;
    std::uint64_t reclaimed = 0;
    for (int run = 0; run < runs; ++run) {
        bench::SyntheticTree forCleaner = bench::SyntheticTree::withTopFolders(topFolders, fileSize);
        bench::SyntheticTree forRemove = bench::SyntheticTree::withTopFolders(topFolders, fileSize);
        ::sync();

        auto removeWithRm = [&] {
            auto start = std::chrono::steady_clock::now();
            bench::shellCommand("rm -rf '" + forRemove.root() + "'")();
            bestRemove = std::min(bestRemove, seconds(std::chrono::steady_clock::now() - start));
        };
        // The first removal after the trees were written pays for more of the disk's backlog:
        // the two take turns going first.
        if (run % 2 == 1) {
            removeWithRm();
        }
        auto start = std::chrono::steady_clock::now();
        std::vector<velmor::URL> entries;
        for (int folder = 0; folder < topFolders; ++folder) {
            entries.push_back(velmor::URL::fileURL(forCleaner.root() + "/d" + std::to_string(folder)));
        }
        const auto result = clean(cleaner, std::move(entries), forCleaner.root(), false);
        bestCleaner = std::min(bestCleaner, seconds(std::chrono::steady_clock::now() - start));
        if (!result.errors.empty()) {
            std::fprintf(stderr, "FileCleaner failed: %s\n",
                         result.errors.front().error.description().c_str());
            return 1;
        }
        reclaimed = result.reclaimedBytes;
        if (run % 2 == 0) {
            removeWithRm();
        }
    }
    std::printf("tree: %d files of %ld bytes; FileCleaner reclaimed %llu bytes per run\n", topFolders * 1000,
                static_cast<long>(fileSize), static_cast<unsigned long long>(reclaimed));
    std::printf("rm -rf:        %.3f s (best of %d)\n", bestRemove, runs);
    std::printf("FileCleaner:   %.3f s (best of %d)\n", bestCleaner, runs);
    std::printf("ratio FileCleaner / rm -rf: %.2f\n", bestCleaner / bestRemove);
    return 0;
}

// Half the files of one folder: the names of every other file, from a folder of `files`.
constexpr int everyOther = 2;
constexpr int emptiedRuns = 3;
// Past this many seconds of its runs a case is not run again.
constexpr double emptiedBudget = 60;

// A folder "many" of `files` files of 100 bytes under `root`.
void makeLargeFolder(const std::string& root, int files) {
    const std::string folder = root + "/many";
    ::mkdir(folder.c_str(), 0755);
    const std::string data(static_cast<std::size_t>(fileSize), 'x');
    for (int file = 0; file < files; ++file) {
        const std::string path = folder + "/f" + std::to_string(file);
        const int descriptor = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (descriptor < 0 || ::write(descriptor, data.data(), data.size()) != fileSize) {
            std::perror(("failed: writing " + path).c_str());
            std::exit(1);
        }
        ::close(descriptor);
    }
}

std::vector<std::string> halfOf(const std::string& root, int files) {
    std::vector<std::string> paths;
    for (int file = 0; file < files; file += everyOther) {
        paths.push_back(root + "/many/f" + std::to_string(file));
    }
    return paths;
}

// The cleaner's time for half the files of a folder of `files`, or a negative time on a failure.
double benchEmptiedFolders(const sweepkit::FileCleaner& cleaner, int files) {
    std::printf("== %d of %d files in one folder, with the folders left empty removed\n", files / everyOther,
                files);
    double bestCleaner = 1e9;
    double bestRemove = 1e9;
    double spent = 0;
    for (int run = 0; run < emptiedRuns && spent < emptiedBudget; ++run) {
        const std::uint64_t room = static_cast<std::uint64_t>(files) * 2 * 8192;
        const bench::TmpfsFolder forCleaner("velmor-emptied-bench", room);
        const bench::TmpfsFolder forRemove("velmor-emptied-bench-rm", room);
        makeLargeFolder(forCleaner.path(), files);
        makeLargeFolder(forRemove.path(), files);

        // The list for `rm` lies outside the tree it names.
        const bench::TemporaryFolder lists("velmor-emptied-bench-list");
        {
            std::ofstream list(lists.file("list"));
            for (const std::string& path : halfOf(forRemove.path(), files)) {
                list << path << '\n';
            }
        }
        bestRemove = std::min(
            bestRemove,
            bench::bestSeconds(1, bench::shellCommand("xargs rm -- < '" + lists.file("list") + "'")));

        std::vector<velmor::URL> entries;
        for (const std::string& path : halfOf(forCleaner.path(), files)) {
            entries.push_back(velmor::URL::fileURL(path));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto result = clean(cleaner, std::move(entries), forCleaner.path(), true);
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        bestCleaner = std::min(bestCleaner, elapsed);
        spent += elapsed;
        if (!result.errors.empty()) {
            std::fprintf(stderr, "FileCleaner failed: %s\n",
                         result.errors.front().error.description().c_str());
            return -1;
        }
    }
    std::printf("xargs rm:      %.3f s (best of up to %d)\n", bestRemove, emptiedRuns);
    std::printf("FileCleaner:   %.3f s (best of up to %d)\n", bestCleaner, emptiedRuns);
    std::printf("ratio FileCleaner / rm: %.2f (limit 3)\n", bestCleaner / bestRemove);
    return bestCleaner;
}

int benchEmptiedFolders() {
    const sweepkit::FileCleaner cleaner;
    const double small = benchEmptiedFolders(cleaner, 20000);
    const double large = benchEmptiedFolders(cleaner, 40000);
    if (small < 0 || large < 0) {
        return 1;
    }
    std::printf("ratio FileCleaner 40000 files / FileCleaner 20000 files: %.2f (limit 2.5)\n", large / small);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool all = argc < 2;
    int status = 0;
    if (all || std::strcmp(argv[1], "tree") == 0) {
        status = std::max(status, benchTree());
    }
    if (all || std::strcmp(argv[1], "emptied-folders") == 0) {
        status = std::max(status, benchEmptiedFolders());
    }
    return status;
}
