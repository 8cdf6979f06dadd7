// readSnapshotAsync(): the metrics module's read on the promises module's
// reader threads, so that a volume that does not answer holds no event loop.
#pragma once

#include <node_api.h>

namespace system_info_node::metrics {

// Adds readSnapshotAsync() to `exports`. False when the function could not be
// made or attached.
bool register_async_read(napi_env env, napi_value exports);

}  // namespace system_info_node::metrics
