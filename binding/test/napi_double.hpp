// A test double of the Node-API functions the binding calls, written from
// their documented signatures. It models just enough of JavaScript values to
// check what the frame builds, and can fail the Nth call with a chosen status.
// For the promises entry it also models promises and a small event loop (the
// libuv timer, async and close calls the module makes), driven by the test.
#pragma once

#include <node_api.h>
#include <uv.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct napi_value__ {
    enum class Kind {
        Undefined,
        Null,
        Boolean,
        Number,
        String,
        Symbol,
        Object,
        Function,
        External,
        BigInt,
        Date,
        Error,
        Promise,
        ArrayBuffer,
        Float64Array
    };
    enum class State { Pending, Resolved, Rejected };
    Kind kind = Kind::Undefined;
    double number = 0;  // Number, Date (time value)
    std::string text;   // String
    // Object and Error properties in definition order; array elements are
    // stored under their decimal index.
    std::vector<std::pair<std::string, napi_value>> properties;
    bool is_array = false;
    napi_callback callback = nullptr;  // Function
    State state = State::Pending;      // Promise
    napi_value settled = nullptr;      // Promise: its value or reason
    std::vector<unsigned char> bytes;  // ArrayBuffer
    napi_value buffer = nullptr;       // Float64Array: its ArrayBuffer, offset and length
    std::size_t byte_offset = 0, length = 0;

    napi_value get(const std::string& key) const;
    // A Float64Array's elements.
    std::vector<double> doubles() const;
    std::vector<std::string> keys() const;
};

struct napi_callback_info__ {
    std::vector<napi_value> args;
};

struct napi_deferred__ {
    napi_value promise = nullptr;
    bool used = false;  // a deferred serves one resolve or reject, successful or not
};

struct napi_async_cleanup_hook_handle__ {
    napi_async_cleanup_hook hook = nullptr;
    void* arg = nullptr;
};

// The event loop the promises entry sees. Its async handle may be signalled
// from any thread; everything else runs on the test's thread.
struct FakeLoop {
    std::mutex mutex;
    std::condition_variable signalled;
    uv_async_t* async = nullptr;
    bool async_pending = false;
    bool async_referenced = true;
    uv_timer_t* timer = nullptr;
    std::optional<std::chrono::steady_clock::time_point> timer_due;
    uv_timer_cb timer_cb = nullptr;
    std::vector<std::pair<uv_handle_t*, uv_close_cb>> closing;
};

struct napi_env__ {
    // Values live as long as the environment, as handles in a scope do.
    std::vector<std::unique_ptr<napi_value__>> heap;
    napi_value pending = nullptr;

    int calls = 0;    // Node-API calls made so far
    int fail_at = 0;  // the call number that fails (1-based); 0 = none
    napi_status fail_status = napi_generic_failure;
    std::string failed_call;  // name of the call that was failed

    // The promises entry's environment state.
    uv_loop_t loop{};
    FakeLoop fake;
    void* instance_data = nullptr;
    std::vector<std::unique_ptr<napi_deferred__>> deferreds;
    std::vector<std::unique_ptr<napi_async_cleanup_hook_handle__>> cleanup_hooks;  // null once removed
    int async_contexts = 0;                                                        // made and not yet destroyed
    int handle_scopes = 0;                                                         // open
    int callback_scopes = 0;
    int misuses = 0;  // a deferred used twice, a scope closed that was not open

    napi_env__() { loop.data = this; }
    napi_value make(napi_value__::Kind kind);
    napi_value make_number(double value);
    napi_value make_string(std::string text);
    // Counts one call; true when this one is to fail.
    bool fail(const char* name);
};

// Calls a registered callback as the host would: with these arguments.
napi_value call_function(napi_env env, napi_value function, std::vector<napi_value> args = {});

// The error the environment holds, as (code, message); "<none>" for each
// when it holds none.
std::pair<std::string, std::string> pending_error(napi_env env);

// True when `function`, called with an exception already pending and its
// `fail_at`th Node-API call failing, returns nothing and leaves that
// exception in place.
bool keeps_pending_exception(napi_value function, int fail_at);

// Turns the loop (close callbacks, the async handle, a due timer) until
// `done()` holds or nothing can happen any more (no handle signalled and no
// timer armed) or `limit` passes; returns done().
template <class Done>
bool run_loop(napi_env env, Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
bool run_loop_once(napi_env env, std::chrono::steady_clock::time_point until);

// Ends the environment as the host does: its async cleanup hooks, then the
// loop until every handle closed.
void tear_down(napi_env env);

template <class Done>
bool run_loop(napi_env env, Done&& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (!run_loop_once(env, until)) return done();
    }
    return true;
}
