#include "sdk/duplicates/pipeline/HashGroupper.hpp"

#include "platform/concurrency/CancellationError.hpp"
#include "platform/hashing/HMAC.hpp"
#include "sdk/duplicates/pipeline/ListedFile.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace sweepkit::pipeline {

namespace {

// Whether `stat` still describes the file `listed` did: a digest made for one is the other's.
bool sameListing(const velmor::Stat* listed, const velmor::Stat& stat) {
    return listed != nullptr && stat.st_dev == listed->st_dev && stat.st_ino == listed->st_ino &&
           stat.st_size == listed->st_size && stat.st_mtimespec == listed->st_mtimespec;
}

// Bytes read at once: large sequential reads cost the fewest system calls, and one read is never
// more than the cache holds for it.
constexpr std::size_t readSize = std::size_t{1} << 20;
// How far ahead of the digest a large file is asked to be read: enough to keep a disk busy while
// the bytes before are digested, never so much that a very large file crowds out the cache.
constexpr std::int64_t readAhead = 8 << 20;

// The keyed digest of at most `maxReadSize` leading bytes of the file at `path`, read in reads of
// `buffer`'s size. The digest does not depend on how its bytes are cut.
Digest digestOf(const std::string& path, const velmor::Stat* listed, std::int64_t maxReadSize,
                velmor::HMAC& hmac, std::span<std::uint8_t> buffer, const velmor::ProgressHandler* probe) {
    ListedFile file(path, listed);
    // Reading one byte past the listed size tells a file that grew from one that did not.
    const std::int64_t expected = std::min(file.size(), maxReadSize);
    const std::int64_t limit = file.size() < maxReadSize ? file.size() + 1 : maxReadSize;
    const auto bufferSize = static_cast<std::int64_t>(buffer.size());
    // The window asked for ahead slides along with what is read.
    const bool large = limit > bufferSize;
    if (large) {
        file.adviseSequential();
        file.adviseWillNeed(0, readAhead);
    }
    hmac.reset();
    std::int64_t total = 0;
    while (total < limit) {
        if (probe != nullptr && probe->isCancelled()) {
            throw velmor::CancellationError();
        }
        const auto wanted = static_cast<std::size_t>(std::min(bufferSize, limit - total));
        const std::size_t count = file.read(buffer.first(wanted));
        if (large && total + readAhead < limit) {
            file.adviseWillNeed(total + readAhead, static_cast<std::int64_t>(count));
        }
        hmac.update(buffer.first(count));
        total += static_cast<std::int64_t>(count);
        if (count < wanted) {
            break;
        }
    }
    if (total != expected) {
        throw velmor::ErrorException(ListedFile::changedError(path));
    }
    Digest digest;
    hmac.finalize(digest.span());
    return digest;
}

// The bytes of one read, left as they come: most digests touch only their first page or two.
struct ReadBuffer {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(readSize);
    std::span<std::uint8_t> span() { return {bytes.get(), readSize}; }
};

// A digest worked out beforehand: filled on another thread, read here once the lookahead is done.
// It holds what the work needs besides the file's path, the key it is found under, so that handing
// the work over copies nothing.
struct Prefetched {
    velmor::Stat stat;
    std::int64_t maxReadSize = 0;
    std::shared_ptr<const velmor::ProgressHandler> probe;
    bool done = false;
    Digest digest;
    std::exception_ptr failure;
};

} // namespace

// What the copies of a computer share over a run: one digest context, one read buffer, the last
// few digests that cover a whole file, so that another level need not read it again, and the
// digests a lookahead worked out for each level.
class HashGroupper::Run {
public:
    explicit Run(std::uint32_t algorithm) : hmac(static_cast<velmor::HMAC::Algorithm>(algorithm), {}) {}

    const Digest* wholeDigest(const Event& event) const {
        for (const auto& entry : recent_) {
            // The records first: they differ at once for another file, where paths of one folder
            // share all but their last few bytes.
            if (!entry.path.empty() && sameListing(event.stat(), entry.stat) && entry.path == event.path()) {
                return &entry.digest;
            }
        }
        return nullptr;
    }
    void rememberWholeDigest(const Event& event, const Digest& digest) {
        Remembered& entry = recent_[next_];
        next_ = (next_ + 1) % recent_.size();
        entry.path = event.path();
        entry.stat = *event.stat();
        entry.digest = digest;
    }

    // The digests worked out beforehand for the files of one level, by path.
    std::unordered_map<std::string, Prefetched>& prefetched(std::int64_t maxReadSize) {
        return prefetched_[maxReadSize];
    }
    // A digest worked out beforehand at another level that covers the whole of the event's file,
    // a file of one chunk: it is the digest at every level that reads the whole of it.
    const Digest* prefetchedWholeDigest(const Event& event, std::int64_t chunk) const {
        for (const auto& [maxReadSize, files] : prefetched_) {
            auto found = files.find(event.path());
            if (event.stat()->st_size <= std::min(chunk, maxReadSize) && found != files.end() &&
                found->second.done && !found->second.failure &&
                sameListing(event.stat(), found->second.stat)) {
                return &found->second.digest;
            }
        }
        return nullptr;
    }
    void dropPrefetched() { prefetched_.clear(); }

