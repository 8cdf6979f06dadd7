/*
 * Stands in for a JavaScript engine and a libuv loop, so that native code written against both can
 * run inside a plain test program. Values are heap objects owned by the environment and handed out
 * as raw pointers. Node-API calls that take an environment, and the two uv init calls, are
 * numbered through napi_env__::fail, which lets a test make one chosen call fail. The timer, async
 * and close calls only record what is wanted in FakeLoop; run_loop_once later takes those records
 * and runs the callbacks. uv calls find their environment through loop->data, and tear_down needs
 * the cleanup hooks to start before the loop is drained.
 */
#include "napi_double.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

using Kind = napi_value__::Kind;

// A missing key gives a null pointer, which is distinct from a stored value of kind Undefined;
// napi_get_element and pending_error rely on that difference.
napi_value napi_value__::get(const std::string& key) const {
    for (const auto& [name, value] : properties) {
        if (name == key) return value;
    }
    return nullptr;
}

std::vector<double> napi_value__::doubles() const {
    std::vector<double> out(length);
    // The length test also covers values that are not typed arrays, whose buffer is null. With
    // byte_offset 8 and length 2, bytes 8 to 23 of the buffer are copied.
    if (length != 0) std::memcpy(out.data(), buffer->bytes.data() + byte_offset, length * sizeof(double));
    return out;
}

// The order is that of first definition, because set() overwrites in place. For an array the keys
// are decimal indexes in the order they were first set, not sorted.
std::vector<std::string> napi_value__::keys() const {
    std::vector<std::string> out;
    for (const auto& property : properties) out.push_back(property.first);
    return out;
}

// Each value sits behind its own unique_ptr, so the returned address stays valid when the heap
// vector grows. Making a value does not count as a call, so helpers may use it without shifting
// the numbering that fail() keeps.
napi_value napi_env__::make(Kind kind) {
    heap.push_back(std::make_unique<napi_value__>());
    heap.back()->kind = kind;
    return heap.back().get();
}

napi_value napi_env__::make_number(double value) {
    napi_value v = make(Kind::Number);
    v->number = value;
    return v;
}

napi_value napi_env__::make_string(std::string value) {
    napi_value v = make(Kind::String);
    v->text = std::move(value);
    return v;
}

// Counting comes before the comparison, so the first call is number 1 and a fail_at of 0 matches
// nothing. With fail_at 3, calls 1 and 2 go through, call 3 records its name and fails, and call 4
// goes through again.
bool napi_env__::fail(const char* name) {
    ++calls;
    if (calls != fail_at) return false;
    failed_call = name;
    return true;
}

namespace {

// Replaces an existing value without moving it: setting a, b and then a again leaves the keys a,
// b. This keeps keys unique and lets tests compare definition order.
void set(napi_value object, const std::string& key, napi_value value) {
    for (auto& property : object->properties) {
        if (property.first == key) {
            property.second = value;
            return;
        }
    }
    object->properties.emplace_back(key, value);
}

// Returns from the enclosing function, so it has to stand before any output or state is touched:
// an injected failure then leaves no trace but the count and the name. A null environment is
// refused first, since there is nothing to count on. The last statement has no semicolon because
// the user of the macro writes it.
#define DOUBLE_PREAMBLE(name)                    \
    if (env == nullptr) return napi_invalid_arg; \
    if (env->fail(name)) return env->fail_status

}  // namespace

napi_value call_function(napi_env env, napi_value function, std::vector<napi_value> args) {
    // The callback info lives on this stack frame, so a callback must not keep the pointer after
    // it returns.
    napi_callback_info__ info{std::move(args)};
    return function->callback(env, &info);
}

std::pair<std::string, std::string> pending_error(napi_env env) {
    // A pending value that is not an Error, such as a string passed to napi_throw, is reported the
    // same way as no exception at all.
    if (env->pending == nullptr || env->pending->kind != Kind::Error) return {"<none>", "<none>"};
    auto text = [](napi_value v) { return v == nullptr ? std::string("<none>") : v->text; };
    return {text(env->pending->get("code")), text(env->pending->get("message"))};
}

