// The calling frame shared by every exported function: failure records, the
// value kinds, object and array building, argument reading, throwing, and the
// registration list. Every operation returns its value or a Failure; only
// run_frame() and the entry point throw into JavaScript.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "system_info_core/date_time.hpp"

namespace system_info_node {

struct Failure {
    napi_status status;
    std::string reason;
};

struct Ok {};

// A value or the failure that stopped its making.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::move(value)) {}
    Result(Failure failure) : data_(std::move(failure)) {}
    explicit operator bool() const { return data_.index() == 0; }
    T& value() { return std::get<0>(data_); }
    Failure& failure() { return std::get<1>(data_); }

private:
    std::variant<T, Failure> data_;
};

using Status = Result<Ok>;

// Name of a Node-API status as the thrown error's `code`.
const char* status_name(napi_status status);

// Reasons that more than one place uses.
inline constexpr const char* kNullPropertyReason = "Failed to create napi null value";
inline constexpr const char* kNullResultReason = "Failed to convert a native optional value into a JavaScript value";

// Value kinds.
Result<napi_value> make_u32(napi_env env, std::uint32_t value);
// An 8-bit figure widened to a number; its failure names the 8-bit source.
Result<napi_value> make_u8(napi_env env, std::uint8_t value);
Result<napi_value> make_double(napi_env env, double value);
Result<napi_value> make_string(napi_env env, std::string_view text);
Result<napi_value> make_date(napi_env env, const system_info_core::UtcDateTime& instant);
Result<napi_value> make_null(napi_env env, const char* reason);

// The Date rule: milliseconds since the epoch in signed 64-bit arithmetic,
// sub-millisecond parts dropped.
std::int64_t date_time_value_ms(const system_info_core::UtcDateTime& instant);

// Object building: plain and nullable properties, already made in table order,
// defined together on a new object.
struct Property {
    const char* name;
    napi_value value;
};
Result<napi_value> make_object(napi_env env, const Property* properties, std::size_t count);
template <std::size_t N>
Result<napi_value> make_object(napi_env env, const Property (&properties)[N]) {
    return make_object(env, properties, N);
}
// Sets one present optional property (value already made) by a key string.
Status set_optional(napi_env env, napi_value object, const char* name, napi_value value);

// One object in the order the conversions build it: the plain and nullable
// properties first, each value made as it is added and all of them defined
// together on a new object; then each present optional property, its value
// made and set by a key. The first failure is kept: after it no step makes
// another Node-API call, and finish() returns it. A plain property added
// after an optional one is a mistake in the conversion and fails the build.
class ObjectBuilder {
public:
    explicit ObjectBuilder(napi_env env);

    ObjectBuilder& u32(const char* name, std::uint32_t value);
    ObjectBuilder& u8(const char* name, std::uint8_t value);
    ObjectBuilder& number(const char* name, double value);
    ObjectBuilder& text(const char* name, std::string_view value);
    ObjectBuilder& date(const char* name, const system_info_core::UtcDateTime& value);
    // A value that `make()` makes (a nested object, an array, null); not
    // called once the build has failed.
    template <class Make>
    ObjectBuilder& value(const char* name, Make&& make) {
        if (!failure_) add(name, make());
        return *this;
    }
    // The same, left out unless `present` (for a record whose reader puts
    // back what is left out).
    template <class Make>
    ObjectBuilder& value_if(const char* name, bool present, Make&& make) {
        if (present && !failure_) add(name, make());
        return *this;
    }

    ObjectBuilder& optional_u32(const char* name, const std::optional<std::uint32_t>& value);
    ObjectBuilder& optional_number(const char* name, const std::optional<double>& value);
    // An optional property made by `make()` when `present`.
    template <class Make>
    ObjectBuilder& optional_value(const char* name, bool present, Make&& make) {
        optional_started_ = true;
        if (present && define()) set(name, make());
        return *this;
    }

    // Whether a step has failed: a caller that makes other values between
    // the steps (the children of a tree) stops there.
    bool failed() const { return failure_.has_value(); }

    // The object, or the first failure.
    Result<napi_value> finish();

private:
    void add(const char* name, Result<napi_value>&& made);
    // Creates the object with the plain properties, once; false after a failure.
    bool define();
    void set(const char* name, Result<napi_value>&& made);

