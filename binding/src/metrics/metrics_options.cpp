/*
 * Reads the one argument of a metrics call into an option set, and keeps a process-wide table that
 * gives equal sets one number. A caller that shares reads passes the parsed set to
 * intern_options() and later turns the number back into a set with interned_options(). Both take
 * the same mutex. Sets are appended and not removed, so a number, which is an index into the
 * table, stays valid.
 */
#include "metrics/metrics_options.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace system_info_node::metrics {

namespace core = system_info_core;

namespace {

// Positions 0 to 8 are fixed and collector names start at 9, so an array of 11 strings names two
// collectors and one of 9 names none.
constexpr std::uint32_t kFixedFields = 9;
// A path or a pattern longer than this is no option anyone means.
constexpr std::size_t kMaxOptionBytes = 64 * 1024;
// Counts the fixed fields too, which leaves room for 247 collector names.
constexpr std::uint32_t kMaxOptionStrings = 256;
constexpr std::size_t kMaxInterned = 256;

// Node-API is asked twice: first without a buffer for the length in bytes, then for the text.
Result<std::string> string_element(napi_env env, napi_value array, std::uint32_t index) {
    napi_value element = nullptr;
    napi_status status = napi_get_element(env, array, index, &element);
    if (status != napi_ok) return Failure{status, "Failed to read a metrics option"};
    std::size_t length = 0;
    status = napi_get_value_string_utf8(env, element, nullptr, 0, &length);
    if (status != napi_ok) return Failure{status, "A metrics option must be a string"};
    // Checked before the string is allocated, so an oversized option costs no memory here.
    if (length > kMaxOptionBytes) return Failure{napi_invalid_arg, "A metrics option is too long"};
    std::string text(length, '\0');
    // The extra byte is for the terminating NUL that Node-API writes; std::string keeps room for
    // it past its last character.
    status = napi_get_value_string_utf8(env, element, text.data(), length + 1, &length);
    if (status != napi_ok) return Failure{status, "A metrics option must be a string"};
    return text;
}

}  // namespace

Result<core::MetricsOptions> read_options_argument(napi_env env, napi_callback_info info) {
    std::size_t argc = 1;
    napi_value argv[1] = {nullptr};
    napi_status status = napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
    if (status != napi_ok) return Failure{status, "Failed to initialize napi function call."};
    core::MetricsOptions options;
    napi_valuetype type = napi_undefined;
    // A JavaScript null is not undefined: it goes on to the array check and fails there.
    if (argc == 0 || napi_typeof(env, argv[0], &type) != napi_ok || type == napi_undefined) {
        return core::MetricsOptions::every_collector();
    }
    bool is_array = false;
    status = napi_is_array(env, argv[0], &is_array);
    if (status != napi_ok || !is_array) return Failure{napi_array_expected, "The metrics options must be an array"};
    std::uint32_t length = 0;
    status = napi_get_array_length(env, argv[0], &length);
    if (status != napi_ok) return Failure{status, "Failed to read the metrics options"};
    if (length < kFixedFields || length > kMaxOptionStrings) {
        return Failure{napi_invalid_arg, "The metrics options have the wrong length"};
    }
    std::vector<std::string> values;
    for (std::uint32_t i = 0; i < length; ++i) {
        Result<std::string> text = string_element(env, argv[0], i);
        if (!text) return text.failure();
        values.push_back(std::move(text.value()));
    }
    options.procfs = values[0];
    options.sysfs = values[1];
    options.rootfs = values[2];
    options.udev_data = values[3];
    options.textfile_directory = values[4];
    options.filesystem_mount_points_exclude = values[5];
    options.filesystem_fs_types_exclude = values[6];
    // Any non-empty text switches a flag on, even "0"; only the empty string is off.
    options.cpu_info = !values[7].empty();
    options.process_self = !values[8].empty();
    options.collectors.assign(values.begin() + kFixedFields, values.end());
    return options;
}

namespace {

std::mutex& interned_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Hold interned_mutex() for as long as the returned reference is used.
std::vector<core::MetricsOptions>& interned_sets() {
    // Never destroyed: reader threads may look a set up during exit.
    static auto* sets = new std::vector<core::MetricsOptions>;
    return *sets;
}

}  // namespace

Result<std::uint32_t> intern_options(core::MetricsOptions&& options) {
    std::lock_guard<std::mutex> lock(interned_mutex());
    auto& sets = interned_sets();
    // Searching before the limit is tested lets a full table still answer for sets it knows.
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (sets[i] == options) return static_cast<std::uint32_t>(i);
    }
    if (sets.size() >= kMaxInterned) {
        return Failure{napi_generic_failure, "Too many different metrics option sets in one process"};
    }
    sets.push_back(std::move(options));
    return static_cast<std::uint32_t>(sets.size() - 1);
}

// Returns a copy, because a later push_back may move the table's elements once the lock is gone. A
// number that was not handed out makes at() throw std::out_of_range.
core::MetricsOptions interned_options(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(interned_mutex());
    return interned_sets().at(id);
}

}  // namespace system_info_node::metrics
