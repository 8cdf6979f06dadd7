// The promises entry against the Node-API double: every Node-API (and libuv)
// call it makes failing in turn either throws (no promise could be made) or
// rejects with that call's status and reason, and the environment's end frees
// everything, with calls pending at any point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame.hpp"
#include "napi_double.hpp"

extern "C" napi_value napi_register_module_v1(napi_env env, napi_value exports);

namespace si = system_info_node;
using Kind = napi_value__::Kind;
using State = napi_value__::State;

namespace {

std::string text_of(napi_value v) { return v == nullptr ? "<none>" : v->text; }

napi_value load(napi_env env) {
    napi_value exports = napi_register_module_v1(env, env->make(Kind::Object));
    EXPECT_EQ(env->pending, nullptr);
    return exports;
}

bool settled(napi_value promise) { return promise != nullptr && promise->state != State::Pending; }

// The outcome of one call with the Nth Node-API call after loading failed.
struct Outcome {
    std::string failed_call;  // empty when nothing failed
    bool thrown = false;
    State state = State::Pending;
    std::string code;
    std::string message;
    std::vector<std::string> keys;  // of a resolved object
};

Outcome call_failing(const char* name, std::vector<double> args, int n) {
    napi_env__ env;
    napi_value exports = load(&env);
    std::vector<napi_value> argv;
    for (double a : args) argv.push_back(env.make_number(a));
    env.fail_at = env.calls + n;
    env.fail_status = napi_invalid_arg;
    napi_value promise = call_function(&env, exports->get(name), argv);
    Outcome out;
    if (promise == nullptr) {
        out.thrown = true;
        if (env.pending != nullptr) {
            out.code = text_of(env.pending->get("code"));
            out.message = text_of(env.pending->get("message"));
        }
    } else {
        EXPECT_EQ(promise->kind, Kind::Promise);
        run_loop(
            &env, [&] { return settled(promise); }, std::chrono::seconds(3));
        out.state = promise->state;
        napi_value v = promise->settled;
        if (out.state == State::Rejected && v != nullptr && v->kind == Kind::Error) {
            out.code = text_of(v->get("code"));
            out.message = text_of(v->get("message"));
        }
        if (out.state == State::Resolved && v != nullptr) out.keys = v->keys();
    }
    out.failed_call = env.failed_call;
    tear_down(&env);
    EXPECT_EQ(env.async_contexts, 0) << "an async context outlived the environment";
    EXPECT_EQ(env.handle_scopes, 0);
    EXPECT_EQ(env.callback_scopes, 0);
    EXPECT_EQ(env.misuses, 0) << "a deferred settled twice or a scope closed twice";
    return out;
}

// What each failing call does, by its name, when it is not a conversion of
// the record (those reject with the synchronous frame's reasons).
const std::map<std::string, std::string> kStateReasons = {
    {"napi_create_promise", "Failed to create a promise"},
    {"napi_get_instance_data", "Failed to get the module's instance data"},
    {"napi_get_uv_event_loop", "Failed to get the event loop"},
    {"napi_async_init", "Failed to create an async context"},
    {"uv_timer_init", "Failed to start an event-loop timer: not enough memory"},
    {"uv_async_init", "Failed to start an event-loop handle: too many open files"},
    {"napi_add_async_cleanup_hook", "Failed to add an environment cleanup hook"},
    {"napi_set_instance_data", "Failed to set the module's instance data"},
};
// Calls whose failure leaves the value intact: the promise still resolves
// (the reactions then run at the next turn instead of when the scope closes).
const std::set<std::string> kHarmless = {"napi_open_callback_scope", "napi_close_callback_scope",
                                         "napi_close_handle_scope"};
// Calls after whose failure no promise can be settled: no handle scope (the
// environment is ending), or the resolve itself, which uses the deferred up.
const std::set<std::string> kUnsettled = {"napi_open_handle_scope", "napi_resolve_deferred"};

void check_every_failure(const char* name, std::vector<double> args, const std::vector<std::string>& keys) {
    std::set<std::string> seen;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(name) + " failing call " + std::to_string(n));
        Outcome out = call_failing(name, args, n);
        if (out.failed_call.empty()) {
            EXPECT_EQ(out.state, State::Resolved);
            EXPECT_EQ(out.keys, keys);
            break;
        }
        seen.insert(out.failed_call);
        SCOPED_TRACE(out.failed_call);
        if (out.failed_call == "napi_create_promise") {
            EXPECT_TRUE(out.thrown);
            EXPECT_EQ(out.code, "InvalidArg");
            EXPECT_EQ(out.message, kStateReasons.at(out.failed_call));
        } else if (kHarmless.count(out.failed_call) != 0 ||
                   (out.failed_call == "napi_create_object" && out.state == State::Resolved)) {
            // napi_create_object also makes the callback scope's resource.
            EXPECT_EQ(out.state, State::Resolved);
            EXPECT_EQ(out.keys, keys);
        } else if (kUnsettled.count(out.failed_call) != 0) {
            EXPECT_EQ(out.state, State::Pending);
        } else {
            EXPECT_FALSE(out.thrown);
            ASSERT_EQ(out.state, State::Rejected);
            // InvalidArg is the double's status; uv failures are generic.
            EXPECT_EQ(out.code, out.failed_call.rfind("uv_", 0) == 0 ? "GenericFailure" : "InvalidArg");
            auto reason = kStateReasons.find(out.failed_call);
            if (reason != kStateReasons.end())
                EXPECT_EQ(out.message, reason->second);
            else
                EXPECT_FALSE(out.message.empty());
        }
        ASSERT_LT(n, 200);
    }
    for (const char* call : {"napi_create_promise", "napi_get_instance_data", "napi_get_uv_event_loop",
                             "napi_async_init", "uv_timer_init", "uv_async_init", "napi_add_async_cleanup_hook",
                             "napi_set_instance_data", "napi_open_handle_scope", "napi_open_callback_scope",
                             "napi_resolve_deferred", "napi_close_callback_scope", "napi_close_handle_scope"}) {
        EXPECT_EQ(seen.count(call), 1u) << call << " was never failed";
    }
}

