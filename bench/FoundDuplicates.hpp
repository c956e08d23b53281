#pragma once

#include "bench/FinderRun.hpp"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace bench {

// What a duplicates tool found: groups of files, and their files beyond the first. Folder groups
// are left out, as the peers make none.
struct FoundDuplicates {
    long groups = 0;
    long extraFiles = 0;

    friend bool operator==(const FoundDuplicates&, const FoundDuplicates&) = default;
};

// Runs the duplicate finder over `root`, with no filter, and waits for its result.
inline FoundDuplicates runFinder(const std::string& root) {
    const auto result = findDuplicates(root);
    FoundDuplicates found;
    for (const auto& [id, group] : result->duplicatesByHash) {
        if (!group.items.empty() && S_ISREG(group.items.begin()->metadata.st_mode)) {
            ++found.groups;
            found.extraFiles += static_cast<long>(group.items.size()) - 1;
        }
    }
    return found;
}

// Reads jdupes' summary line, "N duplicate files (in M sets), occupying ...", into `found`; other
// lines leave it as it is.
inline void readJdupesSummary(const char* line, FoundDuplicates& found) {
    std::sscanf(line, "%ld duplicate files (in %ld sets)", &found.extraFiles, &found.groups);
}

} // namespace bench
