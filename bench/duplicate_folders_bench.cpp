// A folder and its backup copy, as a user keeps of a photo library or a project: the duplicate
// finder's whole run against `jdupes -r` on the same tree in the same run, for a folder of 40,000
// files and one of 160,000, so that the growth shows beside the ratio. The finder's answer is one
// group of the two folders, which cover every group of files; jdupes has no folder groups and
// answers one set per file.
//
// Then a backup copy in which one file was renamed since, at two sizes: the two folders no longer
// match, and every group of files stays, as jdupes's sets do.
#include "bench/BestOf.hpp"
#include "bench/DuplicateTreeContents.hpp"
#include "bench/FinderRun.hpp"
#include "bench/FoundDuplicates.hpp"
#include "bench/PeerOutput.hpp"
#include "bench/TmpfsFolder.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int runs = 3;
// Past this many seconds of its runs a case is not run again.
constexpr double budget = 60;
constexpr std::size_t largestFile = 4000;

// Files of 1 to 4,000 bytes, each with contents of its own, so that many share a size and are
// digested, as in a real folder.
std::string contentsOfFile(int file) {
    const auto seed = static_cast<std::uint64_t>(file);
    return bench::contents(1 + (seed * 0x9E3779B97F4A7C15ull + 1) % largestFile, seed);
}

// With `renamed`, the copy of the first file has another name in the backup.
void makeFolderAndCopy(const std::string& root, int files, bool renamed) {
    for (const char* folder : {"/project", "/backup"}) {
        ::mkdir((root + folder).c_str(), 0755);
    }
    for (int file = 0; file < files; ++file) {
        const std::string bytes = contentsOfFile(file);
        const std::string name = "/f" + std::to_string(file);
        bench::writeFile(root + "/project" + name, bytes);
        bench::writeFile(root + "/backup" + (renamed && file == 0 ? "/renamed" : name), bytes);
    }
}

struct Found {
    long folderGroups = 0;
    long fileGroups = 0;
};

Found runFinder(const std::string& root) {
    const auto result = bench::findDuplicates(root);
    Found found;
    for (const auto& [id, group] : result->duplicatesByHash) {
        if (!group.items.empty()) {
            ++(S_ISDIR(group.items.begin()->metadata.st_mode) ? found.folderGroups : found.fileGroups);
        }
    }
    return found;
}

// jdupes' sets, from its summary line.
long runJdupes(const std::string& root) {
    bench::FoundDuplicates found;
    FILE* output = ::popen(("jdupes -r -q -m '" + root + "'").c_str(), "r");
    char line[512];
    while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
        bench::readJdupesSummary(line, found);
    }
    if (output == nullptr || ::pclose(output) != 0) {
        std::fprintf(stderr, "failed: jdupes\n");
        std::exit(1);
    }
    return found.groups;
}

// The finder's time for a folder of `files` files and its copy, or a negative time on a wrong
// answer.
double benchCopy(int files, bool renamed, bool withJdupes) {
    std::printf("== a folder of %d files and its backup copy%s\n", files,
                renamed ? ", one file renamed in the copy" : "");
    const bench::TmpfsFolder root("velmor-backup-copy-bench", static_cast<std::uint64_t>(files) * 2 * 8192);
    makeFolderAndCopy(root.path(), files, renamed);

    double jdupesSeconds = 0;
    long sets = 0;
    if (withJdupes) {
        jdupesSeconds = bench::bestSeconds(runs, [&] { sets = runJdupes(root.path()); });
        std::printf("jdupes -r: %.3f s (best of %d), %ld sets\n", jdupesSeconds, runs, sets);
    }
    Found found;
    const double finder = bench::bestSecondsWithin(runs, budget, [&] { found = runFinder(root.path()); });
    std::printf("duplicate finder: %.3f s (best of up to %d), %ld folder groups, %ld file groups\n", finder,
                runs, found.folderGroups, found.fileGroups);
    if (withJdupes) {
        std::printf("ratio finder / jdupes: %.2f (limit 1.25)\n", finder / jdupesSeconds);
    }
    if (!renamed && (found.folderGroups != 1 || found.fileGroups != 0)) {
        std::printf("MISMATCH: the finder did not answer one group of the two folders\n");
        return -1;
    }
    if (renamed && (found.folderGroups != 0 || (withJdupes && found.fileGroups != sets))) {
        std::printf("MISMATCH: the finder and jdupes disagree on the duplicates\n");
        return -1;
    }
    return finder;
}

} // namespace

int main() {
    const bool withJdupes = bench::onPath("jdupes");
    if (!withJdupes) {
        std::printf("skipping jdupes: not installed (scripts/bench.sh installs it)\n");
    }
    const double small = benchCopy(40000, false, withJdupes);
    const double large = benchCopy(160000, false, withJdupes);
    if (small > 0 && large > 0) {
        std::printf("ratio finder 160000 files / finder 40000 files: %.2f (limit 6)\n", large / small);
    }
    const double smallRenamed = benchCopy(10000, true, withJdupes);
    const double largeRenamed = benchCopy(40000, true, withJdupes);
    if (smallRenamed > 0 && largeRenamed > 0) {
        std::printf("ratio finder 40000 files / finder 10000 files: %.2f (limit 6)\n",
                    largeRenamed / smallRenamed);
    }
    return small > 0 && large > 0 && smallRenamed > 0 && largeRenamed > 0 ? 0 : 1;
}
