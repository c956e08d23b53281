/*
 * Keeps the cleaning screen's state on the main thread: the phase with its per-category results,
 * the selected row ids per category with their running size, the shared error store, and the root
 * volume's figures. scan and clean each cancel the current task, take a new run number and start a
 * task that fans out over categories in a task group. Their outcome is applied through
 * MainActor::run only when isCurrent accepts that run number, so a replaced run shows nothing. The
 * selection can change in any phase, but its size is counted only while scanned, and setState
 * rebuilds that count from scratch.
 */
#include "app/model/cleaner/Cleaner.hpp"

#include "app/model/cleaner/CategoryCleaner.hpp"
#include "app/model/nodes/Selection.hpp"
#include "foundation/core/collections/AsyncThreadSafeDictionary.hpp"
#include "platform/concurrency/MainActor.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/fs/Volume.hpp"

#include <algorithm>

namespace marrowdale {

using velmor::MainActor;

Cleaner::Cleaner(std::shared_ptr<const velmor::Logger> logger, std::vector<FileFinderCategory> definitions)
    : fileFinderCategories_(std::move(definitions)), logger_(std::move(logger)),
      errorStore_(MainActor::makeShared<ErrorStore>()) {}

// Must be called on the main thread, as the assertion checks.
std::shared_ptr<Cleaner> Cleaner::make(const velmor::LoggerFactory& loggerFactory,
                                       const velmor::Bundle& bundle) {
    MainActor::assertIsolated();
    std::shared_ptr<const velmor::Logger> logger = loggerFactory("Cleaner");
    std::vector<FileFinderCategory> definitions;
    // A bundle whose definitions cannot be loaded still yields a cleaner, with no definitions and
    // one logged error line.
    try {
        definitions = loadFileFinderCategories(bundle);
    } catch (...) {
        const velmor::Error error = velmor::errorFromException(std::current_exception());
        logger->error([&] { return "Failed to fetch fileFinderCategories: " + error.description(); });
    }
    auto cleaner = MainActor::makeShared<Cleaner>(std::move(logger), std::move(definitions));
    // The volume figures are read later on the main thread, not inside make. The weak pointer
    // keeps the posted block from keeping a released cleaner alive.
    MainActor::post([weak = std::weak_ptr<Cleaner>(cleaner)] {
        if (auto cleaner = weak.lock()) {
            cleaner->updateVolumeInfo();
        }
    });
    return cleaner;
}

void Cleaner::setState(State state) {
    state_ = std::move(state);
    // Only categories whose scan succeeded contribute rows; error results add nothing.
    CleanableNodes forest;
    if (state_.kind == State::Kind::scanned) {
        for (const auto& [category, result] : state_.results) {
            if (auto nodes = std::get_if<CleanableNodes>(&result)) {
                forest.insert(forest.end(), nodes->begin(), nodes->end());
            }
        }
    }
    // Every state change recounts the size from scratch and re-adds every selected id. Ids chosen
    // while the state was not scanned are therefore counted once scanned rows exist again.
    selectedSize_.reset(forest);
    if (state_.kind == State::Kind::scanned) {
        for (const auto& [category, ids] : selectedIds_) {
            for (const auto& id : ids) {
                selectedSize_.add(id);
            }
        }
    }
    publishChange();
}

const std::unordered_set<std::string>& Cleaner::selectedIds(Category category) const {
    // A function-local static gives callers a lasting empty set to refer to for a category that
    // was never selected.
    static const std::unordered_set<std::string> none;
    const auto found = selectedIds_.find(category);
    return found == selectedIds_.end() ? none : found->second;
}

void Cleaner::setSelectedIds(Category category, std::unordered_set<std::string> ids) {
    MainActor::assertIsolated();
    // operator[] creates an empty entry for a new category, and hasSelection ignores such entries.
    auto& shown = selectedIds_[category];
    if (state_.kind == State::Kind::scanned) {
        // Only what changed is added to the size or taken from it: comparing the two sets costs a
        // lookup for each selected row, but no row's entries are counted again.
        for (const auto& id : shown) {
            if (!ids.contains(id)) {
                selectedSize_.remove(id);
            }
        }
        for (const auto& id : ids) {
            if (!shown.contains(id)) {
                selectedSize_.add(id);
            }
        }
    }
    // Outside the scanned state the set is still replaced, and the next setState counts it.
    shown = std::move(ids);
    // The revision advances on every call, even when ids equals what was already shown.
    ++selectionRevision_;
    publishChange();
}

void Cleaner::changeSelectedIds(Category category, const SelectionChange& change) {
    MainActor::assertIsolated();
    auto& shown = selectedIds_[category];
    const bool scanned = state_.kind == State::Kind::scanned;
    for (const auto& id : change.removed) {
        // erase and insert report whether the id really changed. Removing an unselected id or
        // adding one already selected leaves the size alone.
        if (shown.erase(id) > 0 && scanned) {
            selectedSize_.remove(id);
        }
    }
    for (const auto& id : change.added) {
        if (shown.insert(id).second && scanned) {
            selectedSize_.add(id);
        }
    }
    ++selectionRevision_;
    publishChange();
}

bool Cleaner::hasSelection() const {
    // Empty sets left behind by earlier calls do not count as a selection.
    return std::any_of(selectedIds_.begin(), selectedIds_.end(),
                       [](const auto& entry) { return !entry.second.empty(); });
}

std::int64_t Cleaner::selectedSize() const {
    // Outside the scanned state the size reads 0, even while ids stay selected.
    return state_.kind == State::Kind::scanned ? selectedSize_.total() : 0;
}

void Cleaner::updateVolumeInfo() {
    MainActor::assertIsolated();
    const velmor::URL root = velmor::URL::fileURL("/");
    auto capacity = velmor::Volume::capacity(root);
    // When the root volume cannot be read, the name and both capacities are cleared together, so
    // all three are present or absent as a set.
    if (!capacity) {
        mainVolumeName_.reset();
        volumeAvailableCapacityForImportantUsage_.reset();
        volumeTotalCapacity_.reset();
    } else {
        mainVolumeName_ = velmor::Volume::name(root);
        volumeAvailableCapacityForImportantUsage_ = static_cast<std::int64_t>(capacity->available);
        volumeTotalCapacity_ = static_cast<std::int64_t>(capacity->total);
    }
    publishChange();
}

std::unordered_set<std::string> Cleaner::allSelectedIds() const {
    std::unordered_set<std::string> all;
    for (const auto& [category, ids] : selectedIds_) {
        // An id selected in two categories appears only once in the union.
        all.insert(ids.begin(), ids.end());
    }
    return all;
}

CleanableNodes Cleaner::allSelectedNodes() const {
    MainActor::assertIsolated();
    if (state_.kind != State::Kind::scanned) {
        return {};
    }
    CleanableNodes all;
    for (const auto& [category, result] : state_.results) {
        if (auto nodes = std::get_if<CleanableNodes>(&result)) {
            all.insert(all.end(), nodes->begin(), nodes->end());
        }
    }
    // Every scanned category's rows are matched against the union of all selected ids.
    return selectedNodes(allSelectedIds(), all);
}

void Cleaner::scan() {
    MainActor::assertIsolated();
    // The previous run's failures are cleared before anything else, so the store is already empty
    // when scan returns.
    errorStore_->removeAll();
    currentRun_.cancel();
    setState(State::scanning());

    // Each run takes a new number, and only the task holding the latest number may set the final
    // state.
    const std::uint64_t run = ++runNumber_;
    auto self = shared_from_this();
    currentRun_ = velmor::Task<>::start(
        [self, run, categories = categories_, definitions = fileFinderCategories_, logger = logger_] {
            using Outcome = std::pair<Category, CategoryResult>;
            Results results = velmor::withTaskGroup<Outcome>([&](velmor::TaskGroup<Outcome>& group) {
                for (Category category : categories) {
                    group.addTask([category, &definitions, &logger]() -> Outcome {
                        // A category whose scan throws becomes an error result, so the other
                        // categories still finish.
                        try {
                            return {category, marrowdale::scan(category, definitions, logger)};
                        } catch (...) {
                            return {category, velmor::errorFromException(std::current_exception())};
                        }
                    });
                }
                Results collected;
                // Outcomes arrive in the order they finish, and the map keys them by category.
                while (auto outcome = group.next()) {
                    collected[outcome->first] = std::move(outcome->second);
                }
                return collected;
            });
            MainActor::run([&] {
                // Asked on the main thread, where the press of stop happens: a stop pressed while
                // the state still showed scanning always ends in stopped, however far the scan got.
                if (self->isCurrent(run)) {
                    const bool cancelled = velmor::AnyTask::isCancelled();
                    self->setState(cancelled ? State::stopped() : State::scanned(std::move(results)));
                }
                // results is emptied on the main thread even when the run was replaced and nothing
                // was shown.
                results.clear();
            });
        });
}

void Cleaner::clean() {
    MainActor::assertIsolated();
    // Only scanned rows can be cleaned, so during a scan or another clean this call does nothing.
    if (state_.kind != State::Kind::scanned) {
        return;
    }
    currentRun_.cancel();
    // The results are copied, so the cleaning state shows them while the task works on its own
    // copy.
    Results results = state_.results;
    setState(State::cleaning(results));

    const std::uint64_t run = ++runNumber_;
    auto self = shared_from_this();
    currentRun_ = velmor::Task<>::start([self, run, results = std::move(results)]() mutable {
        // The group's category tasks write into these dictionaries concurrently.
        velmor::AsyncThreadSafeDictionary<Category, CategoryResult> cleaned;
        velmor::AsyncThreadSafeDictionary<Category, std::vector<std::string>> removed;
        velmor::withTaskGroup<void>([&](velmor::TaskGroup<void>& group) {
            for (const auto& [category, old] : results) {
                group.addTask([&self, &cleaned, &removed, run, category, old] {
                    try {
                        std::vector<velmor::URL> urls;
                        try {
                            // The find URLs are worked out on the main thread. If that throws, the
                            // failure is logged and the task returns without a cleaned entry, so
                            // this category is missing from the final results.
                            urls = MainActor::run(
                                [&] { return baseFindURLs(category, self->fileFinderCategories_); });
                        } catch (...) {
                            const velmor::Error error = velmor::errorFromException(std::current_exception());
                            self->logger_->error([&] {
                                return std::string("Could not get find URLs for category ") +
                                       rawValue(category) + ": " + error.description();
                            });
                            return;
                        }
                        // Every category's cleaner gets the union of all selected ids, read at the
                        // moment this task runs.
                        auto ids = MainActor::run([&] { return self->allSelectedIds(); });
                        // The same run number gates both error recording and view updates, so a
                        // replaced clean keeps deleting but shows nothing.
                        CategoryCleaner::Hooks hooks{[self, run] { return self->isCurrent(run); },
                                                     [self, run] {
                                                         if (self->isCurrent(run)) {
                                                             self->publishChange();
                                                         }
                                                     }};
                        CategoryCleaner cleaner(old, std::move(urls), self->errorStore_, self->logger_,
                                                std::move(hooks));
                        cleaned.setValue(category, cleaner.clean(ids));
                        removed.setValue(category, cleaner.removedPaths());
                    } catch (...) {
                        // Nothing may vanish unnoticed: the category keeps what it showed, and the
                        // failure is logged.
                        const velmor::Error error = velmor::errorFromException(std::current_exception());
                        self->logger_->error([&] {
                            return std::string("Could not clean category ") + rawValue(category) + ": " +
                                   error.description();
                        });
                        cleaned.setValue(category, old);
                    }
                });
            }
        });
        // These are read only after withTaskGroup has returned.
        auto dictionary = cleaned.dictionary();
        std::vector<std::string> removedPaths;
        for (auto& [category, paths] : removed.dictionary()) {
            removedPaths.insert(removedPaths.end(), paths.begin(), paths.end());
        }
        MainActor::run([&] {
            if (self->isCurrent(run)) {
                // A file that one category removed may be a row of another (under a folder that
                // only the first one shows): no category keeps showing what is gone.
                const RemovedPaths gone(std::move(removedPaths));
                for (auto& [category, result] : dictionary) {
                    if (auto nodes = std::get_if<CleanableNodes>(&result)) {
                        // Every category is pruned, including the one whose clean removed the
                        // path.
                        pruneRemovedPaths(gone, *nodes);
                    }
                }
                // A category whose task returned early has no entry here, so it leaves the
                // results.
                self->setState(State::scanned(Results(dictionary.begin(), dictionary.end())));
            }
            // Both maps are emptied on the main thread whether or not the run was still current.
            dictionary.clear();
            results.clear();
        });
    });
}

} // namespace marrowdale
