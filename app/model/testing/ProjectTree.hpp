#pragma once

// A result tree made up in memory, for the tests and benchmarks that show many open folders:
// `project-N/part-M/fK` below `root`. No file of it exists, so nothing is read from the disk.
#include "app/model/nodes/CleanableNode.hpp"
#include "sdk/finder/records/FileSystemNode.hpp"

#include <string>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace marrowdale::testing {

// The project folders, each of `parts` folders of `files` files of 100, 200, ... bytes.
inline std::vector<sweepkit::FileSystemNode> projectTree(const std::string& root, int projects, int parts,
                                                         int files) {
    std::vector<sweepkit::FileSystemNode> projectNodes;
    for (int project = 0; project < projects; ++project) {
        const std::string projectPath = root + "/project-" + std::to_string(project);
        std::vector<sweepkit::FileSystemNode> partNodes;
        std::int64_t projectSize = 0;
        for (int part = 0; part < parts; ++part) {
            const std::string partPath = projectPath + "/part-" + std::to_string(part);
            std::vector<sweepkit::FileSystemNode> fileNodes;
            std::int64_t partSize = 0;
            for (int file = 0; file < files; ++file) {
                velmor::Stat stat;
                stat.st_mode = S_IFREG | 0644;
                stat.st_size = 100 * (file + 1);
                partSize += stat.st_size;
                fileNodes.push_back(sweepkit::FileSystemNode::item(sweepkit::FileSystemItem{
                    velmor::URL::fileURL(partPath + "/f" + std::to_string(file)), stat, true}));
            }
            projectSize += partSize;
            partNodes.push_back(
                sweepkit::FileSystemNode::folder(velmor::URL::fileURL(partPath), partSize, std::move(fileNodes)));
        }
        projectNodes.push_back(
            sweepkit::FileSystemNode::folder(velmor::URL::fileURL(projectPath), projectSize, std::move(partNodes)));
    }
    return projectNodes;
}

// The ids of `nodes` and of all below them into `all`, and of the folders among them into `folders`.
inline void collectIds(const CleanableNodes& nodes, std::unordered_set<std::string>& all,
                       std::unordered_set<std::string>& folders) {
    for (const auto& node : nodes) {
        all.insert(node->id());
        if (auto& children = node->children()) {
            folders.insert(node->id());
            collectIds(*children, all, folders);
        }
    }
}

} // namespace marrowdale::testing
