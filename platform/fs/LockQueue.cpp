#include "platform/fs/LockQueue.hpp"

#include <ctime>
#include <fcntl.h>

namespace velmor {

namespace {

struct ::flock byteAt(short type, off_t start, off_t length) {
    struct ::flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return range;
}

} // namespace

LockQueue::LockQueue(int lockFile) : file_(lockFile) {
    // Nanoseconds of the wall clock, which every process on the machine shares (unlike a monotonic
    // clock in a time namespace): two waiters who ask in the same nanosecond just both go first.
    struct ::timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const off_t place = static_cast<off_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    if (place <= 0) {
        return;
    }
    struct ::flock range = byteAt(F_RDLCK, place, 1);
    if (::fcntl(file_, F_OFD_SETLK, &range) == 0) {
        place_ = place;
    }
}

LockQueue::~LockQueue() {
    leave();
}

bool LockQueue::someoneAhead() const {
    if (place_ == 0) {
        return false;
    }
    // An exclusive lock on every place before this one would meet the places of those still waiting
    // there; this waiter's own place is past them.
    struct ::flock before = byteAt(F_WRLCK, 0, place_);
    return ::fcntl(file_, F_OFD_GETLK, &before) == 0 && before.l_type != F_UNLCK;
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
