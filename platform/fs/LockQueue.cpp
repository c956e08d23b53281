#include "platform/fs/LockQueue.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace velmor {

namespace {

// The line's record, at the start of the lock file: the last ticket given, as 8 bytes least
// significant first. An empty file has given none.
constexpr std::size_t recordSize = 8;
// Tickets are the places' bytes, from 1 on; a count past this (a file someone else wrote) starts
// again from 1.
constexpr std::uint64_t ticketLimit = std::uint64_t{1} << 62;
// The record is held only for a read and a write; one held longer belongs to a waiter stopped in
// the middle of taking a ticket, and is not waited for past this.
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
            if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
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

std::uint64_t readLastTicket(int file) {
    unsigned char bytes[recordSize] = {};
    // A short file reads as zeros past its end: nothing given yet.
    if (::pread(file, bytes, sizeof bytes, 0) < 0) {
        return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t index = recordSize; index-- > 0;) {
        value = value << 8 | bytes[index];
    }
    return value;
}

bool writeLastTicket(int file, std::uint64_t value) {
    unsigned char bytes[recordSize];
    for (unsigned char& byte : bytes) {
        byte = static_cast<unsigned char>(value);
        value >>= 8;
    }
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
    RecordLock record(file_, F_WRLCK);
    if (!record) {
        return;
    }
    std::uint64_t ticket = readLastTicket(file_) + 1;
    if (ticket >= ticketLimit) {
        ticket = 1;
    }
    const auto place = static_cast<off_t>(ticket);
    struct ::flock range = byteAt(F_RDLCK, place, 1);
    if (::fcntl(file_, F_OFD_SETLK, &range) != 0) {
        return;
    }
    place_ = place;
    if (!writeLastTicket(file_, ticket)) {
        leave();
    }
}

bool LockQueue::someoneAhead() {
    if (place_ == 0) {
        return false;
    }
    // An exclusive lock on every place before this one would meet the places of those still waiting
    // there; this waiter's own place is past them, and the record's byte before them.
    struct ::flock before = byteAt(F_WRLCK, 1, place_ - 1);
    return place_ > 1 && ::fcntl(file_, F_OFD_GETLK, &before) == 0 && before.l_type != F_UNLCK;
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
