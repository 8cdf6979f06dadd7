/*
 * Turns a metrics snapshot into one JavaScript object for both the synchronous and the promised
 * read. to_js() consumes the snapshot: it hands its lists to converters that move the elements
 * out, and adds single figures directly. Lists of small uniform records go through
 * packed_or_objects(), which prefers one joined string and one Float64Array; other lists become
 * arrays of objects. Each converter returns a value or a Failure, and the ObjectBuilder above it
 * keeps the first failure and passes it up. Counters cross as doubles, so the order in which
 * values are packed is a contract with the JavaScript reader.
 */
#include "metrics/types_metrics.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace system_info_node::types {

namespace core = system_info_core;

namespace {

// A flag as 1 or 0: the frame makes no booleans, and the JavaScript side
// only tests it.
double flag(bool value) { return value ? 1 : 0; }

// Keeps the property and gives it null when the figure is absent, so a caller can tell "not known"
// from 0. The reason passed to make_null() is only the failure message for when null itself cannot
// be made.
Result<napi_value> number_or_null(napi_env env, const std::optional<double>& value) {
    if (!value) return make_null(env, kNullPropertyReason);
    return make_double(env, *value);
}

// A double holds whole numbers exactly up to 2^53; above that the figure is rounded to a
// neighbour, for example 9007199254740993 becomes 9007199254740992. An absent figure stays absent
// and does not become 0.
std::optional<double> widened(const std::optional<std::uint64_t>& value) {
    if (!value) return std::nullopt;
    return static_cast<double>(*value);
}

// Makes a plain array of numbers in the order of the vector, with the same rounding above 2^53 as
// widened(). An empty vector gives an empty array.
Result<napi_value> numbers(napi_env env, std::vector<std::uint64_t>&& values) {
    return make_array(env, std::move(values),
                      [](napi_env e, std::uint64_t v) { return make_double(e, static_cast<double>(v)); });
}

// Makes a plain array of strings. Each element is a string value of its own, so a text holding NUL
// is allowed here, unlike in PackedRecords.
Result<napi_value> texts(napi_env env, std::vector<std::string>&& values) {
    return make_array(env, std::move(values), [](napi_env e, std::string&& v) { return make_string(e, v); });
}

// A list of records as one object { texts, numbers }: the records' texts
// joined by NUL into one string and their numbers in one Float64Array, which
// lib/metrics.js turns back into the objects. An object made here costs a
// dozen N-API calls: made that way, 105 NFS figures took 0.44 ms against the
// 0.03 ms of reading them. A text holding NUL cannot be joined: such a list
// is made as objects (`packable` false).
class PackedRecords {
public:
    // Appends one text, with a NUL before each but the first: "a", "", "b" become a, NUL, NUL, b.
    // A NUL inside a text would look like a separator and shift all later texts, so it marks the
    // whole list as not packable, and nothing sets that back.
    void text(std::string_view t) {
        if (t.find('\0') != std::string_view::npos) packable_ = false;
        // Counting the texts matters: were joined_ tested for being empty instead, an empty first
        // text would lose its separator, and "", "x" would read back as the single text "x".
        if (texts_++ != 0) joined_ += '\0';
        joined_.append(t.data(), t.size());
    }
    void number(double value) { numbers_.push_back(value); }
    // Ask this before finish(), which joins whatever was added and does not check it again.
    bool packable() const { return packable_; }