// Uses a fresh environment, so fail_at counts from the callback's own first call; make_string adds
// nothing to the count. The exception is compared by pointer, so a new one with the same text
// would not pass as the earlier one.
bool keeps_pending_exception(napi_value function, int fail_at) {
    napi_env__ busy;
    napi_value earlier = busy.make_string("earlier");
    busy.pending = earlier;
    busy.fail_at = fail_at;
    return call_function(&busy, function) == nullptr && busy.pending == earlier;
}

extern "C" {

// The data pointer is not stored, and napi_get_cb_info accordingly reports null for it. The length
// must be the real byte count of the name.
napi_status napi_create_function(napi_env env, const char* utf8name, size_t length, napi_callback cb, void*,
                                 napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_function");
    napi_value f = env->make(Kind::Function);
    f->callback = cb;
    f->text.assign(utf8name, length);
    *result = f;
    return napi_ok;
}

napi_status napi_set_named_property(napi_env env, napi_value object, const char* utf8name, napi_value value) {
    DOUBLE_PREAMBLE("napi_set_named_property");
    set(object, utf8name, value);
    return napi_ok;
}

// On entry *argc is the room in argv; on return it is the number of arguments actually passed.
// With room for 3 and one argument, argv gets that argument and two undefined values and *argc
// becomes 1. With room for 1 and two arguments, one is written and *argc becomes 2.
napi_status napi_get_cb_info(napi_env env, napi_callback_info cbinfo, size_t* argc, napi_value* argv,
                             napi_value* this_arg, void** data) {
    DOUBLE_PREAMBLE("napi_get_cb_info");
    // Like Node: fill the room given, padding with undefined.
    for (size_t i = 0; i < *argc; ++i) {
        argv[i] = i < cbinfo->args.size() ? cbinfo->args[i] : env->make(Kind::Undefined);
    }
    *argc = cbinfo->args.size();
    if (this_arg != nullptr) *this_arg = env->make(Kind::Undefined);
    if (data != nullptr) *data = nullptr;
    return napi_ok;
}

napi_status napi_get_value_uint32(napi_env env, napi_value value, uint32_t* result) {
    DOUBLE_PREAMBLE("napi_get_value_uint32");
    if (value->kind != Kind::Number) return napi_number_expected;
    double d = value->number;
    if (!std::isfinite(d)) {
        *result = 0;
    } else {
        // Wraps modulo 2^32 as JavaScript's ToUint32 does, and must come before the cast, which is
        // undefined for values out of range. 4294967297.5 truncates to 4294967297 and wraps to 1.
        double m = std::fmod(std::trunc(d), 4294967296.0);
        // fmod keeps the sign of its first operand, so -1 stays -1 and needs 2^32 added to become
        // 4294967295.
        if (m < 0) m += 4294967296.0;
        *result = static_cast<uint32_t>(m);
    }
    return napi_ok;
}

napi_status napi_typeof(napi_env env, napi_value value, napi_valuetype* result) {
    DOUBLE_PREAMBLE("napi_typeof");
    switch (value->kind) {
        case Kind::Undefined: *result = napi_undefined; break;
        case Kind::Null: *result = napi_null; break;
        case Kind::Boolean: *result = napi_boolean; break;
        case Kind::Number: *result = napi_number; break;
        case Kind::String: *result = napi_string; break;
        case Kind::Symbol: *result = napi_symbol; break;
        case Kind::Function: *result = napi_function; break;
        case Kind::External: *result = napi_external; break;
        case Kind::BigInt: *result = napi_bigint; break;
        // Plain objects, dates, errors, promises, array buffers and typed arrays all answer
        // "object", as typeof does in JavaScript.
        default: *result = napi_object; break;
    }
    return napi_ok;
}

napi_status napi_is_array(napi_env env, napi_value value, bool* result) {
    DOUBLE_PREAMBLE("napi_is_array");
    *result = value->kind == Kind::Object && value->is_array;
    return napi_ok;
}

napi_status napi_get_array_length(napi_env env, napi_value value, uint32_t* result) {
    DOUBLE_PREAMBLE("napi_get_array_length");
    // Past this check the length is the number of stored properties, so an array must be filled
    // without gaps for it to equal the last index plus one.
    if (value->kind != Kind::Object || !value->is_array) return napi_array_expected;
    *result = static_cast<uint32_t>(value->properties.size());
    return napi_ok;
}

napi_status napi_get_element(napi_env env, napi_value object, uint32_t index, napi_value* result) {
    DOUBLE_PREAMBLE("napi_get_element");
    // Elements are ordinary properties under their decimal index, so this finds what
    // napi_set_element stored. An absent index comes back as a new Undefined value, not as a null
    // handle.
    napi_value element = object->get(std::to_string(index));
    *result = element != nullptr ? element : env->make(Kind::Undefined);
    return napi_ok;
}

napi_status napi_get_value_string_utf8(napi_env env, napi_value value, char* buf, size_t bufsize, size_t* result) {
    DOUBLE_PREAMBLE("napi_get_value_string_utf8");
    if (value->kind != Kind::String) return napi_string_expected;
    // Sizing call: reports the byte length without the terminator, so a caller needs one byte
    // more. Here result must not be null, unlike in the copying case below.
    if (buf == nullptr) {
        *result = value->text.size();
        return napi_ok;
    }
    // One byte is kept for the terminator: "hello" with a bufsize of 4 gives "hel" and a result of
    // 3. The zero case is split off because bufsize - 1 would wrap to a huge number. The cut is
    // made by bytes, whatever characters they belong to.
    size_t n = bufsize == 0 ? 0 : std::min(value->text.size(), bufsize - 1);
    value->text.copy(buf, n);
    if (bufsize > 0) buf[n] = '\0';
    if (result != nullptr) *result = n;
    return napi_ok;
}

napi_status napi_create_uint32(napi_env env, uint32_t value, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_uint32");
    *result = env->make_number(value);
    return napi_ok;
}

napi_status napi_create_double(napi_env env, double value, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_double");
    *result = env->make_number(value);
    return napi_ok;
}

// With NAPI_AUTO_LENGTH the text ends at the first null byte; with an explicit length exactly that
// many bytes are taken, embedded nulls included.
napi_status napi_create_string_utf8(napi_env env, const char* str, size_t length, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_string_utf8");
    *result = env->make_string(length == NAPI_AUTO_LENGTH ? std::string(str) : std::string(str, length));
    return napi_ok;
}

napi_status napi_create_date(napi_env env, double time, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_date");
    napi_value d = env->make(Kind::Date);
    d->number = time;
    *result = d;
    return napi_ok;
}

// The requested length is dropped: the array starts empty, and its reported length grows as
// elements are set.
napi_status napi_create_array_with_length(napi_env env, size_t, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_array_with_length");
    napi_value a = env->make(Kind::Object);
    a->is_array = true;
    *result = a;
    return napi_ok;
}

napi_status napi_create_arraybuffer(napi_env env, size_t byte_length, void** data, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_arraybuffer");
    napi_value b = env->make(Kind::ArrayBuffer);
    // The new bytes are zero. The storage is not resized again here, so the pointer handed out
    // through data stays usable for as long as the environment lives.
    b->bytes.resize(byte_length);
    if (data != nullptr) *data = b->bytes.data();
    *result = b;
    return napi_ok;
}

napi_status napi_create_typedarray(napi_env env, napi_typedarray_type type, size_t length, napi_value arraybuffer,
                                   size_t byte_offset, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_typedarray");
    // Only Float64Array is expected, within its buffer and aligned.
    if (type != napi_float64_array || arraybuffer == nullptr || arraybuffer->kind != Kind::ArrayBuffer ||
        byte_offset % sizeof(double) != 0 || byte_offset + length * sizeof(double) > arraybuffer->bytes.size()) {
        // For a 24-byte buffer, offset 8 with length 2 ends at 8 + 16 = 24 and is accepted; length
        // 3 would end at 32 and is refused, as is offset 4, which is not a multiple of 8.
        return napi_invalid_arg;
    }
    napi_value a = env->make(Kind::Float64Array);
    // The view refers to the buffer and copies nothing, so bytes written through the buffer's data
    // pointer after this call still show up in doubles().
    a->buffer = arraybuffer;
    a->byte_offset = byte_offset;
    a->length = length;
    *result = a;
    return napi_ok;
}

napi_status napi_set_element(napi_env env, napi_value object, uint32_t index, napi_value value) {
    DOUBLE_PREAMBLE("napi_set_element");
    set(object, std::to_string(index), value);
    return napi_ok;
}

napi_status napi_create_object(napi_env env, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_object");
    *result = env->make(Kind::Object);
    return napi_ok;
}

napi_status napi_define_properties(napi_env env, napi_value object, size_t property_count,
                                   const napi_property_descriptor* properties) {
    DOUBLE_PREAMBLE("napi_define_properties");
    // The whole batch counts as one call. Properties are checked and set one at a time, so those
    // before a refused descriptor remain on the object.
    for (size_t i = 0; i < property_count; ++i) {
        const napi_property_descriptor& p = properties[i];
        // Only plain data properties are expected from the frame.
        if (p.utf8name == nullptr || p.value == nullptr || p.method || p.getter || p.setter ||
            p.attributes != (napi_writable | napi_enumerable | napi_configurable)) {
            return napi_invalid_arg;
        }
        set(object, p.utf8name, p.value);
    }
    return napi_ok;
}

napi_status napi_set_property(napi_env env, napi_value object, napi_value key, napi_value value) {
    DOUBLE_PREAMBLE("napi_set_property");
    // The refusal comes after the call was counted, so it still uses up a call number.
    if (key->kind != Kind::String) return napi_name_expected;
    set(object, key->text, value);
    return napi_ok;
}

napi_status napi_get_null(napi_env env, napi_value* result) {
    DOUBLE_PREAMBLE("napi_get_null");
    *result = env->make(Kind::Null);
    return napi_ok;
}

napi_status napi_is_exception_pending(napi_env env, bool* result) {
    DOUBLE_PREAMBLE("napi_is_exception_pending");
    *result = env->pending != nullptr;
    return napi_ok;
}

napi_status napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
    DOUBLE_PREAMBLE("napi_get_and_clear_last_exception");
    *result = env->pending != nullptr ? env->pending : env->make(Kind::Undefined);
    // Only the pending mark is cleared; the value stays on the heap, so the handle just returned
    // remains valid and can be thrown again.
    env->pending = nullptr;
    return napi_ok;
}

