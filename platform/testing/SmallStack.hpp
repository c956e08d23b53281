#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <pthread.h>

namespace velmor::testing {

// Runs `work` on a thread with a stack of `bytes` and waits for it: work that recurses once per
// level of a deep input overflows there long before it would on a default stack.
template <typename Work> void onSmallStack(std::size_t bytes, Work& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<Work*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attributes, run, &work), 0);
    ::pthread_attr_destroy(&attributes);
    ::pthread_join(thread, nullptr);
}

} // namespace velmor::testing
