// The metrics add-on: one function, readSnapshot(options), returning the raw figures
// of MetricsSnapshot as plain JavaScript values. It is a module of its own so
// that the main add-on keeps exactly its ten functions; it uses the calling
// frame of the others (their failures, builder and throwing rules) with its
// own entry point.
#include <node_api.h>

#include "frame.hpp"
#include "metrics/metrics_options.hpp"
#include "metrics/types_metrics.hpp"
#ifdef SYSTEM_INFO_METRICS_ASYNC
#include "metrics/metrics_async.hpp"
#endif
#include "system_info_core/metrics.hpp"

namespace {

namespace si = system_info_node;

napi_value read_snapshot(napi_env env, napi_callback_info info) {
    return si::run_frame(env, [&]() -> si::Result<napi_value> {
        si::Result<system_info_core::MetricsOptions> options = si::metrics::read_options_argument(env, info);
        if (!options) return options.failure();
        return si::types::to_js(env, system_info_core::MetricsSnapshot::collect(options.value()));
    });
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    si::Result<napi_value> function = si::create_function(env, "readSnapshot", "read_snapshot", read_snapshot);
    napi_status status = function ? napi_set_named_property(env, exports, "readSnapshot", function.value())
                                  : function.failure().status;
    if (status != napi_ok) {
        si::throw_failure(env, {status, "Failed to register export `readSnapshot`"});
        return nullptr;
    }
#ifdef SYSTEM_INFO_METRICS_ASYNC
    if (!si::metrics::register_async_read(env, exports)) {
        si::throw_failure(env, {napi_generic_failure, "Failed to register export `readSnapshotAsync`"});
        return nullptr;
    }
#endif
    return exports;
}