napi_status napi_throw(napi_env env, napi_value error) {
    DOUBLE_PREAMBLE("napi_throw");
    // Replaces an earlier exception without complaint, which is how keeps_pending_exception can
    // notice a callback that throws over one.
    env->pending = error;
    return napi_ok;
}

napi_status napi_throw_error(napi_env env, const char* code, const char* msg) {
    DOUBLE_PREAMBLE("napi_throw_error");
    // The error and its strings are built with the uncounted helpers, so one throw is one call.
    // The code is optional: when it is null the property is left out rather than stored empty.
    napi_value e = env->make(Kind::Error);
    set(e, "message", env->make_string(msg));
    if (code != nullptr) set(e, "code", env->make_string(code));
    env->pending = e;
    return napi_ok;
}

napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_error");
    // The message must be a string, while a null code is allowed and leaves the property
    // undefined.
    if (msg == nullptr || msg->kind != Kind::String) return napi_string_expected;
    napi_value e = env->make(Kind::Error);
    set(e, "message", msg);
    if (code != nullptr) set(e, "code", code);
    *result = e;
    return napi_ok;
}

}  // extern "C"

// The promises entry's calls: promises, environment state, scopes, and the
// event loop.

bool run_loop_once(napi_env env, std::chrono::steady_clock::time_point until) {
    // One turn has two halves: wait under the lock until something is ready and take it, then run
    // the callbacks with the lock released. Returns true when something was taken, false when
    // nothing was ready and the loop is unreferenced or the deadline has passed.
    FakeLoop& f = env->fake;
    std::vector<std::pair<uv_handle_t*, uv_close_cb>> closing;
    bool fire_async = false;
    bool fire_timer = false;
    {
        // The lock must end before the callbacks run, because they may call uv_close,
        // uv_async_send or uv_timer_start, which lock the same non-recursive mutex.
        std::unique_lock<std::mutex> lock(f.mutex);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            // Takes the whole queue at once. Handles closed by a callback during this turn land in
            // the emptied queue and wait for the next turn.
            closing.swap(f.closing);
            fire_async = f.async_pending;
            fire_timer = f.timer_due && *f.timer_due <= now;
            if (!closing.empty() || fire_async || fire_timer) break;
            // As libuv: only a referenced handle keeps the loop turning.
            if (!f.async_referenced || now >= until) return false;
            // Sleeps to the earlier of timer and deadline: a timer due in 50 ms under a 10 s limit
            // wakes it after 50 ms. Every wake-up, spurious or not, goes back to the top and looks
            // at the state afresh.
            auto wake_at = f.timer_due ? std::min(*f.timer_due, until) : until;
            f.signalled.wait_until(lock, wake_at);
        }
        // Cleared before the callback runs, so a signal sent during the callback causes another
        // turn. Several sends before this point merge into one callback, as libuv allows.
        f.async_pending = false;
        // The timer is one-shot. Disarming it before its callback lets the callback start it again
        // without the new due time being wiped.
        if (fire_timer) f.timer_due.reset();
    }
    for (auto& [handle, cb] : closing) {
        // The pointers are dropped before the close callback, which may free the handle. It also
        // makes the null tests below skip a handle that was closed while its signal was still
        // waiting.
        if (handle == reinterpret_cast<uv_handle_t*>(f.async)) f.async = nullptr;
        if (handle == reinterpret_cast<uv_handle_t*>(f.timer)) f.timer = nullptr;
        if (cb != nullptr) cb(handle);
    }
    // The callback was stored in this slot by uv_async_init.
    if (fire_async && f.async != nullptr) reinterpret_cast<uv_async_cb>(f.async->u.reserved[0])(f.async);
    if (fire_timer && f.timer != nullptr) f.timer_cb(f.timer);
    return true;
}

