// Asking every volume of the machine about its space under one deadline,
// whatever the platform's query is: a volume that never answers (a hung FUSE
// daemon, a dead disk, a file-system driver stuck in the kernel) costs the
// call no more than the deadline, however many of them there are.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/query_threads.hpp"

namespace system_info_core::detail {

// The volumes with a query still pending in the system after its caller gave
// up, by the key the platform gives them (a device, a drive). Never
// destroyed: a helper may come back during process exit and must still find
// it.
class PendingQueries {
public:
    static PendingQueries& instance();
    bool has(const std::string& key);
    void add(const std::string& key);
    void remove(const std::string& key) noexcept;

private:
    std::mutex mutex_;
    std::unordered_map<std::string, int> count_;
};

// How one query ended.
enum class QueryState : char {
    kWaiting,   // never asked: the deadline came first
    kAsking,    // asked, no answer by the deadline
    kAnswered,  // answered (its answer may be an error)
    kSkipped,   // another query of its group was listed, or hangs
    kPending,   // a query of its group from an earlier call is still stuck: not asked
};

struct QueryTiming {
    // How long a call waits for all its answers.
    std::chrono::milliseconds patience{1000};
    // How long one helper may take over one answer before the queries after
    // it are asked side by side.
    std::chrono::milliseconds stall{50};
};

// The queries of one call, `Key` what each is asked of, `Answer` what it
// answers.
template <class Key, class Answer>
struct VolumeQueries {
    std::vector<Key> keys;
    // Queries of one group ask about one volume (one file system mounted at
    // several points): once one of them is listed, or hangs, the others are
    // not asked. `pending_keys[group]` names the group among the queries left
    // pending. Empty `groups`: each query a group of its own.
    std::vector<std::size_t> groups;
    std::vector<std::string> pending_keys;
    // Must not throw; it runs on a helper thread that may outlive the call.
    std::function<Answer(const Key&)> ask;
    // Whether an answer lists its volume (the rest of its group is then not
    // asked). Empty: every answer does.
    std::function<bool(const Answer&)> listed;
};

template <class Answer>
struct QueryResults {
    std::vector<QueryState> states;
    std::vector<Answer> answers;                       // of the kAnswered ones
    std::vector<std::optional<std::size_t>> first_listed;  // per group
    std::vector<std::size_t> groups;
    int start_error = 0;  // of a helper thread that could not be started
};

namespace volume_queries_detail {

// Shared by the caller and its helpers, so that a helper the caller left
// behind never touches freed memory. Everything a helper writes is sized
// before it starts: it allocates nothing.
template <class Key, class Answer>
struct Batch {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::mutex mutex;
    std::condition_variable progressed;
    VolumeQueries<Key, Answer> queries;
    std::vector<std::size_t> first_listed;  // per group
    std::vector<char> group_held;           // per group: its query hangs; ask it no more
    std::vector<Answer> answers;
    std::vector<QueryState> states;
    std::size_t settled = 0;  // queries answered, skipped or pending
    // Per helper: the queries it asks, in order (the first helper asks every
    // query until `first_end`), and the query it is asking now.
    struct Helper {
        std::vector<std::size_t> order;
        std::size_t asking = kNone;
    };
    std::vector<Helper> helpers;  // reserved up front: never reallocated while helpers run
    std::size_t first_end = kNone;
    bool finished = false;  // the caller has what it waits for: helpers stop
};

template <class Key, class Answer>
struct Start {
    std::shared_ptr<Batch<Key, Answer>> batch;
    std::size_t helper;
};

template <class Key, class Answer>
void run_helper(void* arg) noexcept {
    std::unique_ptr<Start<Key, Answer>> start(static_cast<Start<Key, Answer>*>(arg));
    std::shared_ptr<Batch<Key, Answer>> batch = std::move(start->batch);
    const std::size_t self = start->helper;
    start.reset();
    auto& b = *batch;
    std::unique_lock<std::mutex> lock(b.mutex);
    const std::vector<std::size_t>& order = b.helpers[self].order;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (b.finished || (self == 0 && i >= b.first_end)) break;
        if (b.states[i] != QueryState::kWaiting) continue;
        const std::size_t group = b.queries.groups[i];
        if (b.first_listed[group] < i || b.group_held[group]) {
            b.states[i] = QueryState::kSkipped;
            ++b.settled;
            b.progressed.notify_all();
            continue;
        }
        b.states[i] = QueryState::kAsking;
        b.helpers[self].asking = i;
        lock.unlock();
        Answer answer = b.queries.ask(b.queries.keys[i]);
        lock.lock();
        b.helpers[self].asking = Batch<Key, Answer>::kNone;
        if (b.finished) {
            // The caller gave up on this query and counted it as pending:
            // its volume may be asked again.
            const std::string& key = b.queries.pending_keys[group];
            lock.unlock();
            PendingQueries::instance().remove(key);
            return;
        }
        const bool listed = !b.queries.listed || b.queries.listed(answer);
        b.answers[i] = std::move(answer);
        b.states[i] = QueryState::kAnswered;
        ++b.settled;
        if (listed && i < b.first_listed[group]) b.first_listed[group] = i;
        b.progressed.notify_all();
    }
}

}  // namespace volume_queries_detail