    // Makes the string, then the buffer, then the typed array over it, and last the object holding
    // both. Any refused step returns its failure at once, and no half-made object reaches the
    // caller.
    Result<napi_value> finish(napi_env env) {
        Result<napi_value> texts = make_string(env, joined_);
        if (!texts) return texts;
        void* data = nullptr;
        napi_value buffer = nullptr;
        std::size_t bytes = numbers_.size() * sizeof(double);
        napi_status status = napi_create_arraybuffer(env, bytes, &data, &buffer);
        if (status != napi_ok) return Failure{status, "Failed to create an ArrayBuffer for packed figures"};
        // With no numbers, the vector's data() and the buffer's address may both be null, and
        // memcpy must not be given null even for zero bytes.
        if (bytes != 0) std::memcpy(data, numbers_.data(), bytes);
        napi_value numbers = nullptr;
        // The length is counted in elements, not bytes: 3 figures make a 24-byte buffer and a
        // Float64Array of length 3, starting at offset 0.
        status = napi_create_typedarray(env, napi_float64_array, numbers_.size(), buffer, 0, &numbers);
        if (status != napi_ok) return Failure{status, "Failed to create a Float64Array for packed figures"};
        napi_value joined = texts.value();
        ObjectBuilder object(env);
        // Both values exist by now, so the callbacks only hand them to the builder, which calls
        // them on the spot.
        object.value("texts", [&]() -> Result<napi_value> { return joined; })
            .value("numbers", [&]() -> Result<napi_value> { return numbers; });
        return object.finish();
    }

private:
    std::string joined_;
    std::vector<double> numbers_;
    // How many texts were added, empty ones included; it decides whether a separator is due.
    std::size_t texts_ = 0;
    bool packable_ = true;
};

// `fill(packed, record)` adds each record's texts and numbers; `convert` makes
// the objects where the texts cannot be packed.
template <class T, class Fill, class Convert>
Result<napi_value> packed_or_objects(napi_env env, std::vector<T>&& records, Fill&& fill, Convert&& convert) {
    // No records: an empty array costs one call, the packed form five (most
    // lists of a read made in parts are empty).
    if (records.empty()) return make_array(env, std::move(records), convert);
    // The reader has to expect three shapes: an empty array for no records, an object { texts,
    // numbers } for a packed list, and an array of objects when some text held NUL.
    PackedRecords packed;
    // Filling only reads the records. They must still be whole afterwards, because a NUL found in
    // the last one sends the entire list to `convert`, which moves from them.
    for (const T& record : records) fill(packed, record);
    if (packed.packable()) return packed.finish(env);
    return make_array(env, std::move(records), convert);
}

// Figures of { key, value }: texts [key], numbers [value].
Result<napi_value> named_list(napi_env env, std::vector<core::NamedFigure>&& figures);

// The ticks are copied from the row's range into a vector, which is what make_array() consumes. An
// absent tick becomes null in its place, so the later ones keep their index: 5, absent, 7 gives
// [5, null, 7].
Result<napi_value> cpu_row(napi_env env, core::CpuTickRow&& row) {
    std::vector<std::optional<std::uint64_t>> ticks(std::begin(row.ticks), std::end(row.ticks));
    ObjectBuilder object(env);
    object.text("cpu", row.cpu).value("ticks", [&] {
        return make_array(env, std::move(ticks), [](napi_env e, std::optional<std::uint64_t>&& v) {
            return number_or_null(e, widened(v));
        });
    });
    return object.finish();
}

// The object form of one figure, used by named_list() when the list cannot be packed. Its fields
// must stay in step with what that function packs.
Result<napi_value> named(napi_env env, core::NamedFigure&& figure) {
    ObjectBuilder object(env);
    object.text("key", figure.key).number("value", figure.value);
    return object.finish();
}

// Adds one text and one number per record, so record i is texts[i] and numbers[i]. Callers give up
// the vector whichever form is chosen.
Result<napi_value> named_list(napi_env env, std::vector<core::NamedFigure>&& figures) {
    return packed_or_objects(
        env, std::move(figures),
        [](PackedRecords& p, const core::NamedFigure& f) {
            p.text(f.key);
            p.number(f.value);
        },
        named);
}

// The object form for protocol_list(), used when a protocol or a key holds NUL.
Result<napi_value> protocol_figure(napi_env env, core::ProtocolFigure&& figure) {
    ObjectBuilder object(env);
    object.text("protocol", figure.protocol).text("key", figure.key).number("value", figure.value);
    return object.finish();
}

// Figures of { protocol, key, value }: texts [protocol, key], numbers [value].
Result<napi_value> protocol_list(napi_env env, std::vector<core::ProtocolFigure>&& figures) {
    // Each record adds two texts but one number: record i has its protocol at texts[2i], its key
    // at texts[2i + 1] and its value at numbers[i]. Swapping the two text() calls would swap the
    // fields for the reader without any error.
    return packed_or_objects(
        env, std::move(figures),
        [](PackedRecords& p, const core::ProtocolFigure& f) {
            p.text(f.protocol);
            p.text(f.key);
            p.number(f.value);
        },
        protocol_figure);
}

// The callback moves device.fields out while the chain is being built. That is sound because the
// builder runs it immediately, while `device` is alive, and no later step reads the fields again.
Result<napi_value> block_device(napi_env env, core::BlockDeviceCounters&& device) {
    ObjectBuilder object(env);
    object.text("name", device.name)
        .number("major", static_cast<double>(device.major))
        .number("minor", static_cast<double>(device.minor))
        .value("fields", [&] { return numbers(env, std::move(device.fields)); })
        .text("path", device.path)
        .text("wwn", device.wwn)
        .text("model", device.model)
        .text("serial", device.serial)
        .text("revision", device.revision);
    return object.finish();
}

// The counters are copied into a vector first, since numbers() takes one over. Their meaning lies
// in their position alone, so the order of iface.fields is passed on unchanged.
Result<napi_value> interface_counters(napi_env env, core::InterfaceMetrics&& iface) {
    std::vector<std::uint64_t> fields(std::begin(iface.fields), std::end(iface.fields));
    ObjectBuilder object(env);
    object.text("name", iface.name).value("fields", [&] { return numbers(env, std::move(fields)); });
    return object.finish();
}

// Every link gets the same set of properties: a figure the link lacks is null here, not left out
// as at the top level of to_js(). Texts are passed as they stand, so a missing one shows as
// whatever the record holds.
Result<napi_value> link(napi_env env, core::LinkFigures&& l) {
    // Any 32-bit value fits a double exactly, so this widening loses nothing.
    auto u32 = [](const std::optional<std::uint32_t>& v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    // Signed figures keep their sign, so -1 arrives as -1. Unlike the 32-bit case, magnitudes
    // above 2^53 are rounded.
    auto i64 = [](const std::optional<std::int64_t>& v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    ObjectBuilder object(env);
    object.text("name", l.name)
        .value("index", [&] { return number_or_null(env, u32(l.index)); })
        .value("iflink", [&] { return number_or_null(env, u32(l.iflink)); })
        .value("type", [&] { return number_or_null(env, u32(l.type)); })
        .value("flags", [&] { return number_or_null(env, u32(l.flags)); })
        .value("operstate", [&] { return number_or_null(env, u32(l.operstate)); })
        .value("mtu", [&] { return number_or_null(env, u32(l.mtu)); })
        .value("txQueueLength", [&] { return number_or_null(env, u32(l.tx_queue_length)); })
        .value("group", [&] { return number_or_null(env, u32(l.group)); })
        .value("linkMode", [&] { return number_or_null(env, u32(l.link_mode)); })
        .value("carrier", [&] { return number_or_null(env, u32(l.carrier)); })
        .value("dormant", [&] { return number_or_null(env, u32(l.dormant)); })
        .value("carrierChanges", [&] { return number_or_null(env, u32(l.carrier_changes)); })
        .value("carrierUpCount", [&] { return number_or_null(env, u32(l.carrier_up_count)); })
        .value("carrierDownCount", [&] { return number_or_null(env, u32(l.carrier_down_count)); })
        .text("address", l.address)
        .text("broadcast", l.broadcast)
        .text("alias", l.alias)
        .value("stats64", [&] { return numbers(env, std::move(l.stats64)); })
        .value("speedMbps", [&] { return number_or_null(env, l.speed_mbps); })
        .text("duplex", l.duplex)
        .value("addrAssignType", [&] { return number_or_null(env, i64(l.addr_assign_type)); })
        .value("nameAssignType", [&] { return number_or_null(env, i64(l.name_assign_type)); })
        .value("devId", [&] { return number_or_null(env, i64(l.dev_id)); });
    return object.finish();
}

// Sizes and file counts are passed as doubles, exact up to 2^53, which for bytes is 8 PiB. The
// read-only flag arrives as 1 or 0, so JavaScript has to test it for truth and not compare it with
// true.
Result<napi_value> volume(napi_env env, core::VolumeMetrics&& v) {
    ObjectBuilder object(env);
    object.text("device", v.device)
        .text("mountPoint", v.mount_point)
        .text("fsType", v.fs_type)
        .number("sizeBytes", static_cast<double>(v.size_bytes))
        .number("freeBytes", static_cast<double>(v.free_bytes))
        .number("availBytes", static_cast<double>(v.avail_bytes))
        .number("files", static_cast<double>(v.files))
        .number("filesFree", static_cast<double>(v.files_free))
        .number("readOnly", flag(v.read_only));
    return object.finish();
}

// Figures are passed on without scaling, so any conversion of units is left to the JavaScript
// side. Absent figures make the whole value null instead of an object full of nulls.
Result<napi_value> timex(napi_env env, const std::optional<core::TimexFigures>& figures) {
    if (!figures) return make_null(env, kNullPropertyReason);
    const core::TimexFigures& t = *figures;
    ObjectBuilder object(env);
    object.number("state", t.state)
        .number("offset", t.offset)
        .number("freq", t.freq)
        .number("maxerror", t.maxerror)
        .number("esterror", t.esterror)
        .number("status", t.status)
        .number("constant", t.constant)
        .number("tick", t.tick)
        .number("ppsfreq", t.ppsfreq)
        .number("jitter", t.jitter)
        .number("shift", t.shift)
        .number("stabil", t.stabil)
        .number("jitcnt", t.jitcnt)
        .number("calcnt", t.calcnt)
        .number("errcnt", t.errcnt)
        .number("stbcnt", t.stbcnt)
        .number("tai", t.tai);
    return object.finish();
}

// Takes the figures by const reference because nothing in them is moved out. The two limits and
// the two disk figures may be absent and are then null; the other properties are plain numbers,
// where 0 is a real reading as far as this function can tell.
Result<napi_value> process(napi_env env, const core::ProcessSelfFigures& p) {
    ObjectBuilder object(env);
    object.number("cpuSeconds", p.cpu_seconds)
        .number("residentBytes", static_cast<double>(p.resident_bytes))
        .number("virtualBytes", static_cast<double>(p.virtual_bytes))
        .number("startTimeSeconds", p.start_time_seconds)
        .number("openFds", static_cast<double>(p.open_fds))
        .value("maxFds", [&] { return number_or_null(env, p.max_fds); })
        .value("maxAddressSpace", [&] { return number_or_null(env, p.max_address_space); })
        .number("threads", static_cast<double>(p.threads))
        .number("userSeconds", p.user_seconds)
        .number("systemSeconds", p.system_seconds)
        .number("voluntarySwitches", static_cast<double>(p.voluntary_switches))
        .number("involuntarySwitches", static_cast<double>(p.involuntary_switches))
        .number("minorFaults", static_cast<double>(p.minor_faults))
        .number("majorFaults", static_cast<double>(p.major_faults))
        .number("uptimeSeconds", p.uptime_seconds)
        .number("availableCpus", static_cast<double>(p.available_cpus))
        .value("diskReadBytes", [&] { return number_or_null(env, widened(p.disk_read_bytes)); })
        .value("diskWriteBytes", [&] { return number_or_null(env, widened(p.disk_write_bytes)); });
    return object.finish();
}

// Six texts copied as they were read; the record is left unchanged.
Result<napi_value> uname(napi_env env, const core::UnameFigures& u) {
    ObjectBuilder object(env);
    object.text("sysname", u.sysname)
        .text("nodename", u.nodename)
        .text("release", u.release)
        .text("version", u.version)
        .text("machine", u.machine)
        .text("domainname", u.domainname);
    return object.finish();
}

// [[name, value], ...]: a key such as __proto__ could not be a property.
Result<napi_value> label_pairs(napi_env env, std::vector<std::pair<std::string, std::string>>&& labels) {
    // Each pair becomes a two-element array with the name first, so ("ID", "x") gives ["ID", "x"].
    // The outer array keeps the order of the vector, and repeated names survive, which they would
    // not as properties of one object.
    return make_array(env, std::move(labels), [](napi_env e, std::pair<std::string, std::string>&& label) {
        std::vector<std::string> pair{std::move(label.first), std::move(label.second)};
        return texts(e, std::move(pair));
    });
}

// A figure packed: texts [key, then each label's name and value], numbers
// [label count, value].
void pack_figure(PackedRecords& p, const core::LabelledFigure& f) {
    // For key "k", labels a=1 and b=2 and value 5 this adds the texts k, a, 1, b, 2 and the
    // numbers 2, 5. Both the list of one collector and the combined list of all collectors use it,
    // so a change here changes both layouts.
    p.text(f.key);
    for (const auto& [name, value] : f.labels) {
        p.text(name);
        p.text(value);
    }
    // The label count tells the reader how many texts belong to the figure, 1 + 2 * count, and so
    // where the next key starts. A figure without labels adds just its key and the numbers 0 and
    // its value.
    p.number(static_cast<double>(f.labels.size()));
    p.number(f.value);
}

// The object form of one collector, used when collector_list() cannot pack everything together.
// The figures get a second chance to be packed here, collector by collector, so a NUL in one
// collector's label does not turn the figures of the others into objects.
Result<napi_value> collector_outcome(napi_env env, core::CollectorOutcome&& c) {
    ObjectBuilder object(env);
    object.text("name", c.name)
        .number("success", flag(c.success))
        .number("noData", flag(c.no_data))
        .text("error", c.error)
        .number("durationSeconds", c.duration_seconds)
        // { key, labels: [[name, value], ...], value }: texts [key, then each
        // label's name and value], numbers [label count, value].
        .value("figures", [&] {
            // c.figures is still whole at this point, because the failed attempt at packing the
            // combined list only read it.
            return packed_or_objects(
                env, std::move(c.figures),
                pack_figure,
                [](napi_env e, core::LabelledFigure&& f) {
                    // Reached only for a figure list in which some key, label name or label value
                    // holds NUL.
                    ObjectBuilder entry(e);
                    entry.text("key", f.key)
                        .value("labels", [&] { return label_pairs(e, std::move(f.labels)); })
                        .number("value", f.value);
                    return entry.finish();
                });
        });
    return object.finish();
}

// The collectors' outcomes and their figures packed as one list (an object
// each cost a dozen calls more): texts [name, error, then each figure's key
// and its labels' names and values], numbers [success, noData,
// durationSeconds, figure count, then each figure's label count and value].
Result<napi_value> collector_list(napi_env env, std::vector<core::CollectorOutcome>&& outcomes) {
    // One collector "c" without error text that succeeded in 0.5 s with a single unlabelled figure
    // k=3 packs as the texts "c", "", "k" and the numbers 1, 0, 0.5, 1, 0, 3. Records differ in
    // length, so the reader has to walk both lists from the start and cannot index into them.
    return packed_or_objects(
        env, std::move(outcomes),
        [](PackedRecords& p, const core::CollectorOutcome& c) {
            p.text(c.name);
            p.text(c.error);
            p.number(flag(c.success));
            p.number(flag(c.no_data));
            p.number(c.duration_seconds);
            // Written before the figures, so that the reader knows how many to take before the
            // next collector's name begins.
            p.number(static_cast<double>(c.figures.size()));
            for (const core::LabelledFigure& f : c.figures) pack_figure(p, f);
        },
        collector_outcome);
}

}  // namespace

// What the read did not give (an empty list, a figure the machine lacks) is
// left out; lib/metrics.js puts it back (an empty list, null). A read of
// a few collectors, as each part of a scrape is, has little else.
Result<napi_value> to_js(napi_env env, core::MetricsSnapshot&& s) {
    // The three averages are copied into a vector in the order one, five, fifteen, which is the
    // only thing that tells them apart in the resulting array.
    std::vector<double> load{s.load.one, s.load.five, s.load.fifteen};
    // value_if() adds plain properties, so it may stand between the others in any order; the
    // optional_ methods would not allow that. Each condition tests a member that no earlier
    // callback has moved from, which has to hold for any property added to the chain.
    ObjectBuilder object(env);
    object.number("timeSeconds", s.time_seconds)
        .number("ticksPerSecond", static_cast<double>(s.ticks_per_second))
        .number("pageSize", static_cast<double>(s.page_size))
        .value_if("cpus", !s.stat.cpus.empty(), [&] { return make_array(env, std::move(s.stat.cpus), cpu_row); })
        .value_if("interrupts", s.stat.interrupts.has_value(), [&] { return number_or_null(env, widened(s.stat.interrupts)); })
        .value_if("contextSwitches", s.stat.context_switches.has_value(), [&] { return number_or_null(env, widened(s.stat.context_switches)); })
        .value_if("bootTimeSeconds", s.stat.boot_time_seconds.has_value(), [&] { return number_or_null(env, widened(s.stat.boot_time_seconds)); })
        .value_if("forks", s.stat.forks.has_value(), [&] { return number_or_null(env, widened(s.stat.forks)); })
        .value_if("procsRunning", s.stat.procs_running.has_value(), [&] { return number_or_null(env, widened(s.stat.procs_running)); })
        .value_if("procsBlocked", s.stat.procs_blocked.has_value(), [&] { return number_or_null(env, widened(s.stat.procs_blocked)); })
        // { key, value, kib }: texts [key], numbers [value, kib].
        .value_if("memory", !s.memory.empty(), [&] {
            // One text and two numbers per field: field i has its key at texts[i], its value at
            // numbers[2i] and its flag at numbers[2i + 1]. The value is not multiplied; a field of
            // 16 with kib set is sent as 16 and 1.
            return packed_or_objects(
                env, std::move(s.memory),
                [](PackedRecords& p, const core::MeminfoField& field) {
                    p.text(field.key);
                    p.number(static_cast<double>(field.value));
                    p.number(flag(field.kib));
                },
                [](napi_env e, core::MeminfoField&& field) {
                    // Same three fields as the packed form, with the flag again as 1 or 0, so both
                    // forms carry the same data.
                    ObjectBuilder entry(e);
                    entry.text("key", field.key).number("value", static_cast<double>(field.value)).number("kib", flag(field.kib));
                    return entry.finish();
                });
        })
        .value("load", [&] { return make_array(env, std::move(load), [](napi_env e, double v) { return make_double(e, v); }); })
        .value_if("blockDevices", !s.block_devices.empty(), [&] { return make_array(env, std::move(s.block_devices), block_device); })
        .value_if("interfaces", !s.interfaces.empty(), [&] { return make_array(env, std::move(s.interfaces), interface_counters); })
        .value_if("links", !s.links.empty(), [&] { return make_array(env, std::move(s.links), link); })
        .value_if("volumes", !s.volumes.empty(), [&] { return make_array(env, std::move(s.volumes), volume); })
        .value_if("thermalZones", !s.thermal_zones.empty(), [&] {
            // Built as one object per zone, without packing, so a zone or type text may hold any
            // character.
            return make_array(env, std::move(s.thermal_zones), [](napi_env e, core::ThermalZoneTemperature&& z) {
                ObjectBuilder entry(e);
                entry.text("zone", z.zone).text("type", z.type).number("celsius", z.celsius);
                return entry.finish();
            });
        })
        .value("uname", [&] { return uname(env, s.uname); })
        // [key, value] pairs: a key such as __proto__ could not be a property.
        .value_if("osRelease", !s.os_release.empty(), [&] { return label_pairs(env, std::move(s.os_release)); })
        .value_if("netstat", !s.netstat.empty(), [&] { return protocol_list(env, std::move(s.netstat)); })
        .value_if("sockstat", !s.sockstat.empty(), [&] { return protocol_list(env, std::move(s.sockstat)); })
        .value_if("vmstat", !s.vmstat.empty(), [&] { return named_list(env, std::move(s.vmstat)); })
        .value_if("pressure", !s.pressure.empty(), [&] {
            // The resource and the kind together identify a total, so both go into each entry; the
            // total is widened to a double.
            return make_array(env, std::move(s.pressure), [](napi_env e, core::PressureTotal&& p) {
                ObjectBuilder entry(e);
                entry.text("resource", p.resource).text("kind", p.kind).number("totalUs", static_cast<double>(p.total_us));
                return entry.finish();
            });
        })
        .value_if("softnet", !s.softnet.empty(), [&] {
            // One entry per row in the order read; the row's own cpu text, not its place in the
            // array, says which one it belongs to.
            return make_array(env, std::move(s.softnet), [](napi_env e, core::SoftnetRow&& r) {
                ObjectBuilder entry(e);
                entry.text("cpu", r.cpu)
                    .number("processed", static_cast<double>(r.processed))
                    .number("dropped", static_cast<double>(r.dropped))
                    .number("timeSqueezed", static_cast<double>(r.time_squeezed));
                return entry.finish();
            });
        })
        .value_if("arpEntries", !s.arp_entries.empty(), [&] {
            // A list of pairs and not an object keyed by device, so device names cannot clash with
            // built-in property names.
            return make_array(env, std::move(s.arp_entries), [](napi_env e, core::DeviceCount&& c) {
                ObjectBuilder entry(e);
                entry.text("device", c.device).number("count", static_cast<double>(c.count));
                return entry.finish();
            });
        })
        .value_if("udpQueues", !s.udp_queues.empty(), [&] {
            // Both queue figures of a record travel in one entry, told apart by the ip text.
            return make_array(env, std::move(s.udp_queues), [](napi_env e, core::UdpQueues&& q) {
                ObjectBuilder entry(e);
                entry.text("ip", q.ip).number("tx", static_cast<double>(q.tx)).number("rx", static_cast<double>(q.rx));
                return entry.finish();
            });
        })
        .value_if("filefdAllocated", s.filefd_allocated.has_value(), [&] { return number_or_null(env, widened(s.filefd_allocated)); })
        .value_if("filefdMaximum", s.filefd_maximum.has_value(), [&] { return number_or_null(env, widened(s.filefd_maximum)); })
        .value_if("entropyAvailableBits", s.entropy_available_bits.has_value(), [&] { return number_or_null(env, widened(s.entropy_available_bits)); })
        .value_if("entropyPoolSizeBits", s.entropy_pool_size_bits.has_value(), [&] { return number_or_null(env, widened(s.entropy_pool_size_bits)); })
        .value_if("conntrackEntries", s.conntrack_entries.has_value(), [&] { return number_or_null(env, widened(s.conntrack_entries)); })
        .value_if("conntrackLimit", s.conntrack_limit.has_value(), [&] { return number_or_null(env, widened(s.conntrack_limit)); })
        .value_if("conntrackStats", !s.conntrack_stats.empty(), [&] { return named_list(env, std::move(s.conntrack_stats)); })
        .value_if("timex", s.timex.has_value(), [&] { return timex(env, s.timex); })
        .value_if("clocksources", !s.clocksources.empty(), [&] {
            // The nested list is moved out last, after the two texts were added. A device with no
            // available sources still gets the property, as an empty array.
            return make_array(env, std::move(s.clocksources), [](napi_env e, core::Clocksource&& c) {
                ObjectBuilder entry(e);
                entry.text("device", c.device).text("current", c.current);
                entry.value("available", [&] { return texts(e, std::move(c.available)); });
                return entry.finish();
            });
        })
        .text("timeZone", s.time_zone)
        .number("timeZoneOffsetSeconds", s.time_zone_offset_seconds)
        .number("selinuxEnabled", flag(s.selinux_enabled))
        .value("process", [&] { return process(env, s.process); })
        .text("processError", s.process_error)
        .value("collectors", [&] { return collector_list(env, std::move(s.collectors)); })
        .value_if("physicalCores", s.physical_cores.has_value(), [&] {
            // The count is turned into an optional double because number_or_null() takes that
            // type. The surrounding condition already leaves the property out when the count is
            // absent.
            return number_or_null(env, s.physical_cores ? std::optional<double>(*s.physical_cores) : std::nullopt);
        })
        .value_if("cpuFrequencies", !s.cpu_frequencies.empty(), [&] { return named_list(env, std::move(s.cpu_frequencies)); })
        .value_if("processStates", !s.process_states.empty(), [&] { return named_list(env, std::move(s.process_states)); })
        .value_if("tcpStates", !s.tcp_states.empty(), [&] { return named_list(env, std::move(s.tcp_states)); });
    // Returns the finished object or the first failure met along the chain. After a failure the
    // remaining callbacks are not run, and the parts they would have moved simply stay in the
    // snapshot for its owner to destroy.
    return object.finish();
}

}  // namespace system_info_node::types
