#include "async_call.hpp"

#include <uv.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async_pool.hpp"

namespace system_info_node::async {

namespace {

constexpr const char* kPromiseReason = "Failed to create a promise";
constexpr const char* kNoThreadReason = "Failed to start a thread for the call";

struct Job;

// A list of jobs linked through Job::next, kept in order.
struct JobList {
    Job* head = nullptr;
    Job* tail = nullptr;
    void append(Job* job);
};

// The way back from the reader threads to one environment's event loop. The
// environment and its jobs share it, so that a job that finishes after its
// environment ended (a terminated Worker) finds it closed and just ends.
struct Channel {
    std::mutex mutex;
    std::atomic<bool> open{true};
    uv_async_t* wake = nullptr;  // used only while open, under the mutex
    JobList finished;            // finished steps, in order

    void deliver(Job* job) noexcept;
    Job* take() noexcept;
};

struct Job final : Task {
    std::shared_ptr<Channel> channel;
    std::unique_ptr<Work> work;
    CallKey key;
    // The calls sharing this read. JavaScript thread only, except while the
    // job is queued for its first step: then under queue_lock().
    std::vector<napi_deferred> deferreds;
    std::optional<Failure> failure;
    std::optional<Clock::time_point> next_due;  // the next step, if any
    Job* next = nullptr;                        // link in a list of jobs

    void run() noexcept override {
        if (!channel->open.load(std::memory_order_acquire)) {
            delete this;
            return;
        }
        try {
            next_due = work->step();
        } catch (...) {
            failure = current_exception_failure();
            next_due.reset();
        }
        channel->deliver(this);
    }
};

void Channel::deliver(Job* job) noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    if (!open.load(std::memory_order_relaxed)) {
        lock.unlock();
        delete job;  // may end the channel itself: nothing of it is used after
        return;
    }
    finished.append(job);
    uv_async_send(wake);
}

Job* Channel::take() noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(finished, JobList{}).head;
}

void JobList::append(Job* job) {
    job->next = nullptr;
    (tail != nullptr ? tail->next : head) = job;
    tail = job;
}

// One environment's calls. Lives from its first call until the environment
// ends (its cleanup hook closes the two handles; the last close frees it).
struct EnvState {
    napi_env env = nullptr;
    uv_loop_t* loop = nullptr;
    std::shared_ptr<Channel> channel;
    uv_async_t* wake = nullptr;   // referenced while a call is pending, so only that keeps the loop alive
    uv_timer_t* timer = nullptr;  // never referenced
    napi_async_context context = nullptr;
    napi_async_cleanup_hook_handle hook = nullptr;
    std::multimap<Clock::time_point, Job*> waiting;  // jobs between two steps
    std::map<CallKey, Job*> joinable;                // queued for their first step
    JobList unsettled;                               // read, their promises not all settled yet
    std::size_t next_deferred = 0;                   // the first unsettled promise of unsettled.head
    std::size_t jobs = 0;                            // jobs not yet settled
    int open_handles = 0;

    void arm_timer() noexcept;
    void settle(JobList ready) noexcept;
    void finish(Job* job) noexcept;
};

// How long one turn of the event loop may spend settling promises before it
// hands back; the rest is settled in later turns, so that timers and I/O go
// on however many results arrive at once.
constexpr auto kSettleSlice = std::chrono::milliseconds(4);

void reject(napi_env env, napi_deferred deferred, const Failure& failure) noexcept {
    // With no Error to reject with (Node-API refuses even that), the promise
    // cannot be settled: as the synchronous frame, which then throws nothing.
    napi_value error = take_failure_value(env, failure);
    if (error != nullptr) napi_reject_deferred(env, deferred, error);
}

void settle_one(napi_env env, Job* job, napi_deferred deferred, bool last) noexcept {
    if (job->failure) {
        reject(env, deferred, *job->failure);
        return;
    }
    Failure failure{napi_generic_failure, {}};
    try {
        Result<napi_value> value = job->work->to_js(env, last);
        if (value) {
            // A deferred is used up by its first resolve or reject, even one
            // that fails: a failed resolve leaves nothing to reject.
            napi_resolve_deferred(env, deferred, value.value());
            return;
        }
        failure = std::move(value.failure());
    } catch (...) {
        failure = current_exception_failure();
    }
    reject(env, deferred, failure);
}

void EnvState::finish(Job* job) noexcept {
    auto found = joinable.find(job->key);
    if (found != joinable.end() && found->second == job) joinable.erase(found);
    delete job;
    if (--jobs == 0) uv_unref(reinterpret_cast<uv_handle_t*>(wake));
}