// Asks every query on helper threads and waits at most `timing.patience` in
// all: one helper asks them in turn, and when it hangs on one, each group
// after it gets a helper of its own, so that all of them are asked side by
// side under the one deadline. Helpers still in a query at the deadline are
// left there, their groups pending until they return; while a group is
// pending, later calls do not ask it (kPending) and start no thread for it.
template <class Key, class Answer>
QueryResults<Answer> ask_volumes(VolumeQueries<Key, Answer> queries, const QueryTiming& timing = {}) {
    using Clock = std::chrono::steady_clock;
    using Batch = volume_queries_detail::Batch<Key, Answer>;
    const std::size_t count = queries.keys.size();
    if (queries.groups.empty()) {
        for (std::size_t i = 0; i < count; ++i) queries.groups.push_back(i);
    }
    std::size_t group_count = 0;
    for (std::size_t g : queries.groups) group_count = std::max(group_count, g + 1);
    if (queries.pending_keys.size() < group_count) queries.pending_keys.resize(group_count);

    PendingQueries& pending = PendingQueries::instance();
    auto batch = std::make_shared<Batch>();
    batch->first_listed.assign(group_count, Batch::kNone);
    batch->group_held.assign(group_count, 0);
    batch->answers.resize(count);
    batch->states.assign(count, QueryState::kWaiting);
    for (std::size_t i = 0; i < count; ++i) {
        if (pending.has(queries.pending_keys[queries.groups[i]])) {
            batch->states[i] = QueryState::kPending;
            ++batch->settled;
        }
    }
    batch->queries = std::move(queries);
    batch->helpers.reserve(1 + group_count);
    std::vector<HelperThread> threads;
    threads.reserve(1 + group_count);
    auto start = [&](std::vector<std::size_t> order) {
        batch->helpers.push_back({std::move(order), Batch::kNone});
        auto* arg = new volume_queries_detail::Start<Key, Answer>{batch, batch->helpers.size() - 1};
        HelperThread thread;
        int error = start_helper_thread(volume_queries_detail::run_helper<Key, Answer>, arg, thread);
        if (error != 0) {
            delete arg;
            batch->helpers.pop_back();
            return error;
        }
        threads.push_back(thread);
        return 0;
    };

    std::unique_lock<std::mutex> lock(batch->mutex);
    int start_error = 0;
    if (batch->settled < count) {
        std::vector<std::size_t> all;
        for (std::size_t i = 0; i < count; ++i) {
            if (batch->states[i] == QueryState::kWaiting) all.push_back(i);
        }
        start_error = start(std::move(all));
    }
    const Clock::time_point deadline = Clock::now() + timing.patience;
    // Short of the deadline, so that the queries after a hung one are still
    // asked in time.
    const auto stall = std::min(timing.stall, timing.patience / 4);
    bool side_by_side = false;
    while (start_error == 0 && batch->settled < count) {
        std::size_t seen = batch->settled;
        Clock::time_point until = side_by_side ? deadline : std::min(deadline, Clock::now() + stall);
        batch->progressed.wait_until(lock, until, [&] { return batch->settled != seen; });
        if (batch->settled != seen) continue;
        if (Clock::now() >= deadline) break;
        if (side_by_side) continue;
        // The first helper hangs: it keeps its query, and the rest go to
        // helpers of their own, one per group. (Between two queries it was
        // only slow to be scheduled.)
        const std::size_t hung = batch->helpers[0].asking;
        if (hung == Batch::kNone) continue;
        side_by_side = true;
        batch->first_end = hung + 1;
        batch->group_held[batch->queries.groups[hung]] = 1;
        std::vector<std::vector<std::size_t>> by_group(group_count);
        for (std::size_t i = hung + 1; i < count; ++i) {
            if (batch->states[i] == QueryState::kWaiting) by_group[batch->queries.groups[i]].push_back(i);
        }
        for (std::vector<std::size_t>& order : by_group) {
            if (order.empty()) continue;
            if ((start_error = start(std::move(order))) != 0) break;
        }
    }
    // Helpers still in a query are left there, holding their own share of
    // the batch. The others stop before their next query and are joined.
    batch->finished = true;
    std::vector<char> left(threads.size(), 0);
    for (std::size_t h = 0; h < batch->helpers.size(); ++h) {
        std::size_t i = batch->helpers[h].asking;
        if (i == Batch::kNone) continue;
        pending.add(batch->queries.pending_keys[batch->queries.groups[i]]);
        left[h] = 1;
    }
    QueryResults<Answer> results;
    results.states = batch->states;
    results.answers = std::move(batch->answers);
    results.groups = batch->queries.groups;
    for (std::size_t first : batch->first_listed) {
        results.first_listed.push_back(first == Batch::kNone ? std::nullopt : std::optional<std::size_t>(first));
    }
    results.start_error = start_error;
    lock.unlock();
    for (std::size_t h = 0; h < threads.size(); ++h) {
        if (left[h]) {
            leave_helper_thread(threads[h]);
        } else {
            join_helper_thread(threads[h]);
        }
    }
    return results;
}

// The failure of the query first in the caller's order, which the call
// throws when no volume answered though there were some to ask (every query
// refused, failing or stuck): that is the system failing, not a machine
// without disks.
class FirstFailure {
public:
    void note(std::size_t position, std::string text) {
        if (!failure_ || position < failure_->first) failure_.emplace(position, std::move(text));
    }
    // Throws CollectionError("Failed to read <the first failure>") when
    // `listed` is 0 and a failure was noted.
    void throw_if_none_listed(std::size_t listed) const;

private:
    std::optional<std::pair<std::size_t, std::string>> failure_;
};

// "the space of <volume>: no answer within <patience> ms"
std::string no_answer_text(const std::string& volume, std::chrono::milliseconds patience);

}  // namespace system_info_core::detail
