/*
 * Builds JavaScript values from native ones through Node-API and attaches the module's functions
 * to `exports`. A refused Node-API call becomes a Failure, a status with a reason, which travels
 * back in a Result until throw_failure or take_failure_value turns it into a JavaScript error.
 * ObjectBuilder gathers plain properties first, defines them together on one new object, and sets
 * optional ones on that object afterwards. Separately, RegisterExport objects fill a process-wide
 * list while the library loads, and register_module walks that list later, once for each
 * environment that loads the module.
 */
#include "frame.hpp"

#include <cstring>
#include <exception>
#include <new>

namespace system_info_node {

namespace {

// These are the attributes a plain assignment gives. Without them napi_define_properties would
// make the properties read-only and hidden from Object.keys and JSON.stringify.
constexpr napi_property_attributes kDataProperty =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

// Runs one Node-API creation call and pairs a bad status with `reason`. The reason stays a plain
// pointer until then, so the successful path builds no text.
template <class Fn>
Result<napi_value> make_value(const char* reason, Fn&& call) {
    napi_value value = nullptr;
    napi_status status = call(&value);
    if (status != napi_ok) return Failure{status, reason};
    return value;
}

// Exactly one of the name fields, and one of method, accessors and value, is filled. The name is
// only pointed to, so it must outlive the napi_define_properties call that reads the descriptor.
napi_property_descriptor data_property(const char* name, napi_value value) {
    return {name, nullptr, nullptr, nullptr, nullptr, value, kDataProperty, nullptr};
}

Result<napi_value> define_on_new_object(napi_env env, const std::vector<napi_property_descriptor>& descriptors) {
    napi_value object = nullptr;
    napi_status status = napi_create_object(env, &object);
    if (status != napi_ok) return Failure{status, "Failed to create object"};
    status = napi_define_properties(env, object, descriptors.size(), descriptors.data());
    if (status != napi_ok) return Failure{status, "Failed to define properties"};
    return object;
}

// The most properties a record has: one allocation per object.
constexpr std::size_t kTypicalProperties = 8;

// For example, "Failed to set element with index " and "3" give "Failed to set element with index
// `3`".
std::string with_name(const char* before, std::string_view name) {
    std::string text(before);
    text += '`';
    text += name;
    text += '`';
    return text;
}

// The names end up in the message of read_u32_argument. A type without a case of its own, such as
// a bigint, reads "Unknown".
const char* type_name(napi_valuetype type) {
    switch (type) {
        case napi_undefined: return "Undefined";
        case napi_null: return "Null";
        case napi_boolean: return "Boolean";
        case napi_number: return "Number";
        case napi_string: return "String";
        case napi_symbol: return "Symbol";
        case napi_object: return "Object";
        case napi_function: return "Function";
        case napi_external: return "External";
        default: return "Unknown";
    }
}

// Function-local so that initialisers in other files may use it at load time.
std::vector<Registration>& mutable_registration_list() {
    static std::vector<Registration> list;
    return list;
}

// The first function that could not be listed; constant-initialised, so it
// is set even when the list's own initialiser ran out of memory.
const char* lost_registration = nullptr;

}  // namespace

// The table is indexed by the numeric status, so its order must follow the napi_status enum
// without gaps: napi_generic_failure is 9 and finds "GenericFailure". A status past the 23 names
// gives "Unknown".
const char* status_name(napi_status status) {
    static const char* const names[] = {
        "Ok",
        "InvalidArg",
        "ObjectExpected",
        "StringExpected",
        "NameExpected",
        "FunctionExpected",
        "NumberExpected",
        "BooleanExpected",
        "ArrayExpected",
        "GenericFailure",
        "PendingException",
        "Cancelled",
        "EscapeCalledTwice",
        "HandleScopeMismatch",
        "CallbackScopeMismatch",
        "QueueFull",
        "Closing",
        "BigintExpected",
        "DateExpected",
        "ArrayBufferExpected",
        "DetachableArraybufferExpected",
        "WouldDeadlock",
        "NoExternalBuffersAllowed",
    };
    // The unsigned cast turns a negative status into a large index, so the single upper bound
    // check covers both ends.
    auto index = static_cast<std::uint32_t>(status);
    return index < sizeof names / sizeof names[0] ? names[index] : "Unknown";
}

Result<napi_value> make_u32(napi_env env, std::uint32_t value) {
    return make_value("Failed to convert a native unsigned 32-bit integer into a JavaScript value",
                      [&](napi_value* out) { return napi_create_uint32(env, value, out); });
}

// Node-API has no 8-bit creator, so the value is widened; only the failure text differs from
// make_u32.
Result<napi_value> make_u8(napi_env env, std::uint8_t value) {
    return make_value("Failed to convert a native unsigned 8-bit integer into a JavaScript value",
                      [&](napi_value* out) { return napi_create_uint32(env, value, out); });
}

Result<napi_value> make_double(napi_env env, double value) {
    return make_value("Failed to convert a native double into a JavaScript value",
                      [&](napi_value* out) { return napi_create_double(env, value, out); });
}

// The length is passed explicitly, so the text needs no terminating zero and may contain zero
// bytes.
Result<napi_value> make_string(napi_env env, std::string_view text) {
    return make_value("Failed to convert a native text into a JavaScript value",
                      [&](napi_value* out) { return napi_create_string_utf8(env, text.data(), text.size(), out); });
}

// Milliseconds since 1970 in UTC, the unit of a JavaScript Date. Day 1, second 1 and 500000000 ns
// give 86401 seconds, then 86401500. Part milliseconds are cut: 1999999 ns adds 1. Before 1970 the
// day is negative while the second still counts forward, so day -1, second 86399 gives -1000.
std::int64_t date_time_value_ms(const system_info_core::UtcDateTime& instant) {
    std::int64_t seconds = instant.days_since_epoch * 86400 + instant.second_of_day;
    return seconds * 1000 + instant.nanoseconds / 1000000;
}

Result<napi_value> make_date(napi_env env, const system_info_core::UtcDateTime& instant) {
    double time_value = static_cast<double>(date_time_value_ms(instant));
    return make_value("Failed to convert a native date and time into a JavaScript value",
                      [&](napi_value* out) { return napi_create_date(env, time_value, out); });
}

Result<napi_value> make_null(napi_env env, const char* reason) {
    return make_value(reason, [&](napi_value* out) { return napi_get_null(env, out); });
}

Result<napi_value> make_object(napi_env env, const Property* properties, std::size_t count) {
    std::vector<napi_property_descriptor> descriptors;
    descriptors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        descriptors.push_back(data_property(properties[i].name, properties[i].value));
    }
    return define_on_new_object(env, descriptors);
}

