// The calling frame against the Node-API double: every failure path throws the
// documented code and message, returns no value, and never replaces an
// exception that is already pending.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "frame.hpp"
#include "napi_double.hpp"
#include "types_memory.hpp"
#include "types_process.hpp"

extern "C" napi_value napi_register_module_v1(napi_env env, napi_value exports);

namespace si = system_info_node;
using Kind = napi_value__::Kind;

namespace {

// The reasons are spelled out here instead of being taken from the binding, so a changed wording
// there fails the comparisons below.
const std::string kU32 = "Failed to convert a native unsigned 32-bit integer into a JavaScript value";
const std::string kDouble = "Failed to convert a native double into a JavaScript value";
const std::string kText = "Failed to convert a native text into a JavaScript value";
const std::string kDate = "Failed to convert a native date and time into a JavaScript value";

// getCpuInfo -> get_cpu_info: the naming convention of native names.
std::string native_name(const std::string& js_name) {
    // Each capital gets its own underscore, so a run of capitals is split letter by letter: getCPU
    // would become get_c_p_u.
    std::string out;
    for (char c : js_name) {
        // The cast matters because isupper and tolower are undefined for negative values, which a
        // plain char can hold.
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '_';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

// Runs the entry point on a new exports object and passes its result on, which is nullptr when the
// load failed. Making the object here does not count as a Node-API call, so the first registration
// call is number 1.
napi_value load_module(napi_env env) {
    napi_value exports = env->make(Kind::Object);
    return napi_register_module_v1(env, exports);
}

TEST(StatusNames, TableAndUnknown) {
    // The table takes names from both ends of the known range and then steps outside it: 22 still
    // has a name, while 23, 1000 and -1 must all fall back to Unknown.
    const std::pair<int, const char*> cases[] = {
        {0, "Ok"},
        {1, "InvalidArg"},
        {6, "NumberExpected"},
        {9, "GenericFailure"},
        {10, "PendingException"},
        {17, "BigintExpected"},
        {20, "DetachableArraybufferExpected"},
        {22, "NoExternalBuffersAllowed"},
        {23, "Unknown"},
        {1000, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& [value, name] : cases) {
        // EXPECT_STREQ compares the characters; comparing the two const char pointers would only
        // test addresses. The value is printed because the names of several cases are the same.
        EXPECT_STREQ(si::status_name(static_cast<napi_status>(value)), name) << value;
    }
}

TEST(ThrowFailure, ErrorCarriesCodeAndReason) {
    napi_env__ env;
    si::throw_failure(&env, {napi_number_expected, "a reason, verbatim"});
    // pending_error gives the code and the message of the pending exception as a pair, so one
    // comparison covers both.
    EXPECT_EQ(pending_error(&env), std::make_pair(std::string("NumberExpected"), std::string("a reason, verbatim")));
}

TEST(ThrowFailure, EarlierExceptionWins) {
    napi_env__ env;
    napi_value earlier = env.make_string("thrown by JavaScript");
    // The pending value is a plain string, not an error object, as JavaScript may throw anything.
    // The comparison below is by handle, so even an equal copy would not pass.
    env.pending = earlier;
    si::throw_failure(&env, {napi_generic_failure, "later"});
    EXPECT_EQ(env.pending, earlier);

    // A pending-exception status means one is pending already: nothing new.
    napi_env__ quiet;
    si::throw_failure(&quiet, {napi_pending_exception, "ignored"});
    EXPECT_EQ(quiet.pending, nullptr);
}

TEST(DateRule, MillisecondsSinceEpoch) {
    struct Case {
        // An instant is given as days since the epoch, seconds into that day and nanoseconds into
        // that second. For 19675, 80000: 19675 * 86400 + 80000 = 1700000000 seconds.
        system_info_core::UtcDateTime instant;
        std::int64_t ms;
    } cases[] = {
        {{0, 0, 0}, 0},
        {{19675, 79200 + 800, 0}, 1700000000000},       // 2023-11-14T22:13:20Z
        {{19675, 80000, 999999999}, 1700000000999},     // sub-millisecond part dropped
        {{-1, 86399, 500000000}, -500},                 // before the epoch
        {{-2932897, 0, 0}, -2932897LL * 86400 * 1000},  // year -6000
    };
    // Before the epoch only the day is negative and the other two parts still count forward: day
    // -1 with 86399 s is -1 s, and adding 500 ms gives -500.
    for (const auto& c : cases) EXPECT_EQ(si::date_time_value_ms(c.instant), c.ms);

    napi_env__ env;
    // 123456789 ns is cut to 123 ms, so the date holds 1700000000123.
    auto made = si::make_date(&env, {19675, 80000, 123456789});
    ASSERT_TRUE(made);
    EXPECT_EQ(made.value()->kind, Kind::Date);
    EXPECT_EQ(made.value()->number, 1700000000123.0);
    // The env has already counted the calls of the first date, so the call to fail is the next one
    // and not number 1.
    env.fail_at = env.calls + 1;
    auto failed = si::make_date(&env, {0, 0, 0});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure().reason, kDate);
}

// A small native callback that echoes its argument. A failure returned from the lambda is thrown
// by run_frame, which then hands back nullptr; a success comes back as the JavaScript value.
napi_value reads_argument(napi_env env, napi_callback_info info) {
    return si::run_frame(env, [&]() -> si::Result<napi_value> {
        auto id = si::read_u32_argument(env, info);
        // Returning the failure as it is keeps the status and reason of the read, which the tests
        // below look for in the thrown error.
        if (!id) return id.failure();
        return si::make_u32(env, id.value());
    });
}

TEST(ArgumentReading, NonNumbersNameTheirType) {
    // BigInt is the one kind here without a name of its own in the message; it is reported as
    // Unknown.
    const std::pair<Kind, const char*> cases[] = {
        {Kind::Undefined, "Undefined"}, {Kind::Null, "Null"},         {Kind::Boolean, "Boolean"},
        {Kind::String, "String"},       {Kind::Symbol, "Symbol"},     {Kind::Object, "Object"},
        {Kind::Function, "Function"},   {Kind::External, "External"}, {Kind::BigInt, "Unknown"},
    };
    for (const auto& [kind, name] : cases) {
        // A new env for each kind, because an exception left pending by one case would win over
        // the error of the next.
        napi_env__ env;
        napi_callback_info__ info{{env.make(kind)}};
        EXPECT_EQ(reads_argument(&env, &info), nullptr);
        EXPECT_EQ(pending_error(&env),
                  std::make_pair(std::string("NumberExpected"), "Failed to convert a JavaScript value of type `" +
                                                                    std::string(name) +
                                                                    "` into a native unsigned 32-bit integer"));
    }
}

TEST(ArgumentReading, MissingExtraAndFailingCalls) {
    {
        napi_env__ env;  // no argument reads as undefined
        napi_callback_info__ info{};
        EXPECT_EQ(reads_argument(&env, &info), nullptr);
        EXPECT_NE(pending_error(&env).second.find("`Undefined`"), std::string::npos);
    }
    {
        napi_env__ env;  // the first of two arguments is read
        // The conversion drops the fraction, so 1.9 is read as 1, and the extra text argument
        // raises no error.
        napi_callback_info__ info{{env.make_number(1.9), env.make_string("x")}};
        napi_value got = reads_argument(&env, &info);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->number, 1.0);
        EXPECT_EQ(env.pending, nullptr);
    }
    {
        napi_env__ env;
        // Call 1 is the one that fetches the arguments, so its failure is reported before any
        // value has been looked at.
        env.fail_at = 1;
        env.fail_status = napi_invalid_arg;
        napi_callback_info__ info{{env.make_number(1)}};
        EXPECT_EQ(reads_argument(&env, &info), nullptr);
        EXPECT_EQ(pending_error(&env),
                  std::make_pair(std::string("InvalidArg"), std::string("Failed to initialize napi function call.")));
    }
    {
        napi_env__ env;  // napi_typeof fails too: its status, empty reason
        // The text is first refused as a number, and the frame then asks for its type to word the
        // message. That question is call 3; when it fails there is no type to name, so the reason
        // stays empty.
        env.fail_at = 3;
        env.fail_status = napi_generic_failure;
        napi_callback_info__ info{{env.make_string("123")}};
        EXPECT_EQ(reads_argument(&env, &info), nullptr);
        EXPECT_EQ(env.failed_call, "napi_typeof");
        EXPECT_EQ(pending_error(&env), std::make_pair(std::string("GenericFailure"), std::string()));
    }
}

TEST(ObjectBuilding, PlainThenOptionalInOrder) {
    napi_env__ env;
    si::types::MemoryInfo info;
    info.total = 16384;
    info.usage = 68.75;
    info.used = 11264;
    info.free = 5120;
    // A copy is handed over because info is filled further and used again below; the second build
    // may move it.
    auto no_swap = si::types::to_js(&env, si::types::MemoryInfo(info));
    ASSERT_TRUE(no_swap);
    // Without swap figures their keys are missing altogether, not present with null. The
    // comparison also fixes the order of the keys.
    EXPECT_EQ(no_swap.value()->keys(), (std::vector<std::string>{"total", "usage", "used", "free"}));

    info.swap_total = 2048;
    info.swap_used = 512;
    info.swap_free = 1536;
    info.swap_usage = 25.0;
    auto with_swap = si::types::to_js(&env, std::move(info));
    ASSERT_TRUE(with_swap);
    EXPECT_EQ(with_swap.value()->keys(), (std::vector<std::string>{"total", "usage", "used", "free", "swapTotal",
                                                                   "swapUsed", "swapFree", "swapUsage"}));
    EXPECT_EQ(with_swap.value()->get("swapUsage")->number, 25.0);
}

// Fails each Node-API call of a build in turn: each failure is that call's,
// with its status and reason, and no Node-API call follows it.
template <class Build>
void expect_each_step_fails(const std::vector<std::pair<const char*, std::string>>& steps, Build&& build) {
    // One run more than there are steps: in the last, fail_at lies past the final call, so nothing
    // fails and the build must succeed. With 18 steps that is n = 19.
    for (std::size_t n = 1; n <= steps.size() + 1; ++n) {
        // Adds n to the message of any failure inside the loop, which otherwise would not tell
        // which step it was.
        SCOPED_TRACE(n);
        napi_env__ env;
        env.fail_at = static_cast<int>(n);
        env.fail_status = napi_invalid_arg;
        auto built = build(&env);
        if (n > steps.size()) {
            EXPECT_TRUE(built);
            // Proves the table complete: a call added to the build but not to the table would make
            // the count larger than the number of steps.
            EXPECT_EQ(env.calls, static_cast<int>(steps.size()));
            continue;
        }
        // Leaves only this helper, not the test that called it, and ends the walk, since there is
        // no failure to read from a built value.
        ASSERT_FALSE(built);
        EXPECT_EQ(env.failed_call, steps[n - 1].first);
        EXPECT_EQ(built.failure().status, napi_invalid_arg);
        EXPECT_EQ(built.failure().reason, steps[n - 1].second);
        EXPECT_EQ(env.calls, static_cast<int>(n)) << "the build went on after a failure";
    }
}

// Fails each Node-API call of one memory object build in turn.
TEST(ObjectBuilding, EveryFailureHasItsReason) {
    // The four plain values are made before the object, which is created and defined with them in
    // two calls. Each swap figure then takes three: its value, its key and the set. That makes 4 +
    // 2 + 4 * 3 = 18 calls, in exactly this order.
    const std::vector<std::pair<const char*, std::string>> steps = {
        {"napi_create_uint32", kU32},
        {"napi_create_double", kDouble},
        {"napi_create_uint32", kU32},
        {"napi_create_uint32", kU32},
        {"napi_create_object", "Failed to create object"},
        {"napi_define_properties", "Failed to define properties"},
        {"napi_create_uint32", kU32},
        {"napi_create_string_utf8", "Failed to create property key with `swapTotal`"},
        {"napi_set_property", "Failed to set property with field `swapTotal`"},
        {"napi_create_uint32", kU32},
        {"napi_create_string_utf8", "Failed to create property key with `swapUsed`"},
        {"napi_set_property", "Failed to set property with field `swapUsed`"},
        {"napi_create_uint32", kU32},
        {"napi_create_string_utf8", "Failed to create property key with `swapFree`"},
        {"napi_set_property", "Failed to set property with field `swapFree`"},
        {"napi_create_double", kDouble},
        {"napi_create_string_utf8", "Failed to create property key with `swapUsage`"},
        {"napi_set_property", "Failed to set property with field `swapUsage`"},
    };
    // All eight fields are given, so the four optional swap figures are present and every step in
    // the table is reached.
    expect_each_step_fails(steps, [](napi_env env) {
        return si::types::to_js(env, si::types::MemoryInfo{1, 2, 3, 4.5, 5, 6, 7, 8.5});
    });
}

// The same for a process tree, built without recursion: each object's plain
// values, its array, each child in full, then the object with subList and
// the optional figures.
TEST(ObjectBuilding, EveryFailureOfAProcessTreeHasItsReason) {
    // The calls for the plain values of one process. The same five open the parent and the child,
    // so the list is used twice below.
    const std::vector<std::pair<const char*, std::string>> plain = {
        {"napi_create_uint32", kU32}, {"napi_create_string_utf8", kText}, {"napi_create_uint32", kU32},
        {"napi_create_uint32", kU32}, {"napi_create_double", kDouble},
    };
    const std::vector<std::pair<const char*, std::string>> object = {
        {"napi_create_object", "Failed to create object"},
        {"napi_define_properties", "Failed to define properties"},
    };
    // A property set by a key: its key, then the set.
    auto keyed = [](const char* name) {
        // Only the key and the set are listed, as the value differs: an array made earlier for
        // subList, a double made just before for the figures.
        return std::vector<std::pair<const char*, std::string>>{
            {"napi_create_string_utf8", std::string("Failed to create property key with `") + name + "`"},
            {"napi_set_property", std::string("Failed to set property with field `") + name + "`"},
        };
    };
    // In order: 5 plain values of the parent, 1 for the array, 5 and 2 for the child, 1 to put it
    // in the array, 2 for the parent's object, 2 for subList and 3 for each of two figures, 24
    // calls in all.
    std::vector<std::pair<const char*, std::string>> steps = plain;
    steps.push_back({"napi_create_array_with_length", "Failed to create napi Array"});
    // The child has neither a list nor usage figures, so it ends with its object being defined and
    // adds no keyed steps.
    steps.insert(steps.end(), plain.begin(), plain.end());
    steps.insert(steps.end(), object.begin(), object.end());
    steps.push_back({"napi_set_element", "Failed to set element with index `0`"});
    steps.insert(steps.end(), object.begin(), object.end());
    for (const char* name : {"subList", "cpuUsage", "memoryUsage"}) {
        // The array is made already; each figure is made before its key.
        if (name != std::string("subList")) steps.push_back({"napi_create_double", kDouble});
        auto set = keyed(name);
        steps.insert(steps.end(), set.begin(), set.end());
    }
    // Builds the tree anew for every run, because to_js is given the record by move.
    auto tree = [](napi_env env) {
        si::types::ProcessInfo parent{};
        parent.pid = 1;
        parent.name = "init";
        parent.cpu_usage = 2.5;
        parent.memory_usage = 1.5;
        // Makes the optional list present with one default child. A parent without a list would
        // skip the array and subList steps.
        parent.sub_list.emplace(1);
        (*parent.sub_list)[0].pid = 2;
        return si::types::to_js(env, std::move(parent));
    };
    expect_each_step_fails(steps, tree);
    // The walk checks calls and reasons only; this further build, with no failure set, checks that
    // the child really hangs under its parent.
    napi_env__ env;
    auto built = tree(&env);
    ASSERT_TRUE(built);
    EXPECT_EQ(built.value()->get("subList")->get("0")->get("pid")->number, 2.0);
}

// The builder's own rules, apart from any record: optional values made only
// when present and after the object exists, nothing made once it failed, and
// a plain property after an optional one refused.
TEST(ObjectBuilding, BuilderOrderAndMisuse) {
    {
        napi_env__ env;
        // Counts how often a maker runs, which is how the test sees that an absent value is never
        // made.
        int made = 0;
        // The count of 3 checked inside the list's maker is the text value, the object's creation
        // and its definition. The absent property before it adds no call.
        auto built = si::ObjectBuilder(&env)
                         .text("name", "x")
                         .optional_value("absent", false,
                                         [&] {
                                             ++made;
                                             return si::make_u32(&env, 1);
                                         })
                         .optional_value("list", true,
                                         [&] {
                                             ++made;
                                             // The object is defined before this value is made.
                                             EXPECT_EQ(env.calls, 3);
                                             return si::make_array(&env, std::vector<std::uint32_t>{4},
                                                                   [](napi_env e, std::uint32_t v) {
                                                                       return si::make_u32(e, v);
                                                                   });
                                         })
                         .optional_number("share", 0.5)
                         .finish();
        ASSERT_TRUE(built);
        EXPECT_EQ(made, 1);
        // The absent property leaves no key behind, and the present ones follow the plain one in
        // the order they were added.
        EXPECT_EQ(built.value()->keys(), (std::vector<std::string>{"name", "list", "share"}));
        EXPECT_EQ(built.value()->get("list")->get("0")->number, 4.0);
    }
    {
        napi_env__ env;  // no properties at all: an empty object
        auto built = si::ObjectBuilder(&env).optional_u32("none", std::nullopt).finish();
        ASSERT_TRUE(built);
        EXPECT_TRUE(built.value()->keys().empty());
        // An absent figure costs no call, so the empty object needs only the two calls that the
        // object itself takes.
        EXPECT_EQ(env.calls, 2);
    }
    {
        napi_env__ env;  // the first failure is kept; later values are not made
        env.fail_at = 1;
        int made = 0;
        // The value of a is call 1 and fails. The rest of the chain still runs as C++ code, but
        // must neither call its makers nor reach Node-API.
        auto built = si::ObjectBuilder(&env)
                         .u32("a", 1)
                         .value("b",
                                [&] {
                                    ++made;
                                    return si::make_u32(&env, 2);
                                })
                         .optional_value("c", true,
                                         [&] {
                                             ++made;
                                             return si::make_u32(&env, 3);
                                         })
                         .finish();
        ASSERT_FALSE(built);
        EXPECT_EQ(built.failure().reason, kU32);
        // Both makers are covered: the one for a plain value and the one for a value marked as
        // present.
        EXPECT_EQ(made, 0);
        EXPECT_EQ(env.calls, 1);
    }
    {
        napi_env__ env;  // a plain property after an optional one
        // No call is set to fail here, so the failure comes from the builder's own rule. Plain
        // properties go in when the object is defined, and the optional one has already brought
        // that about.
        auto built = si::ObjectBuilder(&env).optional_u32("a", 1u).u32("b", 2).finish();
        ASSERT_FALSE(built);
        EXPECT_EQ(built.failure().status, napi_generic_failure);
        EXPECT_EQ(built.failure().reason, "Failed to add a plain property after the optional ones: `b`");
    }
}

TEST(ArrayBuilding, ElementsInOrderAndFailures) {
    auto u32 = [](napi_env env, std::uint32_t v) { return si::make_u32(env, v); };
    {
        napi_env__ env;
        // A list without elements still becomes an array, not null or a plain object.
        auto empty = si::make_array(&env, std::vector<std::uint32_t>{}, u32);
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty.value()->is_array);
        EXPECT_TRUE(empty.value()->properties.empty());
    }
    // One call makes the array, then each element is made and set before the next is begun: 1 + 2
    // * 2 = 5 calls for two elements.
    const std::vector<std::pair<const char*, std::string>> steps = {
        {"napi_create_array_with_length", "Failed to create napi Array"}, {"napi_create_uint32", kU32},
        {"napi_set_element", "Failed to set element with index `0`"},     {"napi_create_uint32", kU32},
        {"napi_set_element", "Failed to set element with index `1`"},
    };
    // The sixth run fails nothing and checks the finished array.
    for (std::size_t n = 1; n <= steps.size() + 1; ++n) {
        napi_env__ env;
        env.fail_at = static_cast<int>(n);
        auto built = si::make_array(&env, std::vector<std::uint32_t>{7, 8}, u32);
        if (n > steps.size()) {
            ASSERT_TRUE(built);
            EXPECT_EQ(built.value()->keys(), (std::vector<std::string>{"0", "1"}));
            EXPECT_EQ(built.value()->get("1")->number, 8.0);
            continue;
        }
        ASSERT_FALSE(built);
        EXPECT_EQ(env.failed_call, steps[n - 1].first);
        EXPECT_EQ(built.failure().reason, steps[n - 1].second);
    }
}

TEST(ValueKinds, NullAndTextReasons) {
    napi_env__ env;
    env.fail_at = 1;
    // The reason is passed in by the caller, unlike that of make_string, which brings its own.
    auto null_value = si::make_null(&env, si::kNullPropertyReason);
    ASSERT_FALSE(null_value);
    EXPECT_EQ(null_value.failure().reason, "Failed to create napi null value");
    // The same env goes on counting: the null was call 1, so the text is call 2.
    env.fail_at = 2;
    auto text = si::make_string(&env, "abc");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.failure().reason, kText);
}

