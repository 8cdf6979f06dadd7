// The threads that take the promises entry's reads. They are the module's
// own, not the libuv pool: a read that waits on the kernel (a hung file
// system, a FUSE server) then never holds back fs, dns or crypto, and neither
// process.exit() nor a Worker's end waits for it, since libuv joins its pool
// threads when the process exits. Each read is short; no thread sleeps
// through a sampling window (the event loop's timer does the waiting).
#pragma once

#include <mutex>

namespace system_info_node::async {

class Task {
public:
    virtual ~Task() = default;
    // Runs on a reader thread; owns the task from then on.
    virtual void run() noexcept = 0;
    // Whether the task waits in the queue, not yet taken by a thread. Read
    // and written under queue_lock() only.
    bool queued = false;
};

// Queues `task` for a reader thread, starting one when none is idle (up to a
// few, not counting threads stuck in a read for a second or more). False when the task could not be queued or no thread
// could be started; the task stays the caller's then.
bool submit(Task* task) noexcept;

// The lock guarding the queue and every Task::queued.
std::unique_lock<std::mutex> queue_lock();

}  // namespace system_info_node::async