    napi_env env_;
    std::vector<napi_property_descriptor> descriptors_;
    napi_value object_ = nullptr;
    bool optional_started_ = false;
    std::optional<Failure> failure_;
};

// Array building: `convert(env, std::move(element))` makes each element's
// value, in order; the elements not yet converted at a failure are dropped
// with the vector.
Result<napi_value> create_array(napi_env env, std::size_t length);
Status set_element(napi_env env, napi_value array, std::uint32_t index, napi_value value);
template <class T, class Convert>
Result<napi_value> make_array(napi_env env, std::vector<T>&& elements, Convert&& convert) {
    std::vector<T> items = std::move(elements);
    Result<napi_value> array = create_array(env, items.size());
    if (!array) return array;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Result<napi_value> value = convert(env, std::move(items[i]));
        if (!value) return value;
        Status set = set_element(env, array.value(), static_cast<std::uint32_t>(i), value.value());
        if (!set) return set.failure();
    }
    return array;
}

// Reads the one argument of a call as an unsigned 32-bit integer by
// napi_get_value_uint32's rules.
Result<std::uint32_t> read_u32_argument(napi_env env, napi_callback_info info);

// Leaves an exception pending: the earlier one when one is pending already,
// else an Error with `code` = status name and `message` = reason.
void throw_failure(napi_env env, const Failure& failure);

// The value a failure stands for, to reject a promise with: the exception
// already pending (taken, so that it wins as it does when thrown), else a new
// Error with `code` and `message`; nullptr when no value could be made.
napi_value take_failure_value(napi_env env, const Failure& failure);

// The failure of the C++ exception being handled; call inside a catch block.
Failure current_exception_failure() noexcept;

// Runs a function's work and returns its value, or throws its failure and
// returns no value. C++ exceptions stop here: a collection that cannot
// complete becomes a "GenericFailure" Error with its message.
template <class Work>
napi_value run_frame(napi_env env, Work&& work) noexcept {
    Failure failure{napi_generic_failure, {}};
    try {
        Result<napi_value> result = work();
        if (result) return result.value();
        failure = std::move(result.failure());
    } catch (...) {
        failure = current_exception_failure();
    }
    throw_failure(env, failure);
    return nullptr;
}

// The registration list: filled at load time, in export-table order, by one
// RegisterExport per function; read by the entry point.
using Registrar = Result<napi_value> (*)(napi_env env);
struct Registration {
    const char* js_name;
    Registrar registrar;
};
const std::vector<Registration>& registration_list();

struct RegisterExport {
    RegisterExport(const char* js_name, Registrar registrar) noexcept;
};

// What every registrar does: one function object named `js_name`.
Result<napi_value> create_function(napi_env env, const char* js_name, const char* native_name, napi_callback callback);

// Records that `js_name` could not be put on the registration list (no
// memory while the library loads), so that loading fails; the first one lost
// is kept, and nullptr forgets it.
void note_lost_registration(const char* js_name) noexcept;

// One export: its registrar and its place in the list, in the order written.
#define SI_EXPORT(js_name, native_name)                                  \
    Result<napi_value> register_##native_name(napi_env env) {            \
        return create_function(env, js_name, #native_name, native_name); \
    }                                                                    \
    const RegisterExport registered_##native_name { js_name, register_##native_name }

// The ten functions in export order, as (JavaScript name, native name): both
// modules, synchronous and promises, register this one table.
#define SI_EXPORT_TABLE(X)                       \
    X("getCpuInfo", get_cpu_info);               \
    X("getGpuInfo", get_gpu_info);               \
    X("getDiskInfo", get_disk_info);             \
    X("getHostInfo", get_host_info);             \
    X("getMemoryInfo", get_memory_info);         \
    X("getNetworkInfo", get_network_info);       \
    X("getProcessInfo", get_process_info);       \
    X("getAllSystemInfo", get_all_system_info);  \
    X("getCurrentNetwork", get_current_network); \
    X("getCurrentProcessInfo", get_current_process_info)

// Attaches every registered function to `exports`, in order. When one is
// lost or cannot be created or attached, leaves that failure pending and
// returns nullptr, so that require() throws instead of returning fewer.
napi_value register_module(napi_env env, napi_value exports);

}  // namespace system_info_node