TEST(EntryPoint, AttachesEveryFunctionInOrder) {
    napi_env__ env;
    napi_value exports = load_module(&env);
    // The expected names come from the registration list itself, so a new function needs no change
    // here, and the order of the exports must be the order of that list.
    std::vector<std::string> expected;
    for (const auto& entry : si::registration_list()) expected.push_back(entry.js_name);
    // Without this, an empty list and an empty exports object would compare equal and the test
    // would pass with nothing registered.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(exports->keys(), expected);
    for (const auto& name : expected) {
        napi_value f = exports->get(name);
        ASSERT_EQ(f->kind, Kind::Function);
        EXPECT_EQ(f->text, name);  // the function's `name`
    }
    EXPECT_EQ(env.pending, nullptr);
}

// Each registration call failing in turn: loading stops there and leaves
// that error pending with no exports returned, so that require() throws
// rather than hand out fewer functions.
TEST(EntryPoint, RegistrationFailures) {
    const auto& list = si::registration_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Step 0 fails the creation and step 1 the attaching. For entry 2 these are calls 5 and 6,
        // since entries 0 and 1 have used four.
        for (int step = 0; step < 2; ++step) {
            SCOPED_TRACE(std::string(list[i].js_name) + (step == 0 ? " create" : " attach"));
            napi_env__ env;
            // Before entry i: two calls per entry (create, attach).
            env.fail_at = static_cast<int>(2 * i) + step + 1;
            env.fail_status = napi_generic_failure;
            napi_value exports = load_module(&env);
            // The two messages name the function differently: creation gives the native name, such
            // as get_cpu_info, and attaching gives the JavaScript name, getCpuInfo.
            const std::string message = step == 0 ? "Failed to register function `" + native_name(list[i].js_name) + "`"
                                                  : "Failed to register export `" + std::string(list[i].js_name) + "`";
            EXPECT_EQ(pending_error(&env), std::make_pair(std::string("GenericFailure"), message));
            EXPECT_EQ(exports, nullptr);
        }
    }
}

