/*
 * Runs a noexcept function on a POSIX thread with a small stack and all signals blocked, and gives
 * the caller a handle holding the raw bytes of its pthread_t. A started thread must be either
 * joined or left, exactly once, because both calls give up the pthread_t.
 */
#include "common/query_threads.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <memory>

namespace system_info_core::detail {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t), "a pthread_t fits the handle");

struct Body {
    void (*run)(void*) noexcept;
    void* arg;
};

void* thread_main(void* start) noexcept {
#if defined(__APPLE__)
    pthread_setname_np(kVolumeQueryThreadName);
#else
    pthread_setname_np(pthread_self(), kVolumeQueryThreadName);
#endif
    // From here the new thread owns the Body and frees it after the run.
    std::unique_ptr<Body> body(static_cast<Body*>(start));
    body->run(body->arg);
    return nullptr;
}

pthread_t thread_of(HelperThread thread) {
    pthread_t id;
    std::memcpy(&id, &thread.handle, sizeof id);
    return id;
}

}  // namespace

int start_helper_thread(void (*body)(void*) noexcept, void* arg, HelperThread& thread) {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error != 0) return error;
    // It makes a few system calls: a small stack.
    std::size_t stack = 256 * 1024;
    if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, stack);
    // A new thread inherits the mask of the one that starts it.
    sigset_t all, previous;
    sigfillset(&all);
    // Blocking before the create leaves no moment in which the new thread could take a signal; the
    // restore below affects only the caller.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    auto* start = new Body{body, arg};
    pthread_t id;
    error = pthread_create(&id, &attr, thread_main, start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    if (error != 0) {
        // No thread exists to free it.
        delete start;
        return error;
    }
    // A pthread_t narrower than the handle would leave the other bytes unset.
    thread.handle = 0;
    std::memcpy(&thread.handle, &id, sizeof id);
    return 0;
}

void join_helper_thread(HelperThread thread) { pthread_join(thread_of(thread), nullptr); }

void leave_helper_thread(HelperThread thread) { pthread_detach(thread_of(thread)); }

}  // namespace system_info_core::detail
