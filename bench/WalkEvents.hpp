#pragma once

#include "sdk/filesystem/FileSystemIterator.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

// Walks `root` physically as this process's user with `groups`, and gives the number of events.
inline std::size_t walkEvents(const std::string& root, const std::vector<std::uint32_t>& groups) {
    sweepkit::FileSystemIterator iterator(velmor::URL::fileURL(root), sweepkit::Options::physical, ::getuid(),
                                          groups);
    std::size_t events = 0;
    while (auto event = iterator.next()) {
        ++events;
    }
    return events;
}

} // namespace bench
