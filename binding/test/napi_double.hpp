// A test double of the Node-API functions the binding calls, written from
// their documented signatures. It models just enough of JavaScript values to
// check what the frame builds, and can fail the Nth call with a chosen status.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct napi_value__ {
    enum class Kind { Undefined, Null, Boolean, Number, String, Symbol, Object, Function, External, BigInt, Date, Error };
    Kind kind = Kind::Undefined;
    double number = 0;  // Number, Date (time value)
    std::string text;   // String
    // Object and Error properties in definition order; array elements are
    // stored under their decimal index.
    std::vector<std::pair<std::string, napi_value>> properties;
    bool is_array = false;
    napi_callback callback = nullptr;  // Function

    napi_value get(const std::string& key) const;
    std::vector<std::string> keys() const;
};

struct napi_callback_info__ {
    std::vector<napi_value> args;
};

struct napi_env__ {
    // Values live as long as the environment, as handles in a scope do.
    std::vector<std::unique_ptr<napi_value__>> heap;
    napi_value pending = nullptr;

    int calls = 0;     // Node-API calls made so far
    int fail_at = 0;   // the call number that fails (1-based); 0 = none
    napi_status fail_status = napi_generic_failure;
    std::string failed_call;  // name of the call that was failed

    napi_value make(napi_value__::Kind kind);
    napi_value make_number(double value);
    napi_value make_string(std::string text);
    // Counts one call; true when this one is to fail.
    bool fail(const char* name);
};

// Calls a registered callback as the host would: with these arguments.
napi_value call_function(napi_env env, napi_value function, std::vector<napi_value> args = {});
