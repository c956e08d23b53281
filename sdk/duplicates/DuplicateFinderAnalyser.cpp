#include "sdk/duplicates/DuplicateFinderAnalyser.hpp"

#include "sdk/duplicates/PostProcessing.hpp"
#include "sdk/duplicates/StretchReader.hpp"
#include "sdk/duplicates/pipeline/BundleIdAndVersionGroupper.hpp"
#include "sdk/duplicates/pipeline/ConditionPipelineNode.hpp"
#include "sdk/duplicates/pipeline/DuplicateStorePipelineNode.hpp"
#include "sdk/duplicates/pipeline/FileFolderSplitterPipelineNode.hpp"
#include "sdk/duplicates/pipeline/FilterPipelineNode.hpp"
#include "sdk/duplicates/pipeline/GrouppingPipelineNode.hpp"
#include "sdk/duplicates/pipeline/HashGroupper.hpp"
#include "sdk/duplicates/pipeline/IsBundleFilter.hpp"
#include "sdk/duplicates/pipeline/PathPatternFilter.hpp"
#include "sdk/duplicates/pipeline/SizeGroupper.hpp"
#include "sdk/duplicates/pipeline/SkipFolderPipelineNode.hpp"
#include "sdk/duplicates/pipeline/SkipHiddenFilesystemItem.hpp"
#include "sdk/duplicates/pipeline/SystemFoldersFilter.hpp"

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sweepkit {

using namespace pipeline;

namespace {

using WholeFileNode = GrouppingPipelineNode<DuplicateStorePipelineNode, HashGroupper>;
using LeadingBytesNode = GrouppingPipelineNode<WholeFileNode, HashGroupper>;
using SizeNode = GrouppingPipelineNode<LeadingBytesNode, SizeGroupper>;
using BundleNode = GrouppingPipelineNode<DuplicateStorePipelineNode, BundleIdAndVersionGroupper>;

std::shared_ptr<DuplicateStorePipelineNode> makeStore(const Event& first) {
    return std::make_shared<DuplicateStorePipelineNode>(first);
}

// Size, then the leading 4000 bytes, then the whole file: each level reads only files that agree
// on every cheaper one.
AnyPipelineNode makeFileChain(const std::shared_ptr<const velmor::Logger>& logger,
                              const std::shared_ptr<const velmor::ProgressHandler>& probe) {
    const HashGroupper leading(4000, logger, probe);
    // Made from the leading computer so that a file of one chunk is not read a second time.
    const HashGroupper wholeFile = leading.readingUpTo(HashGroupper::wholeFile);
    return std::make_shared<SizeNode>(std::nullopt, SizeGroupper{}, [leading, wholeFile](const Event& first) {
        return std::make_shared<LeadingBytesNode>(first, leading, [wholeFile](const Event& opening) {
            return std::make_shared<WholeFileNode>(opening, wholeFile, makeStore);
        });
    });
}

// Records an `error` answer under the file that failed, which a grouping stage may have held since
// an earlier event.
ProcessingError processingError(const velmor::Error& error, const Event& event) {
    const std::string* path = error.stringValue(velmor::Error::filePathKey);
    return ProcessingError{error, path != nullptr ? *path : event.path()};
}

// Works out beforehand, on the pool, the digests that answering the files of `stretch` in turn is
// sure to make. A digest known to be needed only once another is known is asked for in a later
// round, until no stage asks for more, or the last round's digests were the last stage's.
// The groups answered so far, the latest answer of each, by id. The result's map is sorted by id:
// keeping it so while a search of many groups runs costs a walk down the tree for every answer, so
// it is made once, at the end, in one ordered pass.
using FoundGroups = std::unordered_map<velmor::UUID, DuplicateGroup>;

DuplicateFinderResult::GroupsById sortedById(FoundGroups groups) {
    std::vector<std::pair<velmor::UUID, DuplicateGroup*>> byId;
    byId.reserve(groups.size());
    for (auto& [id, group] : groups) {
        byId.emplace_back(id, &group);
    }
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    DuplicateFinderResult::GroupsById sorted;
    for (auto& [id, group] : byId) {
        sorted.emplace_hint(sorted.end(), id, std::move(*group));
    }
    return sorted;
}

void anticipate(DuplicateProcessorPipelineNode& pipeline, const std::vector<Read>& stretch,
                Lookahead& lookahead) {
    const std::size_t width = std::max(1u, std::thread::hardware_concurrency());
    // Each round goes one level deeper; the file chain has three.
    for (int round = 0; round < 8; ++round) {
        for (const Read& read : stretch) {
            if (!read.answer) {
                pipeline.anticipate(read.event, lookahead);
            }
        }
        if (!lookahead.hasWork()) {
            return;
        }
        lookahead.fulfil(width);
        if (!lookahead.worthAnotherRound()) {
            return;
        }
    }
}

} // namespace

AnyPipelineNode DuplicateFinderAnalyser::makePipeline() const {
    const auto hidden = std::make_shared<const SkipHiddenFilesystemItem>();
    auto files = [&] {
        return ConditionPipelineNode::build(settings.skipHiddenFiles, hidden,
                                            DuplicateProcessorResult::notDuplicate(),
                                            [&] { return makeFileChain(logger, progress); });
    };
    auto folders = [&] {
        return ConditionPipelineNode::build(
            settings.skipHiddenFolders, hidden, DuplicateProcessorResult::skipFolder(), [&] {
                return ConditionPipelineNode::build(
                    settings.skipSystemFolders, std::make_shared<const SystemFoldersFilter>(),
                    DuplicateProcessorResult::skipFolder(), [&]() -> AnyPipelineNode {
                        return std::make_shared<FilterPipelineNode>(
                            std::make_shared<const PathPatternFilter>(settings.patternsToSkip),
                            DuplicateProcessorResult::skipFolder(),
                            std::make_shared<FilterPipelineNode>(
                                std::make_shared<const IsBundleFilter>(),
                                DuplicateProcessorResult::notDuplicate(),
                                std::make_shared<SkipFolderPipelineNode>(std::make_shared<BundleNode>(
                                    std::nullopt, BundleIdAndVersionGroupper{}, makeStore))));
                    });
            });
    };
    return std::make_shared<FileFolderSplitterPipelineNode>(files, folders);
}

void recordRunFailure(DuplicateFinderResult& result, std::exception_ptr failure) {
    result.errors.push_back(ProcessingError{velmor::errorFromException(failure), ""});
}

std::shared_ptr<DuplicateFinderResult> failedRunResult(std::exception_ptr failure, bool cancelled) {
    auto result = std::make_shared<DuplicateFinderResult>();
    recordRunFailure(*result, failure);
    result->isLastResult = true;
    result->cancelled = cancelled;
    return result;
}

void DuplicateFinderAnalyser::analyse(std::vector<std::unique_ptr<BaseFilesIterator>> iterators) const {
    auto result = std::make_shared<DuplicateFinderResult>();
    FoundGroups found;

    // Records an answer, in walk order; the event was counted when it was read, and a folder's skip
    // acted on then.
    auto record = [&](const Event& event, const DuplicateProcessorResult& answer) {
        switch (answer.kind()) {
        case DuplicateProcessorResult::Kind::duplicate: {
            const DuplicateGroup& group = *answer.group();
            auto partial = std::make_shared<DuplicateFinderResult>();
            partial->duplicatesByHash.emplace(group.id, group);
            progressHandler(std::move(partial));
            found.insert_or_assign(group.id, group);
            break;
        }
        case DuplicateProcessorResult::Kind::error:
            for (const velmor::Error& error : answer.errors()) {
                result->errors.push_back(processingError(error, event));
            }
            break;
        case DuplicateProcessorResult::Kind::notDuplicate:
        case DuplicateProcessorResult::Kind::skipFolder:
            break;
        }
        progress->incrementCompletedUnitCount();
    };

    // The walks are read in stretches of many files, a few stretches ahead, by a `StretchReader`,
    // which answers every event but a file as it reads it. The files of a stretch are answered
    // here, after the digests they are sure to need were made side by side; then every answer is
    // recorded in walk order. A cancel is looked at before each event is read and before each file
    // is answered.
    // A failure that leaves the walk (the pool or the pipeline out of memory, say) ends it: what was
    // recorded so far is delivered with the failure among the errors, so that the completion is
    // called all the same. Making the pipeline is part of the walk in that.
    //
    // The pipeline holds a node for every group of every stage: it is let go only after the
    // completion, so that taking it apart does not keep the caller waiting for its answer.
    AnyPipelineNode pipeline;
    try {
        pipeline = makePipeline();
        StretchReader reader(iterators, *pipeline, *progress);
        while (std::optional<Stretch> stretch = reader.next()) {
            std::optional<Lookahead> lookahead;
            if (stretch->files > 1) {
                lookahead.emplace();
                anticipate(*pipeline, stretch->reads, *lookahead);
            }
            for (Read& read : stretch->reads) {
                if (!read.answer) {
                    // After a cancel the files left are not answered; what was answered already,
                    // a failure of the walk say, is still recorded.
                    if (progress->isCancelled()) {
                        continue;
                    }
                    read.answer = pipeline->process(read.event);
                }
                record(read.event, *read.answer);
            }
        }
    } catch (...) {
        recordRunFailure(*result, std::current_exception());
    }
    iterators.clear();

    try {
        result->duplicatesByHash = sortedById(std::move(found));
        postProcess(*result);
    } catch (...) {
        recordRunFailure(*result, std::current_exception());
    }
    result->isLastResult = true;
    progress->completed();
    result->cancelled = progress->isCancelled();
    completionHandler(std::move(result));
    pipeline.reset();
}

} // namespace sweepkit
