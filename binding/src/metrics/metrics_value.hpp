// The metrics module's two reads, the synchronous readSnapshot() and the
// promise of readSnapshotAsync(), make the same JavaScript value of a
// snapshot.
#pragma once

#include <node_api.h>

#include "system_info_core/metrics.hpp"

namespace system_info_node::metrics {

// The Node-API call that refused a value.
struct ValueFailure {
    napi_status status = napi_ok;
    const char* reason = nullptr;
};

// The snapshot as a JavaScript object; nullptr with `failure` filled when
// Node-API refused a value. Out of memory throws std::bad_alloc.
napi_value snapshot_value(napi_env env, const system_info_core::MetricsSnapshot& snapshot, ValueFailure& failure);

// Adds readSnapshotAsync() to `exports`: the read runs on the promises
// module's reader threads, so a volume that does not answer holds no event
// loop. False when the function could not be made or attached.
bool register_async_read(napi_env env, napi_value exports);

}  // namespace system_info_node::metrics