    velmor::HMAC hmac;
    ReadBuffer buffer;

private:
    struct Remembered {
        std::string path;
        velmor::Stat stat;
        Digest digest;
    };

    // A new group's first two files are digested at one level, then at the next: four covers them.
    std::array<Remembered, 4> recent_;
    std::size_t next_ = 0;
    std::map<std::int64_t, std::unordered_map<std::string, Prefetched>> prefetched_;
};

HashGroupper::HashGroupper(std::int64_t maxReadSize, std::shared_ptr<const velmor::Logger> logger,
                           std::shared_ptr<const velmor::ProgressHandler> probe)
    : level_(std::make_shared<const Level>(
          Level{maxReadSize, std::move(logger), std::move(probe), std::make_shared<Run>(md5)})) {}

HashGroupper HashGroupper::readingUpTo(std::int64_t maxReadSize) const {
    return HashGroupper(
        std::make_shared<const Level>(Level{maxReadSize, level_->logger, level_->probe, level_->run}));
}

std::optional<HashGroupper::IdentifierType> HashGroupper::identifier(const Event& event) const {
    Run& run = *level_->run;
    const velmor::Stat* listed = event.stat();
    // A digest of a whole file is remembered however it was made, as the next level may ask for it.
    auto taken = [&](const Digest& digest) {
        recall(event, digest);
        return digest;
    };

    auto& prefetched = run.prefetched(level_->maxReadSize);
    if (auto found = prefetched.find(event.path()); found != prefetched.end()) {
        Prefetched entry = std::move(found->second);
        prefetched.erase(found);
        if (entry.done && sameListing(listed, entry.stat)) {
            if (entry.failure) {
                std::rethrow_exception(entry.failure);
            }
            return taken(entry.digest);
        }
    }
    if (fitsOneChunk(listed)) {
        if (const Digest* digest = run.wholeDigest(event)) {
            return *digest;
        }
    }
    return taken(digestOf(event.path(), listed, level_->maxReadSize, run.hmac, run.buffer.span(),
                          level_->probe.get()));
}

void HashGroupper::recall(const Event& event, const IdentifierType& digest) const {
    Run& run = *level_->run;
    if (fitsOneChunk(event.stat()) && run.wholeDigest(event) == nullptr) {
        run.rememberWholeDigest(event, digest);
    }
}

std::optional<HashGroupper::IdentifierType> HashGroupper::anticipatedIdentifier(const Event& event,
                                                                                Lookahead& lookahead) const {
    Run& run = *level_->run;
    const velmor::Stat* listed = event.stat();
    if (listed == nullptr) {
        return std::nullopt;
    }
    auto& prefetched = run.prefetched(level_->maxReadSize);
    if (auto found = prefetched.find(event.path()); found != prefetched.end()) {
        const Prefetched& entry = found->second;
        if (entry.done && !entry.failure && sameListing(listed, entry.stat)) {
            return entry.digest;
        }
        return std::nullopt;
    }
    lookahead.atEnd(&run, [run = level_->run] { run->dropPrefetched(); });
    auto* item = &*prefetched.try_emplace(event.path()).first;
    Prefetched& entry = item->second;
    entry.stat = *listed;

    // A file of one chunk has the digest it was given at another level, now or before.
    if (fitsOneChunk(listed)) {
        const Digest* digest = run.prefetchedWholeDigest(event, bufferSize());
        if (digest == nullptr) {
            digest = run.wholeDigest(event);
        }
        if (digest != nullptr) {
            entry.digest = *digest;
            entry.done = true;
            return entry.digest;
        }
    }

    const auto bytes = static_cast<std::uint64_t>(std::min(listed->st_size, level_->maxReadSize));
    entry.maxReadSize = level_->maxReadSize;
    entry.probe = level_->probe;
    lookahead.request(
        [item] {
            auto& [path, entry] = *item;
            try {
                // One context and buffer for each thread that works for a lookahead.
                thread_local velmor::HMAC context(static_cast<velmor::HMAC::Algorithm>(md5), {});
                thread_local ReadBuffer buffer;
                entry.digest =
                    digestOf(path, &entry.stat, entry.maxReadSize, context, buffer.span(), entry.probe.get());
            } catch (...) {
                entry.failure = std::current_exception();
            }
            entry.done = true;
        },
        bytes);
    return std::nullopt;
}

} // namespace sweepkit::pipeline
