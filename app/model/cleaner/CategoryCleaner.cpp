/*
 * Deletes the rows a user selected in one category's scan result, file by file, and returns the
 * rows that remain. clean(selectedIds) picks the selected rows on the main thread. It then walks
 * each row down through the three payload kinds to single items. Each item goes to the file
 * cleaner, and this task waits for the reply through a checked continuation. Deleted items drop
 * out of the returned trees and their paths collect in removedPaths_. Items that fail stay, and
 * their failure goes to the shared error store under the selected row, but only while the hooks
 * still call this clean current.
 */
#include "app/model/cleaner/CategoryCleaner.hpp"

#include "app/model/nodes/Selection.hpp"
#include "platform/concurrency/CheckedContinuation.hpp"
#include "platform/concurrency/MainActor.hpp"
#include "platform/fs/FileRemover.hpp"

#include <algorithm>

namespace marrowdale {

using sweepkit::FileSystemItem;
using sweepkit::FileSystemNode;
using velmor::MainActor;

namespace {

// What the failure of an item's deletion is shown as: the file cleaner's refusal of an entry that is
// no longer the one the scan found is told in the words the user knows.
velmor::Error shownError(const sweepkit::ProcessingError& failure) {
    // Only this one domain and code pair is translated. Every other failure, such as a permission
    // denial, reaches the store as the remover reported it.
    if (failure.error.domain() == velmor::FileRemover::errorDomain &&
        failure.error.code() == velmor::FileRemover::changedEntryCode) {
        return CategoryCleaner::changedSinceScanError(failure.path);
    }
    return failure.error;
}

} // namespace

// The hooks are wrapped in a shared pointer to const so that the per-item callbacks and the posted
// main-thread blocks can each hold them by copy.
CategoryCleaner::CategoryCleaner(CategoryResult result, std::vector<velmor::URL> baseFindURLs,
                                 std::shared_ptr<ErrorStore> errorStore,
                                 std::shared_ptr<const velmor::Logger> logger, Hooks hooks)
    : result_(std::move(result)), baseFindURLs_(std::move(baseFindURLs)), errorStore_(std::move(errorStore)),
      logger_(std::move(logger)), hooks_(std::make_shared<const Hooks>(std::move(hooks))) {}

// Carries the path under the file-path key next to the user-facing description, which is the text
// the cleaner test compares.
velmor::Error CategoryCleaner::changedSinceScanError(const std::string& path) {
    return velmor::Error("Marrowdale.CategoryCleaner", 0,
                         {{velmor::Error::localizedDescriptionKey,
                           std::string("The file changed since the scan, so it was not deleted.")},
                          {velmor::Error::filePathKey, path}});
}

void CategoryCleaner::record(const velmor::Error& error, const FileSystemItem& item,
                             const CleanableNodePtr& rootNode) {
    // MainActor::run hands back its block's value (clean below uses it), so it returns only after
    // the block has run, and the by-reference captures outlive the block.
    MainActor::run([&] {
        if (hooks_->isStillCurrent()) {
            errorStore_->record(error, item, *rootNode);
        }
    });
}

CategoryResult CategoryCleaner::clean(const std::unordered_set<std::string>& selectedIds) {
    // A category whose scan failed has nothing to delete, so its error result is handed back
    // unchanged.
    if (std::holds_alternative<velmor::Error>(result_)) {
        logger_->debug([] { return std::string("Result is not success, returing uncleaned result"); });
        return result_;
    }
    // Pruning below works on this copy, so result_ keeps the rows as they were scanned.
    CleanableNodes nodes = std::get<CleanableNodes>(result_);
    CleanableNodes toClean = MainActor::run([&] { return selectedNodes(selectedIds, nodes); });
    logger_->debug([&] { return "Total nodes: " + std::to_string(nodes.size()); });
    // When nothing in this category is selected, the rows come back as they were and no file is
    // touched.
    if (toClean.empty()) {
        logger_->debug([] { return std::string("No node to clean, returning uncleaned result"); });
        return nodes;
    }
    logger_->debug([&] { return "Nodes to clean: " + std::to_string(toClean.size()); });

    const sweepkit::FileCleaner fileCleaner;
    std::vector<CleanedNode> cleaned;
    std::size_t pruned = 0;
    auto prune = [&] {
        MainActor::run([&] {
            pruneCleanedNodes(cleaned, nodes);
            hooks_->didPrune();
            pruned += cleaned.size();
            cleaned.clear(); // rows are let go of on the main thread, where they live
        });
    };
    for (const auto& node : toClean) {
        // Each selected row is passed as its own root, so a failure deep inside it is recorded
        // under the row the user selected.
        cleaned.push_back(CleanedNode{node, clean(node, fileCleaner, node)});
        // Cleaned rows leave the view in batches that double in size: the first go at once, and
        // however many rows were selected, the forest is walked only a logarithmic number of times.
        if (cleaned.size() >= std::max<std::size_t>(pruned, 1)) {
            // Example with ten selected rows: the threshold runs 1, 1, 2, 4, 8. Batches of 1, 1, 2
            // and 4 rows are pruned inside the loop, and the last 2 rows are pruned after it.
            prune();
        }
    }
    if (!cleaned.empty()) {
        prune();
    }
    // toClean still refers to the selected rows, so it is emptied on the main thread for the same
    // reason as cleaned.
    return MainActor::run([&] {
        toClean.clear();
        return CategoryResult(std::move(nodes));
    });
}

// A null result means nothing of the row is left. Otherwise the result is a new row built from
// what survived, of the same payload kind.
CleanableNodePtr CategoryCleaner::clean(const CleanableNodePtr& node,
                                        const sweepkit::FileCleaner& fileCleaner,
                                        const CleanableNodePtr& rootNode) {
    const auto& payload = node->payload();
    if (auto item = std::get_if<FileSystemItem>(&payload)) {
        auto rest = clean(*item, fileCleaner, rootNode);
        return rest ? CleanableNode::item(*rest) : nullptr;
    }
    if (auto tree = std::get_if<FileSystemNode>(&payload)) {
        auto rest = clean(*tree, fileCleaner, rootNode);
        return rest ? CleanableNode::node(*rest) : nullptr;
    }
    // For a whole definition's result, each top-level node is cleaned, and parts with something
    // left are kept. If no part is left, the row goes.
    const auto& whole = std::get<CleanableNode::NonBrowsableResult>(payload);
    std::vector<FileSystemNode> kept;
    for (const auto& part : whole.result.nodes) {
        if (auto rest = clean(part, fileCleaner, rootNode)) {
            kept.push_back(std::move(*rest));
        }
    }
    if (kept.empty()) {
        return nullptr;
    }
    // The survivors keep the original errors and cancelled flag, and the third field is passed as
    // false.
    sweepkit::AnalysisResult remainder{std::move(kept), whole.result.errors, false, whole.result.cancelled};
    return CleanableNode::nonBrowsableResult(whole.category, std::move(remainder));
}

std::optional<FileSystemNode> CategoryCleaner::clean(const FileSystemNode& node,
                                                     const sweepkit::FileCleaner& fileCleaner,
                                                     const CleanableNodePtr& rootNode) {
    if (auto item = node.asItem()) {
        auto rest = clean(*item, fileCleaner, rootNode);
        return rest ? std::optional(FileSystemNode::item(*rest)) : std::nullopt;
    }
    const auto& folder = *node.asFolder();
    std::vector<FileSystemNode> kept;
    for (const auto& child : folder.children) {
        if (auto rest = clean(child, fileCleaner, rootNode)) {
            kept.push_back(std::move(*rest));
        }
    }
    // A folder with nothing left under it is dropped from the rows. The folder itself is never
    // handed to the file cleaner here.
    if (kept.empty()) {
        return std::nullopt;
    }
    // What is left below counts, not what the folder held before the clean.
    const std::int64_t remaining = FileSystemNode::sizeOf(kept);
    // Example: a folder holding a.zip and b.zip, where only a.zip was deleted, comes back holding
    // b.zip alone, sized at b.zip's scanned size.
    return FileSystemNode::folder(folder.url, remaining, std::move(kept));
}

std::optional<FileSystemItem> CategoryCleaner::clean(const FileSystemItem& item,
                                                     const sweepkit::FileCleaner& fileCleaner,
                                                     const CleanableNodePtr& rootNode) {
    const std::string path = item.url.path();
    logger_->debug([&] { return "Cleaning file system item at: " + path; });
    // This task blocks until the file cleaner's callback or the catch block below resumes the
    // continuation.
    auto rest = velmor::withCheckedContinuation<std::optional<FileSystemItem>>(
        "clean(fileSystemItem:with:baseFindURLs:rootNode:)",
        [&](velmor::CheckedContinuation<std::optional<FileSystemItem>> continuation) {
            try {
                // The progress is not followed: one item is quick, and a clean is never cancelled.
                // The entry goes only while its path still holds what the scan found.
                fileCleaner.clean(
                    {sweepkit::CleaningEntry{item.url, velmor::FileIdentity::of(item.metadata)}},
                    baseFindURLs_, false,
                    [continuation, item, rootNode, store = errorStore_,
                     hooks = hooks_](sweepkit::CleaningResult result) {
                        // No error means the item went (or was already gone), and nullopt tells
                        // the callers to drop it.
                        if (result.errors.empty()) {
                            continuation.resume(std::nullopt);
                            return;
                        }
                        // Only the first error is shown. The record is posted rather than run, so
                        // it lands on the main thread some time after the reply; the tests drain
                        // the main loop before reading the store.
                        MainActor::post(
                            [store, hooks, error = shownError(result.errors.front()), item, rootNode] {
                                if (hooks->isStillCurrent()) {
                                    store->record(error, item, *rootNode);
                                }
                            });
                        continuation.resume(item);
                    });
            } catch (...) {
                // A throwing file cleaner is treated like a failed deletion: the error is logged,
                // recorded under the root row, and the item kept. Here record runs synchronously,
                // unlike the post above.
                const velmor::Error error = velmor::errorFromException(std::current_exception());
                logger_->error([&] {
                    return "Could not clean file system item at: " + path + ": " + error.description();
                });
                record(error, item, rootNode);
                continuation.resume(item);
            }
        });
    // Only items that came back empty count as removed. The owner later drops rows at these paths
    // from every category.
    if (!rest) {
        removedPaths_.push_back(path);
    }
    return rest;
}

} // namespace marrowdale
