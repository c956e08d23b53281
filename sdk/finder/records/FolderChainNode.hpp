#pragma once

#include "sdk/finder/records/FileSystemNode.hpp"

#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sweepkit::testing {

// The most folders one inside the other that `folderChain` can make within the path limit: "/c",
// then "/d" per level, and "/f" for the item.
inline constexpr std::size_t deepestFolderChain = (PATH_MAX - 1 - 4) / 2;

// For tests: a chain of `levels` folders below "/c", each of 4096 bytes, the deepest holding one
// item "f" of 5 bytes, as a search that matches everything gives for such a chain.
inline FileSystemNode folderChain(std::size_t levels) {
    std::vector<std::string> paths{"/c"};
    while (paths.size() < levels) {
        paths.push_back(paths.back() + "/d");
    }
    velmor::Stat stat;
    stat.st_size = 5;
    FileSystemNode node = FileSystemNode::item(FileSystemItem{velmor::URL::fileURL(paths.back() + "/f"), stat, true});
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        std::vector<FileSystemNode> children;
        children.push_back(std::move(node));
        node = FileSystemNode::folder(velmor::URL::fileURL(*path), 4096, std::move(children));
    }
    return node;
}

} // namespace sweepkit::testing