const std::vector<std::string> kMemoryKeys = {"total", "usage", "used", "free"};

TEST(AsyncFailures, EveryCallOfAMemoryRead) {
    // The keys without swap or with it, whichever this machine has.
    napi_env__ env;
    napi_value promise = call_function(&env, load(&env)->get("getMemoryInfo"));
    ASSERT_TRUE(run_loop(&env, [&] { return settled(promise); }));
    std::vector<std::string> keys = promise->settled->keys();
    EXPECT_EQ(promise->state, State::Resolved) << text_of(promise->settled->get("message"));
    tear_down(&env);
    ASSERT_GE(keys.size(), kMemoryKeys.size());
    EXPECT_TRUE(std::equal(kMemoryKeys.begin(), kMemoryKeys.end(), keys.begin()));
    check_every_failure("getMemoryInfo", {}, keys);
}

TEST(AsyncFailures, EveryCallOfAProcessRead) {
    // The argument read's own calls fail too: before anything is sampled.
    check_every_failure("getProcessInfo", {static_cast<double>(::getpid())},
                        {"pid", "name", "startTime", "runTime", "usedMemory", "memoryUsage"});
}

TEST(AsyncCalls, ArgumentErrorsRejectAsTheSynchronousFrameThrows) {
    napi_env__ env;
    napi_value exports = load(&env);
    napi_value rejected = call_function(&env, exports->get("getProcessInfo"), {env.make_string("1")});
    ASSERT_NE(rejected, nullptr);
    EXPECT_EQ(rejected->state, State::Rejected) << "rejected before anything was read";
    EXPECT_EQ(text_of(rejected->settled->get("code")), "NumberExpected");
    EXPECT_EQ(text_of(rejected->settled->get("message")),
              "Failed to convert a JavaScript value of type `String` into a native unsigned 32-bit integer");
    EXPECT_EQ(env.instance_data, nullptr) << "an argument error started the machinery";
    tear_down(&env);
}

