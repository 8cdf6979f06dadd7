// The metrics add-on: one function, readSnapshot(), returning the raw figures
// of MetricsSnapshot as plain JavaScript values. It is a module of its own so
// that the main add-on keeps exactly its ten functions.
#include <node_api.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "system_info_core/collection_error.hpp"
#include "system_info_core/metrics.hpp"

namespace {

using system_info_core::MetricsSnapshot;

// Node-API failures are rare (an exhausted heap, a pending exception); the
// first one stops the conversion and is thrown by the caller.
struct NapiFailure {
    napi_status status;
    const char* what;
};

void check(napi_status status, const char* what) {
    if (status != napi_ok) throw NapiFailure{status, what};
}

class Builder {
public:
    explicit Builder(napi_env env) : env_(env) {}

    napi_value object() {
        napi_value value;
        check(napi_create_object(env_, &value), "Failed to create an object");
        return value;
    }
    napi_value array(std::size_t length) {
        napi_value value;
        check(napi_create_array_with_length(env_, length, &value), "Failed to create an array");
        return value;
    }
    napi_value number(double figure) {
        napi_value value;
        check(napi_create_double(env_, figure, &value), "Failed to create a number");
        return value;
    }
    napi_value number(const std::optional<std::uint64_t>& figure) {
        if (!figure) return null();
        return number(static_cast<double>(*figure));
    }
    napi_value string(std::string_view text) {
        napi_value value;
        check(napi_create_string_utf8(env_, text.data(), text.size(), &value), "Failed to create a string");
        return value;
    }
    napi_value boolean(bool flag) {
        napi_value value;
        check(napi_get_boolean(env_, flag, &value), "Failed to create a boolean");
        return value;
    }
    napi_value null() {
        napi_value value;
        check(napi_get_null(env_, &value), "Failed to create null");
        return value;
    }
    void set(napi_value object, const char* name, napi_value value) {
        check(napi_set_named_property(env_, object, name, value), "Failed to set a property");
    }
    void set(napi_value array, std::uint32_t index, napi_value value) {
        check(napi_set_element(env_, array, index, value), "Failed to set an element");
    }
    template <class List, class Convert>
    napi_value list(const List& items, Convert&& convert) {
        napi_value out = array(std::size(items));
        std::uint32_t i = 0;
        for (const auto& item : items) set(out, i++, convert(item));
        return out;
    }

private:
    napi_env env_;
};

napi_value to_js(napi_env env, const MetricsSnapshot& s) {
    Builder b(env);
    napi_value out = b.object();
    b.set(out, "timeSeconds", b.number(s.time_seconds));
    b.set(out, "ticksPerSecond", b.number(static_cast<double>(s.ticks_per_second)));
    b.set(out, "cpus", b.list(s.stat.cpus, [&](const system_info_core::CpuTickRow& row) {
        napi_value cpu = b.object();
        b.set(cpu, "cpu", b.string(row.cpu));
        napi_value ticks = b.array(10);
        for (std::uint32_t i = 0; i < 10; ++i) b.set(ticks, i, b.number(row.ticks[i]));
        b.set(cpu, "ticks", ticks);
        return cpu;
    }));
    b.set(out, "interrupts", b.number(s.stat.interrupts));
    b.set(out, "contextSwitches", b.number(s.stat.context_switches));
    b.set(out, "bootTimeSeconds", b.number(s.stat.boot_time_seconds));
    b.set(out, "forks", b.number(s.stat.forks));
    b.set(out, "procsRunning", b.number(s.stat.procs_running));
    b.set(out, "procsBlocked", b.number(s.stat.procs_blocked));
    b.set(out, "memory", b.list(s.memory, [&](const system_info_core::MeminfoField& field) {
        napi_value entry = b.object();
        b.set(entry, "key", b.string(field.key));
        b.set(entry, "value", b.number(static_cast<double>(field.value)));
        b.set(entry, "kib", b.boolean(field.kib));
        return entry;
    }));
    napi_value load = b.array(3);
    b.set(load, 0u, b.number(s.load.one));
    b.set(load, 1u, b.number(s.load.five));
    b.set(load, 2u, b.number(s.load.fifteen));
    b.set(out, "load", load);
    b.set(out, "blockDevices", b.list(s.block_devices, [&](const system_info_core::BlockDeviceCounters& device) {
        napi_value entry = b.object();
        b.set(entry, "name", b.string(device.name));
        b.set(entry, "fields",
              b.list(device.fields, [&](std::uint64_t v) { return b.number(static_cast<double>(v)); }));
        return entry;
    }));
    b.set(out, "interfaces", b.list(s.interfaces, [&](const system_info_core::InterfaceMetrics& iface) {
        napi_value entry = b.object();
        b.set(entry, "name", b.string(iface.name));
        b.set(entry, "fields", b.list(iface.fields, [&](std::uint64_t v) { return b.number(static_cast<double>(v)); }));
        return entry;
    }));
    b.set(out, "volumes", b.list(s.volumes, [&](const system_info_core::VolumeMetrics& v) {
        napi_value entry = b.object();
        b.set(entry, "device", b.string(v.device));
        b.set(entry, "mountPoint", b.string(v.mount_point));
        b.set(entry, "fsType", b.string(v.fs_type));
        b.set(entry, "sizeBytes", b.number(static_cast<double>(v.size_bytes)));
        b.set(entry, "freeBytes", b.number(static_cast<double>(v.free_bytes)));
        b.set(entry, "availBytes", b.number(static_cast<double>(v.avail_bytes)));
        b.set(entry, "files", b.number(static_cast<double>(v.files)));
        b.set(entry, "filesFree", b.number(static_cast<double>(v.files_free)));
        b.set(entry, "readOnly", b.boolean(v.read_only));
        return entry;
    }));
    b.set(out, "hwmon", b.list(s.hwmon, [&](const system_info_core::HwmonTemperature& t) {
        napi_value entry = b.object();
        b.set(entry, "chip", b.string(t.chip));
        b.set(entry, "chipName", b.string(t.chip_name));
        b.set(entry, "sensor", b.string(t.sensor));
        b.set(entry, "label", t.label ? b.string(*t.label) : b.null());
        b.set(entry, "celsius", b.number(t.celsius));
        return entry;
    }));
    b.set(out, "thermalZones", b.list(s.thermal_zones, [&](const system_info_core::ThermalZoneTemperature& z) {
        napi_value entry = b.object();
        b.set(entry, "zone", b.string(z.zone));
        b.set(entry, "type", b.string(z.type));
        b.set(entry, "celsius", b.number(z.celsius));
        return entry;
    }));
    napi_value uname = b.object();
    b.set(uname, "sysname", b.string(s.uname.sysname));
    b.set(uname, "nodename", b.string(s.uname.nodename));
    b.set(uname, "release", b.string(s.uname.release));
    b.set(uname, "version", b.string(s.uname.version));
    b.set(uname, "machine", b.string(s.uname.machine));
    b.set(uname, "domainname", b.string(s.uname.domainname));
    b.set(out, "uname", uname);
    // [key, value] pairs: a key such as __proto__ could not be a property.
    b.set(out, "osRelease", b.list(s.os_release, [&](const std::pair<std::string, std::string>& field) {
        napi_value pair = b.array(2);
        b.set(pair, 0u, b.string(field.first));
        b.set(pair, 1u, b.string(field.second));
        return pair;
    }));
    return out;
}

// A failure while an exception is already pending keeps that exception.
void throw_error(napi_env env, const char* code, const char* message) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
    napi_throw_error(env, code, message);
}