// A function that could not be listed while the library loaded (no memory)
// fails the load instead of leaving the module one function short.
TEST(EntryPoint, LostRegistrationFailsTheLoad) {
    // The note outlives any env, so it is made before the env exists and is met when the module
    // loads.
    si::note_lost_registration("getDiskInfo");
    si::note_lost_registration("getHostInfo");  // the first one lost is named
    napi_env__ env;
    EXPECT_EQ(load_module(&env), nullptr);
    EXPECT_EQ(pending_error(&env),
              std::make_pair(std::string("GenericFailure"), std::string("Failed to register export `getDiskInfo`")));

    // Passing nullptr clears the note. Left in place, it would fail every later load in the same
    // process, including those of other tests.
    si::note_lost_registration(nullptr);
    napi_env__ again;
    napi_value exports = load_module(&again);
    ASSERT_NE(exports, nullptr);
    EXPECT_EQ(exports->keys().size(), si::registration_list().size());
    EXPECT_EQ(again.pending, nullptr);
}

// A whole exported call through the frame, failing each step in turn.
TEST(EntryPoint, GetMemoryInfoFailuresThrowAndReturnNothing) {
    // Loading goes through an env of its own, so the registration calls do not use up the count
    // that fail_at refers to in the calls below.
    napi_env__ loader;
    napi_value function = load_module(&loader)->get("getMemoryInfo");
    ASSERT_NE(function, nullptr);
    // The number of calls depends on the machine, as swap figures may be missing, so the loop has
    // no fixed end. It stops at the first n that lies past the last call.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        napi_env__ env;
        env.fail_at = n;
        env.fail_status = static_cast<napi_status>(23);  // shown as "Unknown"
        napi_value result = call_function(&env, function);
        // An empty failed_call means that fail_at was never reached, so this run went through
        // undisturbed and must give a complete object.
        if (env.failed_call.empty()) {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(env.pending, nullptr);
            // Only the four plain figures can be counted on; the swap figures are optional.
            EXPECT_GE(result->keys().size(), 4u);
            break;
        }
        EXPECT_EQ(result, nullptr) << "a partial object escaped";
        auto [code, message] = pending_error(&env);
        EXPECT_EQ(code, "Unknown");
        EXPECT_FALSE(message.empty());

        // The same failure with an exception already pending keeps that one.
        EXPECT_TRUE(keeps_pending_exception(function, n));
        // Ends the test if no run ever gets past its last call, where the loop would otherwise go
        // on forever.
        ASSERT_LT(n, 100);
    }
}

}  // namespace
