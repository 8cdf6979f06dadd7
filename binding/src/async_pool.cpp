#include "async_pool.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace system_info_node::async {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task*> queue;
    unsigned threads = 0;
    unsigned idle = 0;
};

// Never destroyed: the threads are detached, and one may still be inside a
// read while the process exits and runs its static destructors.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

unsigned max_threads() {
    unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 2u, 8u);
}

void take_tasks(Pool* p) {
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
        lock.unlock();
        task->run();
        lock.lock();
    }
}

// A reader thread takes no signals: they stay with node's own threads, and
// the readers' system calls are not interrupted.
bool start_thread(Pool& p) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(take_tasks, &p).detach();
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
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
    if (p.queue.size() > p.idle && p.threads < max_threads()) {
        if (start_thread(p)) {
            ++p.threads;
        } else if (p.threads == 0) {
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
