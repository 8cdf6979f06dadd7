#include "napi_double.hpp"

#include <cmath>

using Kind = napi_value__::Kind;

napi_value napi_value__::get(const std::string& key) const {
    for (const auto& [name, value] : properties) {
        if (name == key) return value;
    }
    return nullptr;
}

std::vector<std::string> napi_value__::keys() const {
    std::vector<std::string> out;
    for (const auto& property : properties) out.push_back(property.first);
    return out;
}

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

bool napi_env__::fail(const char* name) {
    ++calls;
    if (calls != fail_at) return false;
    failed_call = name;
    return true;
}

namespace {

void set(napi_value object, const std::string& key, napi_value value) {
    for (auto& property : object->properties) {
        if (property.first == key) {
            property.second = value;
            return;
        }
    }
    object->properties.emplace_back(key, value);
}

#define DOUBLE_PREAMBLE(name)                        \
    if (env == nullptr) return napi_invalid_arg;     \
    if (env->fail(name)) return env->fail_status

}  // namespace

napi_value call_function(napi_env env, napi_value function, std::vector<napi_value> args) {
    napi_callback_info__ info{std::move(args)};
    return function->callback(env, &info);
}

extern "C" {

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
        double m = std::fmod(std::trunc(d), 4294967296.0);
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
        default: *result = napi_object; break;
    }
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

napi_status napi_create_string_utf8(napi_env env, const char* str, size_t length, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_string_utf8");
    *result = env->make_string(std::string(str, length));
    return napi_ok;
}

napi_status napi_create_date(napi_env env, double time, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_date");
    napi_value d = env->make(Kind::Date);
    d->number = time;
    *result = d;
    return napi_ok;
}

napi_status napi_create_array_with_length(napi_env env, size_t, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_array_with_length");
    napi_value a = env->make(Kind::Object);
    a->is_array = true;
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
    env->pending = nullptr;
    return napi_ok;
}

napi_status napi_throw(napi_env env, napi_value error) {
    DOUBLE_PREAMBLE("napi_throw");
    env->pending = error;
    return napi_ok;
}

napi_status napi_throw_error(napi_env env, const char* code, const char* msg) {
    DOUBLE_PREAMBLE("napi_throw_error");
    napi_value e = env->make(Kind::Error);
    set(e, "message", env->make_string(msg));
    if (code != nullptr) set(e, "code", env->make_string(code));
    env->pending = e;
    return napi_ok;
}

napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value* result) {
    DOUBLE_PREAMBLE("napi_create_error");
    if (msg == nullptr || msg->kind != Kind::String) return napi_string_expected;
    napi_value e = env->make(Kind::Error);
    set(e, "message", msg);
    if (code != nullptr) set(e, "code", code);
    *result = e;
    return napi_ok;
}

}  // extern "C"