TEST(AsyncCalls, AWindowedCallWaitsOnTheTimerAndOnlyAPendingCallHoldsTheLoop) {
    napi_env__ env;
    napi_value exports = load(&env);
    auto started = std::chrono::steady_clock::now();
    napi_value cpu = call_function(&env, exports->get("getCpuInfo"));
    napi_value memory = call_function(&env, exports->get("getMemoryInfo"));
    EXPECT_TRUE(env.fake.async_referenced) << "a pending call must keep the loop alive";
    ASSERT_TRUE(run_loop(&env, [&] { return settled(memory); }));
    EXPECT_EQ(cpu->state, State::Pending);
    ASSERT_TRUE(run_loop(&env, [&] { return settled(cpu); }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(cpu->state, State::Resolved);
    EXPECT_EQ(cpu->settled->get("modelName")->kind, Kind::String);
    EXPECT_FALSE(env.fake.async_referenced) << "the loop is held with nothing pending";
    EXPECT_FALSE(env.fake.timer_due.has_value());
    tear_down(&env);
    EXPECT_EQ(env.async_contexts, 0);
}

// The environment ends with calls in every place: waiting for their timer,
// on a reader thread, finished but not yet settled. Nothing is settled after
// its end and nothing leaks (valgrind and ASan run this).
TEST(AsyncCalls, TheEnvironmentEndsWithCallsPending) {
    for (int turns = 0; turns < 3; ++turns) {
        SCOPED_TRACE(turns);
        napi_env__ env;
        napi_value exports = load(&env);
        std::vector<napi_value> promises;
        for (const char* name : {"getCpuInfo", "getAllSystemInfo", "getDiskInfo", "getNetworkInfo",
                                 "getCurrentProcessInfo", "getMemoryInfo"}) {
            promises.push_back(call_function(&env, exports->get(name)));
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 * turns);
        while (turns > 0 && run_loop_once(&env, until)) {}
        tear_down(&env);
        EXPECT_EQ(env.async_contexts, 0);
        EXPECT_EQ(env.misuses, 0);
        auto settled_count = std::count_if(promises.begin(), promises.end(), settled);
        // Reads still on a reader thread end there and settle nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(std::count_if(promises.begin(), promises.end(), settled), settled_count);
    }
}

// Results that arrive together are settled a slice of work at a time, over
// several turns of the loop, so that its timers and I/O go on however many
// there are; in the end each promise has its own object. An environment that
// ends half-way through settles no more and frees the rest.
TEST(AsyncCalls, ManyResultsSettleOverSeveralTurns) {
    constexpr int kCalls = 20000;
    for (bool end_early : {false, true}) {
        SCOPED_TRACE(end_early ? "ended after one turn" : "settled in full");
        napi_env__ env;
        napi_value exports = load(&env);
        std::vector<napi_value> promises;
        for (int i = 0; i < kCalls; ++i) promises.push_back(call_function(&env, exports->get("getMemoryInfo")));
        // The reads take microseconds: let them all finish before the loop
        // turns, so that every result waits at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<long> per_turn;
        long done = 0;
        while (done < kCalls && run_loop_once(&env, until)) {
            long now_done = std::count_if(promises.begin(), promises.end(), settled);
            if (now_done > done) per_turn.push_back(now_done - done);
            done = now_done;
            if (end_early && !per_turn.empty()) break;
        }
        ASSERT_FALSE(per_turn.empty());
        EXPECT_LT(per_turn.front(), kCalls) << "every result was settled in one turn of the loop";
        if (end_early) {
            tear_down(&env);
            EXPECT_EQ(std::count_if(promises.begin(), promises.end(), settled), done);
            EXPECT_EQ(env.misuses, 0);
            EXPECT_EQ(env.async_contexts, 0);
            continue;
        }
        ASSERT_EQ(done, kCalls);
        EXPECT_GT(per_turn.size(), 1u);
        std::set<napi_value> objects;
        for (napi_value promise : promises) {
            ASSERT_EQ(promise->state, State::Resolved);
            objects.insert(promise->settled);
        }
        EXPECT_EQ(objects.size(), promises.size()) << "two calls got the same object";
        EXPECT_FALSE(env.fake.async_referenced) << "the loop is held with nothing pending";
        tear_down(&env);
        EXPECT_EQ(env.misuses, 0);
    }
}

}  // namespace