// First asks each hook still registered to begin its cleanup, then turns the loop until every hook
// has been removed and no close is waiting. Hooks may finish later, from a loop callback, so
// returning from one does not mean that it is done.
void tear_down(napi_env env) {
    for (auto& hook : env->cleanup_hooks) {
        if (hook->hook != nullptr) hook->hook(hook.get(), hook->arg);
    }
    // A hook that is never removed would otherwise hang the test; after five seconds the function
    // gives up without reporting it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool hooks_left = false;
        for (auto& hook : env->cleanup_hooks) hooks_left = hooks_left || hook->hook != nullptr;
        {
            std::lock_guard<std::mutex> lock(env->fake.mutex);
            // The reference is forced on again in each pass, since callbacks may unref the handle;
            // without it run_loop_once would return false at once and this loop would spin instead
            // of sleeping.
            if (!hooks_left && env->fake.closing.empty()) return;
            // Keep turning for the close callbacks.
            env->fake.async_referenced = true;
        }
        if (!run_loop_once(env, until) && std::chrono::steady_clock::now() >= until) return;
    }
}

extern "C" {

napi_status napi_create_promise(napi_env env, napi_deferred* deferred, napi_value* promise) {
    DOUBLE_PREAMBLE("napi_create_promise");
    napi_value p = env->make(Kind::Promise);
    // The environment keeps the deferred even after it is settled, so a second use still reaches
    // valid memory and can be counted as a misuse.
    env->deferreds.push_back(std::make_unique<napi_deferred__>());
    env->deferreds.back()->promise = p;
    *deferred = env->deferreds.back().get();
    *promise = p;
    return napi_ok;
}

// Shared by resolve and reject. A repeated use is counted in misuses and refused before fail(), so
// it takes no call number.
static napi_status conclude(napi_env env, napi_deferred deferred, napi_value value, napi_value__::State state,
                            const char* name) {
    if (env == nullptr) return napi_invalid_arg;
    if (deferred->used) {
        ++env->misuses;
        return napi_invalid_arg;
    }
    // Marked before the injected failure is considered: a resolve that was made to fail leaves the
    // promise Pending, yet a following reject on the same deferred is a misuse.
    deferred->used = true;
    if (env->fail(name)) return env->fail_status;
    deferred->promise->state = state;
    deferred->promise->settled = value;
    return napi_ok;
}

napi_status napi_resolve_deferred(napi_env env, napi_deferred deferred, napi_value resolution) {
    return conclude(env, deferred, resolution, napi_value__::State::Resolved, "napi_resolve_deferred");
}

napi_status napi_reject_deferred(napi_env env, napi_deferred deferred, napi_value rejection) {
    return conclude(env, deferred, rejection, napi_value__::State::Rejected, "napi_reject_deferred");
}

napi_status napi_get_instance_data(napi_env env, void** data) {
    DOUBLE_PREAMBLE("napi_get_instance_data");
    *data = env->instance_data;
    return napi_ok;
}

napi_status napi_set_instance_data(napi_env env, void* data, napi_finalize finalize_cb, void*) {
    DOUBLE_PREAMBLE("napi_set_instance_data");
    if (finalize_cb != nullptr) return napi_invalid_arg;  // not modelled
    env->instance_data = data;
    return napi_ok;
}

napi_status napi_add_async_cleanup_hook(napi_env env, napi_async_cleanup_hook hook, void* arg,
                                        napi_async_cleanup_hook_handle* remove_handle) {
    DOUBLE_PREAMBLE("napi_add_async_cleanup_hook");
    // The environment owns the handle, so the caller must not free it; passing null for
    // remove_handle merely means the caller does not learn of it.
    env->cleanup_hooks.push_back(std::make_unique<napi_async_cleanup_hook_handle__>());
    env->cleanup_hooks.back()->hook = hook;
    env->cleanup_hooks.back()->arg = arg;
    if (remove_handle != nullptr) *remove_handle = env->cleanup_hooks.back().get();
    return napi_ok;
}

napi_status napi_remove_async_cleanup_hook(napi_async_cleanup_hook_handle remove_handle) {
    // Has no env argument: the handle is found among every environment's
    // hooks by the test through its own env, so just mark it removed.
    if (remove_handle == nullptr) return napi_invalid_arg;
    // The entry stays in the list with a null hook. That keeps the handle's address valid and lets
    // a hook remove itself while tear_down is walking the list.
    remove_handle->hook = nullptr;
    return napi_ok;
}

napi_status napi_get_uv_event_loop(napi_env env, uv_loop_t** loop) {
    DOUBLE_PREAMBLE("napi_get_uv_event_loop");
    *loop = &env->loop;
    return napi_ok;
}

// Each context is a separate allocation made in napi_async_init and deleted in napi_async_destroy;
// async_contexts holds the balance of the two.
struct napi_async_context__ {
    int unused = 0;
};

napi_status napi_async_init(napi_env env, napi_value, napi_value name, napi_async_context* result) {
    DOUBLE_PREAMBLE("napi_async_init");
    // A refused name returns before the count and the allocation, so there is nothing to destroy
    // afterwards.
    if (name == nullptr || name->kind != Kind::String) return napi_string_expected;
    ++env->async_contexts;
    *result = new napi_async_context__;
    return napi_ok;
}

// The closing calls below take effect even when they report a failure, so
// that the counts show only what the module itself leaves open.
napi_status napi_async_destroy(napi_env env, napi_async_context context) {
    if (env == nullptr) return napi_invalid_arg;
    --env->async_contexts;
    delete context;
    // Asked last, so the context is already gone even when a failure is reported, and the caller
    // must not destroy it a second time.
    if (env->fail("napi_async_destroy")) return env->fail_status;
    return napi_ok;
}

struct napi_handle_scope__ {
    int unused = 0;
};
struct napi_callback_scope__ {
    int unused = 0;
};
// Scopes carry no state, so one shared object of each type serves as a non-null token. Only the
// counters in the environment tell how many are open.
static napi_handle_scope__ the_handle_scope;
static napi_callback_scope__ the_callback_scope;

napi_status napi_open_handle_scope(napi_env env, napi_handle_scope* result) {
    DOUBLE_PREAMBLE("napi_open_handle_scope");
    ++env->handle_scopes;
    *result = &the_handle_scope;
    return napi_ok;
}

napi_status napi_close_handle_scope(napi_env env, napi_handle_scope) {
    if (env == nullptr) return napi_invalid_arg;
    // Tests the count before lowering it: closing the one open scope leaves 0, while closing with
    // none open adds a misuse and leaves -1.
    if (env->handle_scopes-- == 0) ++env->misuses;
    if (env->fail("napi_close_handle_scope")) return env->fail_status;
    return napi_ok;
}

napi_status napi_open_callback_scope(napi_env env, napi_value resource, napi_async_context context,
                                     napi_callback_scope* result) {
    DOUBLE_PREAMBLE("napi_open_callback_scope");
    // A callback scope is accepted only inside an open handle scope; a refusal leaves the counter
    // alone, so it must not be matched by a close.
    if (resource == nullptr || context == nullptr || env->handle_scopes == 0) return napi_invalid_arg;
    ++env->callback_scopes;
    *result = &the_callback_scope;
    return napi_ok;
}

napi_status napi_close_callback_scope(napi_env env, napi_callback_scope) {
    if (env == nullptr) return napi_invalid_arg;
    if (env->callback_scopes-- == 0) ++env->misuses;
    if (env->fail("napi_close_callback_scope")) return env->fail_status;
    return napi_ok;
}

// libuv, as far as the module uses it. Handles are known by their address;
// the async callback is kept in the handle's private room.

static napi_env env_of(uv_loop_t* loop) { return static_cast<napi_env>(loop->data); }

// Takes a number from the same counter as the Node-API calls, so fail_at can hit it, but it
// reports a libuv error instead of fail_status. After a failure the handle has no loop set and
// must not be passed to the other uv calls.
int uv_timer_init(uv_loop_t* loop, uv_timer_t* handle) {
    napi_env env = env_of(loop);
    if (env->fail("uv_timer_init")) return UV_ENOMEM;
    handle->loop = loop;
    env->fake.timer = handle;
    return 0;
}

int uv_timer_start(uv_timer_t* handle, uv_timer_cb cb, uint64_t timeout, uint64_t repeat) {
    if (repeat != 0) return UV_EINVAL;  // not modelled
    FakeLoop& f = env_of(handle->loop)->fake;
    std::lock_guard<std::mutex> lock(f.mutex);
    f.timer_cb = cb;
    // There is a single due time, so starting again replaces the earlier one. A timeout of 0 is
    // due on the next turn.
    f.timer_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    return 0;
}

int uv_timer_stop(uv_timer_t* handle) {
    FakeLoop& f = env_of(handle->loop)->fake;
    std::lock_guard<std::mutex> lock(f.mutex);
    f.timer_due.reset();
    return 0;
}

int uv_async_init(uv_loop_t* loop, uv_async_t* handle, uv_async_cb cb) {
    napi_env env = env_of(loop);
    if (env->fail("uv_async_init")) return UV_EMFILE;
    handle->loop = loop;
    // Kept in the handle because FakeLoop has a field for the timer callback but none for this
    // one; run_loop_once casts it back to the same type.
    handle->u.reserved[0] = reinterpret_cast<void*>(cb);
    std::lock_guard<std::mutex> lock(env->fake.mutex);
    env->fake.async = handle;
    // A new async handle starts out referenced, as in libuv, and so keeps the loop waiting until
    // uv_unref.
    env->fake.async_referenced = true;
    return 0;
}

// Flag and notification are both made under the lock that run_loop_once waits with, so a signal
// from another thread cannot slip in between its check and its sleep.
int uv_async_send(uv_async_t* handle) {
    FakeLoop& f = env_of(handle->loop)->fake;
    std::lock_guard<std::mutex> lock(f.mutex);
    f.async_pending = true;
    f.signalled.notify_all();
    return 0;
}

// Only queues the close; the callback runs on a later turn, never from inside this call. The
// handle's memory must therefore stay valid until then.
void uv_close(uv_handle_t* handle, uv_close_cb cb) {
    FakeLoop& f = env_of(handle->loop)->fake;
    std::lock_guard<std::mutex> lock(f.mutex);
    // Disarms at once, so a closed timer cannot come due while its close callback is waiting.
    if (handle == reinterpret_cast<uv_handle_t*>(f.timer)) f.timer_due.reset();
    f.closing.emplace_back(handle, cb);
    f.signalled.notify_all();
}

void uv_ref(uv_handle_t* handle) {
    FakeLoop& f = env_of(handle->loop)->fake;
    std::lock_guard<std::mutex> lock(f.mutex);
    if (handle == reinterpret_cast<uv_handle_t*>(f.async)) f.async_referenced = true;
}

// Acts on the async handle alone; other handles are ignored, because its flag is the one reference
// run_loop_once looks at.
void uv_unref(uv_handle_t* handle) {
    FakeLoop& f = env_of(handle->loop)->fake;
    std::lock_guard<std::mutex> lock(f.mutex);
    if (handle == reinterpret_cast<uv_handle_t*>(f.async)) f.async_referenced = false;
}

// Nothing to refresh: the loop keeps no cached time, and due times are worked out from the steady
// clock directly.
void uv_update_time(uv_loop_t*) {}

// Names the two codes that the init calls here can be made to return; other codes share one
// general text.
const char* uv_strerror(int err) {
    switch (err) {
        case UV_EMFILE: return "too many open files";
        case UV_ENOMEM: return "not enough memory";
        default: return "unknown error";
    }
}

}  // extern "C"
