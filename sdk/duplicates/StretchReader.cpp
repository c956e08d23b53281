/*
 * Reads the walks into stretches on a pool thread and hands them to `next` through a queue of at
 * most two, guarded by one mutex and condition variable. `readAhead` alternates `readStretch` and
 * `queue` until the walks end, a cancel, a thrown failure, or the destructor sets `stopped_`, then
 * records `ended_` and the failure. `next` takes queued stretches first and rethrows the failure
 * only once the queue is empty. Without a thread, `next` calls `readStretch` itself.
 */
#include "sdk/duplicates/StretchReader.hpp"

#include <system_error>
#include <utility>

namespace sweepkit {

namespace {

void skipQuietly(BaseFilesIterator& iterator) {
    try {
        iterator.skip();
    } catch (...) {
        // The folder is then walked like any other.
    }
}

} // namespace

StretchReader::StretchReader(std::vector<std::unique_ptr<BaseFilesIterator>>& iterators,
                             pipeline::DuplicateProcessorPipelineNode& pipeline,
                             velmor::ProgressHandler& progress)
    : iterators_(iterators), pipeline_(pipeline), progress_(progress) {
    try {
        // If `async` throws, `readingAhead_` stays false and `next` does the reading.
        reading_.async([this] { readAhead(); });
        readingAhead_ = true;
    } catch (const std::system_error&) {
        // No thread to spare: each stretch is read when it is asked for.
    }
}

StretchReader::~StretchReader() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    // Setting `stopped_` wakes a `queue` waiting for room, but a `readStretch` already running
    // finishes its stretch first.
    reading_.wait();
}

bool StretchReader::readStretch(Stretch& stretch) {
    while (walk_ < iterators_.size()) {
        if (progress_.isCancelled()) {
            return false;
        }
        BaseFilesIterator& iterator = *iterators_[walk_];
        bool walkEnded = false;
        // A stretch closes at 512 files or 4096 reads, whichever comes first.
        while (stretch.files < filesPerStretch && stretch.reads.size() < eventsPerStretch &&
               !progress_.isCancelled()) {
            std::optional<Event> event = iterator.next();
            if (!event) {
                walkEnded = true;
                break;
            }
            progress_.incrementTotalUnitCount();
            if (event->kind() == Event::Kind::file) {
                ++stretch.files;
                stretch.reads.push_back(Read{std::move(*event), std::nullopt});
                continue;
            }
            pipeline::DuplicateProcessorResult answer = pipeline_.process(*event);
            if (answer.skipsFolder()) {
                skipQuietly(iterator);
            }
            stretch.reads.push_back(Read{std::move(*event), std::move(answer)});
        }
        // The walk moves on only when its iterator returned nothing; a stretch cut short by the
        // bounds resumes the same walk on the next call.
        if (walkEnded) {
            ++walk_;
        }
        // A walk that ended with nothing read loops on to the next walk instead of returning an
        // empty stretch.
        if (!stretch.reads.empty()) {
            return true;
        }
    }
    return false;
}

void StretchReader::readAhead() {
    std::exception_ptr failure;
    try {
        for (;;) {
            Stretch stretch;
            if (!readStretch(stretch) || !queue(std::move(stretch))) {
                break;
            }
        }
    } catch (...) {
        // A failure ends all reading, so later walks are never read.
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        failure_ = failure;
    }
    changed_.notify_all();
}

bool StretchReader::queue(Stretch stretch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || ready_.size() < stretchesAhead; });
    if (stopped_) {
        return false;
    }
    ready_.push_back(std::move(stretch));
    lock.unlock();
    changed_.notify_all();
    return true;
}

std::optional<Stretch> StretchReader::next() {
    if (!readingAhead_) {
        Stretch stretch;
        if (!readStretch(stretch)) {
            return std::nullopt;
        }
        return stretch;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (!ready_.empty()) {
        Stretch stretch = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return stretch;
    }
    // `exchange` clears the failure, so it is thrown once and later calls return nothing.
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) {
        std::rethrow_exception(failure);
    }
    return std::nullopt;
}

} // namespace sweepkit