void EnvState::settle(JobList ready) noexcept {
    if (ready.head != nullptr) {
        (unsettled.tail != nullptr ? unsettled.tail->next : unsettled.head) = ready.head;
        unsettled.tail = ready.tail;
    }
    if (unsettled.head == nullptr) return;
    // Settling runs outside any JavaScript call: a handle scope for the
    // values, and a callback scope so that the promise reactions run when
    // it closes.
    napi_handle_scope scope = nullptr;
    bool scoped = napi_open_handle_scope(env, &scope) == napi_ok;
    napi_callback_scope callback_scope = nullptr;
    bool in_callback = false;
    if (scoped) {
        napi_value resource = nullptr;
        in_callback = napi_create_object(env, &resource) == napi_ok &&
                      napi_open_callback_scope(env, resource, context, &callback_scope) == napi_ok;
    }
    const Clock::time_point until = Clock::now() + kSettleSlice;
    bool out_of_time = false;
    while (unsettled.head != nullptr && !out_of_time) {
        Job* job = unsettled.head;
        // Without a handle scope no value can be made: the environment is
        // ending, and its promises with it.
        while (scoped && next_deferred < job->deferreds.size() && !out_of_time) {
            std::size_t i = next_deferred++;
            settle_one(env, job, job->deferreds[i], i + 1 == job->deferreds.size());
            out_of_time = Clock::now() >= until;
        }
        if (scoped && next_deferred < job->deferreds.size()) break;
        unsettled.head = job->next;
        if (unsettled.head == nullptr) unsettled.tail = nullptr;
        next_deferred = 0;
        finish(job);
    }
    if (in_callback) napi_close_callback_scope(env, callback_scope);
    if (scoped) napi_close_handle_scope(env, scope);
    // The rest in a later turn of the loop: the wake handle's callback runs
    // after the timers and I/O that are due.
    if (unsettled.head != nullptr) uv_async_send(wake);
}

void on_timer(uv_timer_t* handle);

void EnvState::arm_timer() noexcept {
    if (waiting.empty()) {
        uv_timer_stop(timer);
        return;
    }
    auto wait = waiting.begin()->first - Clock::now();
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    // The loop's cached time may lag: refresh it so the timer is not early.
    uv_update_time(loop);
    uv_timer_start(timer, on_timer, ms > 0 ? static_cast<std::uint64_t>(ms) : 0, 0);
}

void on_timer(uv_timer_t* handle) {
    EnvState* s = static_cast<EnvState*>(handle->data);
    JobList ready;
    Clock::time_point now = Clock::now();
    while (!s->waiting.empty() && s->waiting.begin()->first <= now) {
        Job* job = s->waiting.begin()->second;
        s->waiting.erase(s->waiting.begin());
        if (!submit(job)) {
            job->failure = Failure{napi_generic_failure, kNoThreadReason};
            ready.append(job);
        }
    }
    s->arm_timer();
    s->settle(ready);
}

void on_wake(uv_async_t* handle) {
    EnvState* s = static_cast<EnvState*>(handle->data);
    JobList ready;
    for (Job* job = s->channel->take(); job != nullptr;) {
        Job* next = job->next;
        // Its first step is taken: later calls no longer share it.
        auto found = s->joinable.find(job->key);
        if (found != s->joinable.end() && found->second == job) s->joinable.erase(found);
        bool waits = false;
        if (job->next_due && !job->failure) {
            try {
                s->waiting.emplace(*job->next_due, job);
                waits = true;
            } catch (...) {
                job->failure = current_exception_failure();
            }
        }
        if (!waits) ready.append(job);
        job = next;
    }
    s->arm_timer();
    s->settle(ready);
}

void on_handle_closed(uv_handle_t* handle) {
    EnvState* s = static_cast<EnvState*>(handle->data);
    if (handle == reinterpret_cast<uv_handle_t*>(s->wake)) {
        delete s->wake;
    } else {
        delete s->timer;
    }
    if (--s->open_handles == 0) {
        if (s->hook != nullptr) napi_remove_async_cleanup_hook(s->hook);
        delete s;
    }
}

// The environment ends: no promise can be settled any more. Jobs on this side
// end here; a job a reader thread holds ends there, finding the channel
// closed.
void on_teardown(napi_async_cleanup_hook_handle, void* arg) {
    EnvState* s = static_cast<EnvState*>(arg);
    {
        std::lock_guard<std::mutex> lock(s->channel->mutex);
        s->channel->open.store(false, std::memory_order_release);
    }
    for (auto& entry : s->waiting) delete entry.second;
    s->waiting.clear();
    for (Job* job = std::exchange(s->unsettled, JobList{}).head; job != nullptr;) {
        Job* next = job->next;
        delete job;
        job = next;
    }
    for (Job* job = s->channel->take(); job != nullptr;) {
        Job* next = job->next;
        delete job;
        job = next;
    }
    s->joinable.clear();
    napi_async_destroy(s->env, s->context);
    s->open_handles = 2;
    uv_close(reinterpret_cast<uv_handle_t*>(s->wake), on_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t*>(s->timer), on_handle_closed);
}

void delete_closed_timer(uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); }

std::string uv_reason(const char* what, int code) { return std::string(what) + ": " + uv_strerror(code); }

