// The metrics module's conversion: the raw figures of one MetricsSnapshot as
// plain JavaScript values (the JavaScript side names and scales them), built
// with the frame's ObjectBuilder and arrays.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "frame.hpp"
#include "system_info_core/metrics.hpp"

namespace system_info_node::types {

Result<napi_value> to_js(napi_env env, system_info_core::MetricsSnapshot&& snapshot);

// The read's one optional argument: the MetricsExtra tables to take, as a
// bit mask; none when it is undefined.
Result<std::uint32_t> read_extras(napi_env env, napi_callback_info info);

}  // namespace system_info_node::types
