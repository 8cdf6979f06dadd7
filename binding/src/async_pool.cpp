#include "async_pool.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <optional>
#include <thread>

namespace system_info_node::async {

namespace {

using Clock = std::chrono::steady_clock;

// A read that has run this long waits on the kernel (a hung mount, a FUSE
// server that does not answer): its thread no longer counts against the
// limit, so that other calls still find threads.
constexpr auto kStuckAfter = std::chrono::seconds(1);
// However many reads are stuck, no more threads than this.
constexpr unsigned kThreadCeiling = 64;

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task*> queue;
    std::list<std::optional<Clock::time_point>> running;  // per thread: when its task began
    unsigned idle = 0;

    unsigned stuck(Clock::time_point now) const {
        unsigned n = 0;
        for (const auto& began : running) n += began && now - *began >= kStuckAfter;
        return n;
    }
};

// One for the process, shared by every environment (the main thread, each
// Worker): the module is never unloaded (it is linked with -z nodelete), so
// a Worker that ends leaves its threads to the next one. Never destroyed: the
// threads are detached, and one may still be inside a read while the process
// exits and runs its static destructors.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

// The reads are short and mostly wait on the kernel's text: a few threads
// serve many calls.
unsigned max_threads() {
    unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 2u, 4u);
}

// The readers' thread name, so that they can be told apart from node's own
// (top -H, /proc/PID/task/*/comm).
constexpr const char* kReaderName = "sysinfo-reader";

void take_tasks(Pool* p, std::list<std::optional<Clock::time_point>>::iterator slot) {
    pthread_setname_np(pthread_self(), kReaderName);
    std::unique_lock<std::mutex> lock(p->mutex);
    for (;;) {
        while (p->queue.empty()) {
            ++p->idle;
            p->wake.wait(lock);
            --p->idle;
        }
        Task* task = p->queue.front();
        p->queue.pop_front();
        task->queued = false;
        *slot = Clock::now();
        lock.unlock();
        task->run();
        lock.lock();
        slot->reset();
    }
}

// A reader thread takes no signals: they stay with node's own threads, and
// the readers' system calls are not interrupted. A new thread inherits the
// mask of the thread that starts it, so the mask is full while it starts.
#if defined(_WIN32)
// Windows delivers no signals to threads: nothing to mask.
struct SignalsBlocked {};
#else
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};
#endif

bool start_thread(Pool& p) {
    try {
        p.running.emplace_back();
    } catch (...) {
        return false;
    }
    [[maybe_unused]] SignalsBlocked blocked;
    try {
        std::thread(take_tasks, &p, std::prev(p.running.end())).detach();
    } catch (...) {
        p.running.pop_back();
        return false;
    }
    return true;
}

}  // namespace

bool submit(Task* task) noexcept {
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    try {
        p.queue.push_back(task);
    } catch (...) {
        return false;
    }
    task->queued = true;
    // More tasks waiting than idle threads to take them: one more thread.
    auto threads = static_cast<unsigned>(p.running.size());
    if (p.queue.size() > p.idle && threads < kThreadCeiling && threads - p.stuck(Clock::now()) < max_threads()) {
        if (!start_thread(p) && threads == 0) {
            p.queue.pop_back();
            task->queued = false;
            return false;
        }
    }
    lock.unlock();
    p.wake.notify_one();
    return true;
}

std::unique_lock<std::mutex> queue_lock() { return std::unique_lock<std::mutex>(pool().mutex); }

}  // namespace system_info_node::async