// The environment's state, made at its first call.
Result<EnvState*> create_state(napi_env env) {
    auto s = std::make_unique<EnvState>();
    s->env = env;
    s->channel = std::make_shared<Channel>();
    napi_status status = napi_get_uv_event_loop(env, &s->loop);
    if (status != napi_ok) return Failure{status, "Failed to get the event loop"};

    napi_value name = nullptr;
    napi_value resource = nullptr;
    status = napi_create_string_utf8(env, "system_info_node", NAPI_AUTO_LENGTH, &name);
    if (status != napi_ok) return Failure{status, "Failed to convert a native text into a JavaScript value"};
    status = napi_create_object(env, &resource);
    if (status != napi_ok) return Failure{status, "Failed to create object"};
    status = napi_async_init(env, resource, name, &s->context);
    if (status != napi_ok) return Failure{status, "Failed to create an async context"};

    auto timer = std::make_unique<uv_timer_t>();
    auto wake = std::make_unique<uv_async_t>();
    int rc = uv_timer_init(s->loop, timer.get());
    if (rc != 0) {
        napi_async_destroy(env, s->context);
        return Failure{napi_generic_failure, uv_reason("Failed to start an event-loop timer", rc)};
    }
    rc = uv_async_init(s->loop, wake.get(), on_wake);
    if (rc != 0) {
        napi_async_destroy(env, s->context);
        uv_close(reinterpret_cast<uv_handle_t*>(timer.release()), delete_closed_timer);
        return Failure{napi_generic_failure, uv_reason("Failed to start an event-loop handle", rc)};
    }
    s->timer = timer.release();
    s->wake = wake.release();
    s->timer->data = s->wake->data = s.get();
    s->channel->wake = s->wake;
    uv_unref(reinterpret_cast<uv_handle_t*>(s->timer));
    uv_unref(reinterpret_cast<uv_handle_t*>(s->wake));

    // From here the cleanup hook owns the state and closes its handles.
    status = napi_add_async_cleanup_hook(env, on_teardown, s.get(), &s->hook);
    if (status != napi_ok) {
        s->hook = nullptr;
        on_teardown(nullptr, s.release());
        return Failure{status, "Failed to add an environment cleanup hook"};
    }
    status = napi_set_instance_data(env, s.get(), nullptr, nullptr);
    if (status != napi_ok) {
        napi_remove_async_cleanup_hook(s->hook);
        s->hook = nullptr;
        on_teardown(nullptr, s.release());
        return Failure{status, "Failed to set the module's instance data"};
    }
    return s.release();
}

Result<EnvState*> state_of(napi_env env) {
    void* data = nullptr;
    napi_status status = napi_get_instance_data(env, &data);
    if (status != napi_ok) return Failure{status, "Failed to get the module's instance data"};
    if (data != nullptr) return static_cast<EnvState*>(data);
    return create_state(env);
}

Status enqueue(napi_env env, napi_deferred deferred, CallKey key, WorkFactory make_work) {
    Result<EnvState*> state = state_of(env);
    if (!state) return state.failure();
    EnvState* s = state.value();
    auto found = s->joinable.find(key);
    if (found != s->joinable.end()) {
        Job* job = found->second;
        auto lock = queue_lock();
        if (job->queued) {
            job->deferreds.push_back(deferred);
            return Ok{};
        }
    }
    auto job = std::make_unique<Job>();
    job->channel = s->channel;
    job->key = key;
    job->work = make_work(key.argument);
    job->deferreds.push_back(deferred);
    s->joinable[key] = job.get();
    if (!submit(job.get())) {
        s->joinable.erase(key);
        return Failure{napi_generic_failure, kNoThreadReason};
    }
    if (s->jobs++ == 0) uv_ref(reinterpret_cast<uv_handle_t*>(s->wake));
    job.release();
    return Ok{};
}

void enqueue_or_reject(napi_env env, napi_deferred deferred, CallKey key, WorkFactory make_work) noexcept {
    Failure failure{napi_ok, {}};
    try {
        Status queued = enqueue(env, deferred, key, make_work);
        if (queued) return;
        failure = std::move(queued.failure());
    } catch (...) {
        failure = current_exception_failure();
    }
    reject(env, deferred, failure);
}

Result<napi_value> make_promise(napi_env env, napi_deferred* deferred) {
    napi_value promise = nullptr;
    napi_status status = napi_create_promise(env, deferred, &promise);
    if (status != napi_ok) return Failure{status, kPromiseReason};
    return promise;
}

}  // namespace

napi_value start_call(napi_env env, CallKey key, WorkFactory make_work) {
    napi_deferred deferred = nullptr;
    Result<napi_value> promise = make_promise(env, &deferred);
    if (!promise) {
        throw_failure(env, promise.failure());
        return nullptr;
    }
    enqueue_or_reject(env, deferred, key, make_work);
    return promise.value();
}

napi_value start_call_with_pid(napi_env env, napi_callback_info info, std::uint32_t function, WorkFactory make_work) {
    napi_deferred deferred = nullptr;
    Result<napi_value> promise = make_promise(env, &deferred);
    if (!promise) {
        throw_failure(env, promise.failure());
        return nullptr;
    }
    Result<std::uint32_t> pid = read_u32_argument(env, info);
    if (!pid) {
        reject(env, deferred, pid.failure());
    } else {
        enqueue_or_reject(env, deferred, {function, pid.value()}, make_work);
    }
    return promise.value();
}

}  // namespace system_info_node::async
