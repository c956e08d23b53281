#include "platform/fs/LockQueue.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace velmor {

namespace {

// The line's record, at the start of the lock file: the last ticket given, the last place passed
// and how many times the lock was taken, each as 8 bytes least significant first. An empty file has
// given none, passed none and been taken never.
struct Record {
    std::uint64_t lastTicket = 0;
    std::uint64_t passed = 0;
    std::uint64_t takings = 0;
};
constexpr std::size_t fieldSize = 8;
constexpr std::size_t recordSize = 3 * fieldSize;
// Tickets are the places' bytes, from 1 on; a count past this (a file someone else wrote) starts
// again from 1.
constexpr std::uint64_t ticketLimit = std::uint64_t{1} << 62;
// The record is held only for a read and a write; one held longer belongs to a waiter stopped in
// the middle of changing it, and is not waited for past this.
constexpr auto recordPatience = std::chrono::milliseconds(200);

struct ::flock byteAt(short type, off_t start, off_t length) {
    struct ::flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return range;
}

// The brief lock on byte 0 under which the record changes, held while this lives.
class RecordLock {
public:
    RecordLock(int file, short type) : file_(file) {
        const auto end = std::chrono::steady_clock::now() + recordPatience;
        for (;;) {
            struct ::flock range = byteAt(type, 0, 1);
            if (::fcntl(file_, F_OFD_SETLK, &range) == 0) {
                held_ = true;
                return;
            }
            if ((errno != EAGAIN && errno != EACCES && errno != EINTR) ||
                std::chrono::steady_clock::now() >= end) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~RecordLock() {
        if (held_) {
            struct ::flock range = byteAt(F_UNLCK, 0, 1);
            ::fcntl(file_, F_OFD_SETLK, &range);
        }
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;
    explicit operator bool() const { return held_; }

private:
    int file_;
    bool held_ = false;
};

bool readRecord(int file, Record& record) {
    unsigned char bytes[recordSize] = {};
    // A short file reads as zeros past its end.
    if (::pread(file, bytes, sizeof bytes, 0) < 0) {
        return false;
    }
    auto field = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t index = fieldSize; index-- > 0;) {
            value = value << 8 | bytes[at + index];
        }
        return value;
    };
    record.lastTicket = field(0);
    record.passed = field(fieldSize);
    record.takings = field(2 * fieldSize);
    if (record.lastTicket >= ticketLimit || record.passed > record.lastTicket) {
        record = Record{}; // not what this line writes: begin again
    }
    return true;
}

bool writeRecord(int file, const Record& record) {
    unsigned char bytes[recordSize];
    auto field = [&](std::size_t at, std::uint64_t value) {
        for (std::size_t index = 0; index < fieldSize; ++index) {
            bytes[at + index] = static_cast<unsigned char>(value);
            value >>= 8;
        }
    };
    field(0, record.lastTicket);
    field(fieldSize, record.passed);
    field(2 * fieldSize, record.takings);
    return ::pwrite(file, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
}

} // namespace

LockQueue::LockQueue(int lockFile) : file_(lockFile) {
    join();
}

LockQueue::~LockQueue() {
    leave();
}

void LockQueue::join() {
    RecordLock lock(file_, F_WRLCK);
    Record record;
    if (!lock || !readRecord(file_, record)) {
        return;
    }
    if (++record.lastTicket >= ticketLimit) {
        record.lastTicket = 1;
        record.passed = 0;
    }
    const auto place = static_cast<off_t>(record.lastTicket);
    struct ::flock range = byteAt(F_RDLCK, place, 1);
    if (::fcntl(file_, F_OFD_SETLK, &range) != 0) {
        return;
    }
    place_ = place;
    passed_ = static_cast<off_t>(record.passed);
    if (!writeRecord(file_, record)) {
        leave();
    }
}

void LockQueue::rejoin() {
    leave();
    join();
}

off_t LockQueue::firstPlaceIn(off_t from, off_t to) const {
    // A test for an exclusive lock meets one of the places in the range; the first is before it.
    off_t first = 0;
    while (from < to) {
        struct ::flock range = byteAt(F_WRLCK, from, to - from);
        if (::fcntl(file_, F_OFD_GETLK, &range) != 0 || range.l_type == F_UNLCK) {
            break;
        }
        first = std::max(range.l_start, from);
        to = first;
    }
    return first;
}

bool LockQueue::someoneAhead() {
    if (place_ == 0) {
        return false;
    }
    // Read under the record's lock, not to see half a write; when that is held too long, the mark
    // last seen still holds.
    if (RecordLock lock(file_, F_RDLCK); lock) {
        if (Record record; readRecord(file_, record)) {
            passed_ = std::max(passed_, static_cast<off_t>(record.passed));
        }
    }
    if (place_ <= passed_) {
        return false;
    }
    // An exclusive lock on every place between the last one passed and this one would meet the
    // places of those still waiting there.
    const off_t from = passed_ + 1;
    struct ::flock before = byteAt(F_WRLCK, from, place_ - from);
    return place_ > from && ::fcntl(file_, F_OFD_GETLK, &before) == 0 && before.l_type != F_UNLCK;
}

bool LockQueue::passed() const {
    return place_ != 0 && place_ <= passed_;
}

void LockQueue::passFirstAhead() {
    if (place_ == 0) {
        return;
    }
    RecordLock lock(file_, F_WRLCK);
    Record record;
    if (!lock || !readRecord(file_, record)) {
        return;
    }
    const off_t first = firstPlaceIn(static_cast<off_t>(record.passed) + 1, place_);
    if (first != 0) {
        record.passed = static_cast<std::uint64_t>(first);
        writeRecord(file_, record);
    }
}

void LockQueue::markTaking() {
    RecordLock lock(file_, F_WRLCK);
    Record record;
    if (lock && readRecord(file_, record)) {
        ++record.takings;
        writeRecord(file_, record);
    }
}

std::uint64_t LockQueue::takings() {
    if (RecordLock lock(file_, F_RDLCK); lock) {
        if (Record record; readRecord(file_, record)) {
            takings_ = record.takings;
        }
    }
    return takings_;
}

void LockQueue::leave() {
    if (place_ == 0) {
        return;
    }
    struct ::flock range = byteAt(F_UNLCK, place_, 1);
    ::fcntl(file_, F_OFD_SETLK, &range);
    place_ = 0;
}

} // namespace velmor