// Sets one property on an object that exists already. The key is made as a separate step, so the
// reason tells a failed key from a failed assignment.
Status set_optional(napi_env env, napi_value object, const char* name, napi_value value) {
    napi_value key = nullptr;
    napi_status status = napi_create_string_utf8(env, name, std::strlen(name), &key);
    if (status != napi_ok) return Failure{status, with_name("Failed to create property key with ", name)};
    status = napi_set_property(env, object, key, value);
    if (status != napi_ok) return Failure{status, with_name("Failed to set property with field ", name)};
    return Ok{};
}

ObjectBuilder::ObjectBuilder(napi_env env) : env_(env) { descriptors_.reserve(kTypicalProperties); }

// As in the other plain adders, nothing is converted once failure_ is set. A chain of calls can
// therefore run to its end unchecked, and finish() reports the first failure.
ObjectBuilder& ObjectBuilder::u32(const char* name, std::uint32_t value) {
    if (!failure_) add(name, make_u32(env_, value));
    return *this;
}

ObjectBuilder& ObjectBuilder::u8(const char* name, std::uint8_t value) {
    if (!failure_) add(name, make_u8(env_, value));
    return *this;
}

ObjectBuilder& ObjectBuilder::number(const char* name, double value) {
    if (!failure_) add(name, make_double(env_, value));
    return *this;
}

ObjectBuilder& ObjectBuilder::text(const char* name, std::string_view value) {
    if (!failure_) add(name, make_string(env_, value));
    return *this;
}

