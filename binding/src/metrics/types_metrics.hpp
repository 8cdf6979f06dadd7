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

}  // namespace system_info_node::types
