// Runs a test body on a thread with a small native stack, so that any
// recursion that grows with the input overflows it and fails the test run.
#pragma once

#include <pthread.h>

#include <functional>
#include <stdexcept>

namespace test_support {

inline void run_on_small_stack(const std::function<void()>& body, std::size_t stack_bytes = 512 * 1024) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    auto start = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    int error = pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
}

}  // namespace test_support