ObjectBuilder& ObjectBuilder::date(const char* name, const system_info_core::UtcDateTime& value) {
    if (!failure_) add(name, make_date(env_, value));
    return *this;
}

ObjectBuilder& ObjectBuilder::optional_u32(const char* name, const std::optional<std::uint32_t>& value) {
    return optional_value(name, value.has_value(), [&] { return make_u32(env_, *value); });
}

ObjectBuilder& ObjectBuilder::optional_number(const char* name, const std::optional<double>& value) {
    return optional_value(name, value.has_value(), [&] { return make_double(env_, *value); });
}

// Creates the object here if no optional property has needed it yet; a failure from any earlier
// step is returned instead of a half-filled object.
Result<napi_value> ObjectBuilder::finish() {
    if (!define()) return *failure_;
    return object_;
}

// define() hands the descriptors over only once, so a plain property added after the optional ones
// would be silently lost; it is made a failure instead. This check comes before the look at
// `made`, so the order mistake is reported even if the conversion failed too.
void ObjectBuilder::add(const char* name, Result<napi_value>&& made) {
    if (optional_started_) {
        failure_ =
            Failure{napi_generic_failure, with_name("Failed to add a plain property after the optional ones: ", name)};
    } else if (!made) {
        failure_ = std::move(made.failure());
    } else {
        descriptors_.push_back(data_property(name, made.value()));
    }
}

// Safe to repeat: the object is created on the first successful call and reused after that. False
// means failure_ is set.
bool ObjectBuilder::define() {
    if (failure_) return false;
    if (object_ != nullptr) return true;
    Result<napi_value> object = define_on_new_object(env_, descriptors_);
    if (!object) {
        failure_ = std::move(object.failure());
        return false;
    }
    object_ = object.value();
    return true;
}

// Needs object_ to exist, so define() must have succeeded before.
void ObjectBuilder::set(const char* name, Result<napi_value>&& made) {
    if (!made) {
        failure_ = std::move(made.failure());
        return;
    }
    Status status = set_optional(env_, object_, name, made.value());
    if (!status) failure_ = std::move(status.failure());
}

// The slots stay empty until set_element fills them.
Result<napi_value> create_array(napi_env env, std::size_t length) {
    return make_value("Failed to create napi Array", [&](napi_value* out) {
        return napi_create_array_with_length(env, static_cast<std::uint32_t>(length), out);
    });
}

Status set_element(napi_env env, napi_value array, std::uint32_t index, napi_value value) {
    napi_status status = napi_set_element(env, array, index, value);
    if (status != napi_ok) {
        return Failure{status, with_name("Failed to set element with index ", std::to_string(index))};
    }
    return Ok{};
}

// Reads the first argument only; further ones are ignored. A missing argument arrives as
// undefined, so a call without arguments fails with the status NumberExpected and a text naming
// the type `Undefined`.
Result<std::uint32_t> read_u32_argument(napi_env env, napi_callback_info info) {
    std::size_t argc = 1;
    napi_value argv[1] = {nullptr};
    napi_status status = napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    if (status != napi_ok) return Failure{status, "Failed to initialize napi function call."};
    std::uint32_t value = 0;
    // Nothing is coerced from other types: the string "12" is refused, with `String` in the
    // message.
    status = napi_get_value_uint32(env, argv[0], &value);
    if (status == napi_ok) return value;
    napi_valuetype type = napi_undefined;
    napi_status typeof_status = napi_typeof(env, argv[0], &type);
    if (typeof_status != napi_ok) return Failure{typeof_status, ""};
    // The status is the one from the failed conversion, not from napi_typeof, which succeeded by
    // this point.
    return Failure{status, std::string("Failed to convert a JavaScript value of type `") + type_name(type) +
                               "` into a native unsigned 32-bit integer"};
}

// With napi_pending_exception the environment already holds the exception, so it is left in place.
// In the other cases nothing is thrown if no error value could be made.
void throw_failure(napi_env env, const Failure& failure) {
    if (failure.status == napi_pending_exception) return;
    napi_value error = take_failure_value(env, failure);
    if (error != nullptr) napi_throw(env, error);
}

