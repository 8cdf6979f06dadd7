// A call of the promises entry: its promise is made on the JavaScript thread,
// its record is read in short steps on the reader threads with event-loop
// timers between them, and the promise is settled back on the JavaScript
// thread with the same conversion and failure rules as the synchronous call.
// Every environment (the main thread, each Worker) keeps its own state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "frame.hpp"

namespace system_info_node::async {

using Clock = std::chrono::steady_clock;

// What a call computes.
class Work {
public:
    virtual ~Work() = default;
    // Runs the next step on a reader thread. Returns when the step after it
    // is due, or nothing when the record is complete. May throw
    // CollectionError, which rejects the call.
    virtual std::optional<Clock::time_point> step() = 0;
    // The record's JavaScript value, on the JavaScript thread; the record is
    // consumed only by the `last` of the calls that share it.
    virtual Result<napi_value> to_js(napi_env env, bool last) = 0;
};

// Calls with the same key made while the first read of an earlier one has
// not started yet share that read (one sample serves them all, taken after
// every one of them was made). `function` is the export's index; `argument`
// the pid where there is one.
struct CallKey {
    std::uint32_t function = 0;
    std::uint32_t argument = 0;
    bool operator<(const CallKey& other) const {
        return function != other.function ? function < other.function : argument < other.argument;
    }
};

using WorkFactory = std::unique_ptr<Work> (*)(std::uint32_t argument);

// Makes the call's promise and starts its work. Returns the promise; a
// failure after the promise exists rejects it; with no promise, the failure
// is thrown and nothing is returned.
napi_value start_call(napi_env env, CallKey key, WorkFactory make_work);

// The same, for a call whose one argument is a pid read by the synchronous
// rules: a bad argument rejects with the synchronous call's error before
// anything is read.
napi_value start_call_with_pid(napi_env env, napi_callback_info info, std::uint32_t function, WorkFactory make_work);

}  // namespace system_info_node::async
