// What a duplicate search costs against jdupes on two loads, each run in a process of its own:
// - large files: four files of 1 GiB, three of them equal and the fourth differing in its last
//   byte, in the cache; the wall time counts, as the whole-file digests are most of the work;
// - many files: the duplicates benchmark's tree of 200,000 small files; the user processor time
//   counts, which a run on a busy machine or a laptop with few cores pays in wall time.
// The trees are made on a memory-backed file system where one has room.
#include "bench/ChildUsage.hpp"
#include "bench/DuplicateTreeContents.hpp"
#include "bench/FoundDuplicates.hpp"
#include "bench/PeerOutput.hpp"
#include "bench/TmpfsFolder.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int runs = 3;
constexpr std::size_t gibibyte = std::size_t{1} << 30;

// Three equal files of 1 GiB and a fourth that differs from them in its last byte.
void makeLargeFiles(const std::string& root) {
    std::vector<std::ofstream> files;
    for (const char* name : {"a", "b", "c", "d"}) {
        files.emplace_back(root + "/" + name, std::ios::binary);
    }
    constexpr std::size_t chunk = std::size_t{1} << 20;
    for (std::size_t written = 0; written < gibibyte; written += chunk) {
        std::string bytes = bench::contents(chunk, written / chunk + 1);
        for (std::size_t index = 0; index < files.size(); ++index) {
            if (index == 3 && written + chunk == gibibyte) {
                bytes.back() = static_cast<char>(bytes.back() ^ 1);
            }
            files[index] << bytes;
        }
    }
}

struct Measured {
    bench::ChildUsage usage;
    bench::FoundDuplicates found;
};

bench::FoundDuplicates readFound(const std::string& output, bool jdupes) {
    bench::FoundDuplicates found;
    std::ifstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (jdupes) {
            bench::readJdupesSummary(line.c_str(), found);
        } else {
            std::sscanf(line.c_str(), "%ld groups, %ld files beyond the first", &found.groups,
                        &found.extraFiles);
        }
    }
    return found;
}

// The least of several runs of jdupes, or of the finder, over `root` by `measure`.
template <typename Measure>
Measured measure(bool jdupes, const std::string& root, const bench::PeerOutput& output, Measure&& by) {
    const std::string file = output.file(jdupes ? "jdupes" : "finder");
    const std::vector<std::string> arguments =
        jdupes ? std::vector<std::string>{"jdupes", "-r", "-q", "-m", root}
               : std::vector<std::string>{"/proc/self/exe", "--find", root};
    Measured measured;
    measured.usage = bench::leastOf(
        runs, [&] { return bench::runChild(arguments, file); }, by);
    measured.found = readFound(file, jdupes);
    return measured;
}

void print(const char* tool, const Measured& measured) {
    std::printf("%s: %.3f s wall, %.3f s user, %.3f s system, %ld groups, %ld files beyond the first\n", tool,
                measured.usage.wallSeconds, measured.usage.userSeconds, measured.usage.systemSeconds,
                measured.found.groups, measured.found.extraFiles);
}

// Measures the finder against jdupes over `root` and prints the ratio of what `by` picks out; gives
// the exit code.
template <typename Measure>
int compare(const std::string& root, const char* figure, double limit, Measure&& by) {
    const bench::PeerOutput output;
    const Measured peer = measure(true, root, output, by);
    print("jdupes", peer);
    const Measured ours = measure(false, root, output, by);
    print("duplicate finder", ours);
    std::printf("ratio finder / jdupes: %.2f (%s, limit %.2f)\n", by(ours.usage) / by(peer.usage), figure,
                limit);
    if (!(ours.found == peer.found)) {
        std::printf("MISMATCH: the finder and jdupes disagree on the duplicates\n");
        return 1;
    }
    return 0;
}

int largeFiles() {
    std::printf("== four files of 1 GiB, three equal\n");
    const bench::TmpfsFolder folder("velmor-duplicates-large", 4 * gibibyte);
    makeLargeFiles(folder.path());
    return compare(folder.path(), "wall time", 1.25,
                   [](const bench::ChildUsage& usage) { return usage.wallSeconds; });
}

int manyFiles() {
    std::printf("== 200,000 small files\n");
    const bench::TmpfsFolder folder("velmor-duplicates-many", 2500ull << 20);
    bench::makeManyFilesTree(folder.path());
    return compare(folder.path(), "user processor time", 2.0,
                   [](const bench::ChildUsage& usage) { return usage.userSeconds; });
}

} // namespace

// With "--find ROOT", finds the duplicates under ROOT and prints what it found; with "--case NAME"
// measures one load ("large-files" or "many-files"); else measures both.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--find") == 0) {
        const bench::FoundDuplicates found = bench::runFinder(argv[2]);
        std::printf("%ld groups, %ld files beyond the first\n", found.groups, found.extraFiles);
        return 0;
    }
    const std::string only = argc == 3 && std::strcmp(argv[1], "--case") == 0 ? argv[2] : "";
    int status = 0;
    if (only.empty() || only == "large-files") {
        status = std::max(status, largeFiles());
    }
    if (only.empty() || only == "many-files") {
        status = std::max(status, manyFiles());
    }
    return status;
}
