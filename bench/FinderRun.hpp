#pragma once

#include "sdk/duplicates/DuplicateFinder.hpp"

#include <future>
#include <memory>
#include <string>

namespace bench {

// The duplicate finder's final result for the tree at `root`, hidden and system entries included,
// as the peers take them.
inline std::shared_ptr<sweepkit::DuplicateFinderResult> findDuplicates(const std::string& root) {
    sweepkit::DuplicateFinder finder(sweepkit::DuplicateFinderSettings(false, false, false, {}));
    std::promise<std::shared_ptr<sweepkit::DuplicateFinderResult>> done;
    finder.find(
        velmor::URL::fileURL(root), [](auto) {}, [&](auto result) { done.set_value(std::move(result)); });
    return done.get_future().get();
}

} // namespace bench