const char* status_code(napi_status status) {
    switch (status) {
        case napi_pending_exception: return "PendingException";
        case napi_object_expected: return "ObjectExpected";
        case napi_string_expected: return "StringExpected";
        default: return "GenericFailure";
    }
}

napi_value read_snapshot(napi_env env, napi_callback_info) {
    try {
        return to_js(env, MetricsSnapshot::collect());
    } catch (const NapiFailure& failure) {
        throw_error(env, status_code(failure.status), failure.what);
    } catch (const system_info_core::CollectionError& error) {
        throw_error(env, "GenericFailure", error.what());
    } catch (const std::bad_alloc&) {
        throw_error(env, "GenericFailure", "Failed to read the metrics: out of memory");
    } catch (const std::exception& error) {
        throw_error(env, "GenericFailure", error.what());
    } catch (...) {
        throw_error(env, "GenericFailure", "Failed to read the metrics");
    }
    return nullptr;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    napi_value fn;
    if (napi_create_function(env, "readSnapshot", NAPI_AUTO_LENGTH, read_snapshot, nullptr, &fn) != napi_ok ||
        napi_set_named_property(env, exports, "readSnapshot", fn) != napi_ok) {
        throw_error(env, "GenericFailure", "Failed to register readSnapshot");
    }
    return exports;
}
