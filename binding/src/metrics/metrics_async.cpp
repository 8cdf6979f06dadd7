// readSnapshotAsync(): the same read as readSnapshot(), taken on a reader
// thread of the promises machinery and settled on the calling thread. Calls
// made before a read has begun share it; each gets its own object.
#include <optional>
#include <utility>

#include "async_call.hpp"
#include "metrics/metrics_async.hpp"
#include "metrics/metrics_options.hpp"
#include "metrics/types_metrics.hpp"

namespace system_info_node::metrics {

namespace {

using system_info_core::MetricsSnapshot;

class SnapshotRead final : public async::Work {
    system_info_core::MetricsOptions options_;
    std::optional<MetricsSnapshot> snapshot_;

public:
    explicit SnapshotRead(system_info_core::MetricsOptions options) : options_(std::move(options)) {}
    std::optional<async::Clock::time_point> step() override {
        snapshot_.emplace(MetricsSnapshot::collect(options_));
        return std::nullopt;
    }
    Result<napi_value> to_js(napi_env env, bool last) override {
        if (last) return types::to_js(env, std::move(*snapshot_));
        MetricsSnapshot copy = *snapshot_;
        return types::to_js(env, std::move(copy));
    }
};

std::unique_ptr<async::Work> make_read(std::uint32_t options_id) {
    return std::make_unique<SnapshotRead>(interned_options(options_id));
}

// Calls with equal options share a read; the options' number is the key.
napi_value read_snapshot_async(napi_env env, napi_callback_info info) {
    Result<system_info_core::MetricsOptions> options = read_options_argument(env, info);
    Result<std::uint32_t> id = options ? intern_options(std::move(options.value())) : Result<std::uint32_t>(options.failure());
    if (!id) {
        throw_failure(env, id.failure());
        return nullptr;
    }
    return async::start_call(env, {0, id.value()}, make_read);
}

}  // namespace

bool register_async_read(napi_env env, napi_value exports) {
    napi_value fn = nullptr;
    return napi_create_function(env, "readSnapshotAsync", NAPI_AUTO_LENGTH, read_snapshot_async, nullptr, &fn) ==
               napi_ok &&
           napi_set_named_property(env, exports, "readSnapshotAsync", fn) == napi_ok;
}

}  // namespace system_info_node::metrics
