#include "app/model/nodes/RemovedPaths.hpp"

#include "platform/fs/URL.hpp"

#include <algorithm>

namespace marrowdale {

namespace {

// Byte order, but with the separator before every other byte, so that what lies below a path
// follows it at once.
bool precedes(std::string_view left, std::string_view right) {
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](char a, char b) {
                                            const int rankA = a == '/' ? -1 : static_cast<unsigned char>(a);
                                            const int rankB = b == '/' ? -1 : static_cast<unsigned char>(b);
                                            return rankA < rankB;
                                        });
}

} // namespace

RemovedPaths::RemovedPaths(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end(), precedes);
    for (auto& path : paths) {
        if (paths_.empty() || !velmor::isPathWithin(path, paths_.back())) {
            paths_.push_back(std::move(path));
        }
    }
}

bool RemovedPaths::contains(std::string_view path) const {
    // The last removed path at or before `path` is the only one that may hold it: any other
    // between a holder and `path` would lie below the holder.
    auto after = std::upper_bound(paths_.begin(), paths_.end(), path, precedes);
    return after != paths_.begin() && velmor::isPathWithin(path, *std::prev(after));
}

bool RemovedPaths::holdsAnyBelow(std::string_view path) const {
    auto after = std::upper_bound(paths_.begin(), paths_.end(), path, precedes);
    return after != paths_.end() && velmor::isPathWithin(*after, path);
}

} // namespace marrowdale
