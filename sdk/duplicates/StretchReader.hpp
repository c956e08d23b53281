#pragma once

#include "foundation/core/progress/ProgressHandler.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "sdk/duplicates/pipeline/DuplicateProcessorPipelineNode.hpp"
#include "sdk/filesystem/BaseFilesIterator.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sweepkit {

// An event of the walk, with its answer once it has one.
struct Read {
    Event event;
    std::optional<pipeline::DuplicateProcessorResult> answer;
};

// Events of one walk read together, and how many of them are files.
struct Stretch {
    std::vector<Read> reads;
    std::size_t files = 0;
};

// Reads a search's walks, one after another, in stretches of many files, on a thread of its own a
// few stretches ahead of the caller, who answers the files meanwhile. Every event but a file is
// answered as it is read: a folder's answer says whether the walk may go into it, and the pipeline
// keeps the folders' state apart from the files', so answering a folder before the files listed
// before it changes no answer, and the reader's thread and the caller's touch no state in common.
// Each event is counted as it is read. Reading stops at a cancel, looked at before each event.
//
// When the pool has no thread to give, the caller's thread reads each stretch as it asks for it.
class StretchReader {
public:
    StretchReader(std::vector<std::unique_ptr<BaseFilesIterator>>& iterators,
                  pipeline::DuplicateProcessorPipelineNode& pipeline, velmor::ProgressHandler& progress);
    // Stops the reading and waits for it: the walks may be closed then.
    ~StretchReader();
    StretchReader(const StretchReader&) = delete;
    StretchReader& operator=(const StretchReader&) = delete;

    // The next stretch in walk order; nothing once the walks have ended, or a cancel stopped them.
    // A failure of the walk is thrown once every stretch read before it was taken.
    std::optional<Stretch> next();

private:
    // Reads the next stretch into `stretch`; false when nothing is left to read.
    bool readStretch(Stretch& stretch);
    void readAhead();
    // Waits for room and queues `stretch`; false when the reading was stopped meanwhile.
    bool queue(Stretch stretch);

    // Files, and events of any kind, taken together: enough files to keep every thread busy
    // digesting, few enough that the events held meanwhile cost little. Other events count too,
    // so a stretch of folders alone stays short.
    static constexpr std::size_t filesPerStretch = 512;
    static constexpr std::size_t eventsPerStretch = 4096;
    // Stretches read and not yet taken, at most.
    static constexpr std::size_t stretchesAhead = 2;

    std::vector<std::unique_ptr<BaseFilesIterator>>& iterators_;
    pipeline::DuplicateProcessorPipelineNode& pipeline_;
    velmor::ProgressHandler& progress_;
    // The walk being read, on the reading thread only.
    std::size_t walk_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Stretch> ready_;
    bool ended_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
    // Whether a thread of the pool reads ahead; otherwise `next` reads.
    bool readingAhead_ = false;
    velmor::DispatchGroup reading_;
};

} // namespace sweepkit