// Gives the error as a value and throws nothing. An exception that is already pending is cleared
// and returned in place of `failure`, so the caller has to throw it or pass it on, or it is lost.
// Null means that no value could be obtained.
napi_value take_failure_value(napi_env env, const Failure& failure) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        // The first exception wins: that same value is thrown again.
        napi_value earlier = nullptr;
        if (napi_get_and_clear_last_exception(env, &earlier) != napi_ok) return nullptr;
        return earlier;
    }
    const char* name = status_name(failure.status);
    napi_value code = nullptr;
    napi_value message = nullptr;
    napi_value error = nullptr;
    if (napi_create_string_utf8(env, name, std::strlen(name), &code) != napi_ok) return nullptr;
    if (napi_create_string_utf8(env, failure.reason.data(), failure.reason.size(), &message) != napi_ok) {
        return nullptr;
    }
    // The status name becomes the error's `code` property, so scripts can test for
    // "NumberExpected", for example, without reading the message.
    if (napi_create_error(env, code, message, &error) != napi_ok) return nullptr;
    return error;
}

// Call it only inside a catch block: the bare `throw` raises the current exception again to sort
// it by type, and with none in flight it ends the process.
Failure current_exception_failure() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base class, which would otherwise take it.
        return {napi_generic_failure, "Out of memory"};
    } catch (const std::exception& e) {
        try {
            return {napi_generic_failure, e.what()};
        } catch (...) {
            // Copying the text can itself run out of memory, and nothing may leave a noexcept
            // function, so the failure then goes out with an empty reason.
            return {napi_generic_failure, {}};
        }
    } catch (...) {
        try {
            return {napi_generic_failure, "Unknown native failure"};
        } catch (...) {
            return {napi_generic_failure, {}};
        }
    }
}

const std::vector<Registration>& registration_list() { return mutable_registration_list(); }

// Runs during static initialisation, where an escaping exception would end the process, hence
// noexcept and the note in place of an error.
RegisterExport::RegisterExport(const char* js_name, Registrar registrar) noexcept {
    try {
        // Only the name's pointer is kept and register_module reads it later, so it must stay
        // valid as long as the library, as a literal does.
        mutable_registration_list().push_back({js_name, registrar});
    } catch (...) {
        // Out of memory while the library loads: loading must then fail
        // rather than offer the other functions only.
        note_lost_registration(js_name);
    }
}

// The first name noted stays: after "a", noting "b" changes nothing. Null clears the note.
void note_lost_registration(const char* js_name) noexcept {
    if (js_name == nullptr || lost_registration == nullptr) lost_registration = js_name;
}

// `js_name` becomes the function's own name in JavaScript; `native_name` appears only in the
// failure text.
Result<napi_value> create_function(napi_env env, const char* js_name, const char* native_name, napi_callback callback) {
    napi_value function = nullptr;
    napi_status status = napi_create_function(env, js_name, std::strlen(js_name), callback, nullptr, &function);
    if (status != napi_ok) return Failure{status, with_name("Failed to register function ", native_name)};
    return function;
}

napi_value register_module(napi_env env, napi_value exports) {
    // The module offers all its functions or none: an exception left pending
    // here makes require() throw it.
    if (lost_registration != nullptr) {
        throw_failure(env, Failure{napi_generic_failure, with_name("Failed to register export ", lost_registration)});
        return nullptr;
    }
    // The list order is the order of the properties on `exports`. The first failure stops the loop
    // with its exception pending, even if some functions are attached by then.
    for (const Registration& entry : registration_list()) {
        Result<napi_value> function = entry.registrar(env);
        if (!function) {
            throw_failure(env, function.failure());
            return nullptr;
        }
        napi_status status = napi_set_named_property(env, exports, entry.js_name, function.value());
        if (status != napi_ok) {
            throw_failure(env, Failure{status, with_name("Failed to register export ", entry.js_name)});
            return nullptr;
        }
    }
    // Returning the object that was passed in keeps it as the module's exports.
    return exports;
}

}  // namespace system_info_node
