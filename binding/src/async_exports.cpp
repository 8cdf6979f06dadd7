// The promises entry's functions and their export table, in the order of the
// synchronous module. Each function's work is the synchronous collection cut
// at its sampling windows: the halves are short steps, and the event loop's
// timer waits between them.
#include <exception>

#include "async_call.hpp"
#include "system_info_core/cpu.hpp"
#include "system_info_core/network.hpp"
#include "types_all.hpp"

namespace system_info_node::async {

namespace {

namespace core = system_info_core;

Result<napi_value> value_of(napi_env env, std::optional<types::GpuInfo>&& gpu) {
    return types::to_js_or_null(env, std::move(gpu), kNullResultReason);
}
template <class Record>
Result<napi_value> value_of(napi_env env, Record&& record) {
    return types::to_js(env, std::move(record));
}

// Copies for the calls that share a read; a process tree is copied on a stack
// of its own, as deep trees must not recurse.
template <class Record>
Record copy_of(const Record& record) {
    return record;
}
types::ProcessInfo copy_of(const types::ProcessInfo& record) { return record.clone(); }
types::AllSystemInfo copy_of(const types::AllSystemInfo& r) {
    return types::AllSystemInfo{
        r.host, r.cpu, r.memory, r.disk, r.networks, r.current_network, r.current_process.clone(), r.gpu};
}

// A record that several calls may share: each but the last gets a copy.
template <class Record>
class Shared : public Work {
protected:
    std::optional<Record> record_;

public:
    Result<napi_value> to_js(napi_env env, bool last) override {
        if (last) return value_of(env, std::move(*record_));
        Record copy = copy_of(*record_);
        return value_of(env, std::move(copy));
    }
};

// Read in one step.
template <class Record, Record (*Collect)(std::uint32_t)>
class OneStep final : public Shared<Record> {
    std::uint32_t argument_;

public:
    explicit OneStep(std::uint32_t argument) : argument_(argument) {}
    std::optional<Clock::time_point> step() override {
        this->record_.emplace(Collect(argument_));
        return std::nullopt;
    }
};

// A collection with a window: the first sample, the event loop's timer, then
// the second sample and the record (`Rule` of what close() returns).
template <class Window, class Record, auto Rule>
class WindowWork final : public Shared<Record> {
    std::optional<Window> window_;

public:
    std::optional<Clock::time_point> step() override {
        if (!window_) {
            window_.emplace(Window::open());
            return window_->due();
        }
        this->record_.emplace(Rule(std::move(*window_).close()));
        return std::nullopt;
    }
};

// The snapshot with its windows overlapping: the processor and network
// windows open together; the network one closes first, and the collectors
// that need no window run then, inside the processor's window, which closes
// last after its own full length. A collector that fails does not end the
// read at once: the call fails as the synchronous snapshot does, with the
// failure of the first collector in its order (host, processor, memory,
// disks, networks, the calling process, graphics), so one machine gives one
// error whichever entry reads it. Collectors after a failed one are skipped.
class SnapshotWork final : public Shared<types::AllSystemInfo> {
    // The synchronous order.
    enum Part { kHostPart, kCpuPart, kMemoryPart, kDiskPart, kNetworksPart, kProcessPart, kGpuPart, kNoPart };

    int steps_ = 0;
    types::AllSystemInfo info_{};
    std::optional<core::CpuWindow> cpu_;
    std::optional<core::NetworkWindow> network_;
    Clock::time_point cpu_due_{};
    Part failed_ = kNoPart;
    std::exception_ptr failure_;

    // Runs one collector unless an earlier one in the order failed already.
    template <class Read>
    void attempt(Part part, Read&& read) {
        if (part >= failed_) return;
        try {
            read();
        } catch (...) {
            failed_ = part;
            failure_ = std::current_exception();
        }
    }

    // Fails the call once no collector before the failed one is left.
    void fail_if_settled(Part first_left) {
        if (failed_ < first_left) std::rethrow_exception(failure_);
    }

public:
    std::optional<Clock::time_point> step() override {
        switch (steps_++) {
            case 0: {
                attempt(kCpuPart, [&] {
                    cpu_.emplace(core::CpuWindow::open());
                    cpu_due_ = cpu_->due();
                });
                attempt(kNetworksPart, [&] { network_.emplace(core::NetworkWindow::open()); });
                if (!cpu_) {
                    // Only the host comes before the processor.
                    attempt(kHostPart, [&] { info_.host = types::HostInfo::from(core::HostInfo::collect()); });
                    fail_if_settled(kNoPart);
                }
                return network_ ? std::min(cpu_due_, network_->due()) : cpu_due_;
            }
            case 1: {
                attempt(kHostPart, [&] { info_.host = types::HostInfo::from(core::HostInfo::collect()); });
                attempt(kMemoryPart, [&] { info_.memory = types::MemoryInfo::from(core::MemoryInfo::collect()); });
                attempt(kDiskPart, [&] { info_.disk = types::DiskInfo::from(core::DiskInfo::collect()); });
                attempt(kNetworksPart, [&] {
                    // One network window serves both the list and the active
                    // interface.
                    std::vector<core::InterfaceSample> samples = std::move(*network_).close();
                    info_.networks = types::NetworkInfo::from(core::NetworkInfo::all_from(samples));
                    info_.current_network = types::NetworkInfo::from(core::NetworkInfo::current_from(samples));
                });
                attempt(kProcessPart, [&] {
                    info_.current_process = types::ProcessInfo::from(core::ProcessInfo::collect_current());
                });
                attempt(kGpuPart, [&] { info_.gpu = types::GpuInfo::from(core::GpuInfo::collect()); });
                // Only the processor's window is still open.
                fail_if_settled(cpu_ ? kCpuPart : kNoPart);
                return cpu_due_;
            }
            default:
                attempt(kCpuPart, [&] { info_.cpu = types::CpuInfo::from(std::move(*cpu_).close()); });
                fail_if_settled(kNoPart);
                record_.emplace(std::move(info_));
                return std::nullopt;
        }
    }
};

std::optional<types::GpuInfo> collect_gpu(std::uint32_t) { return types::GpuInfo::from(core::GpuInfo::collect()); }
types::DiskInfo collect_disk(std::uint32_t) { return types::DiskInfo::from(core::DiskInfo::collect()); }
types::HostInfo collect_host(std::uint32_t) { return types::HostInfo::from(core::HostInfo::collect()); }
types::MemoryInfo collect_memory(std::uint32_t) { return types::MemoryInfo::from(core::MemoryInfo::collect()); }
types::ProcessInfo collect_process(std::uint32_t pid) {
    return types::ProcessInfo::from(core::ProcessInfo::collect(pid));
}
types::ProcessInfo collect_current_process(std::uint32_t) {
    return types::ProcessInfo::from(core::ProcessInfo::collect_current());
}
types::CpuInfo cpu_record(core::CpuInfo&& info) { return types::CpuInfo::from(std::move(info)); }
std::vector<types::NetworkInfo> all_networks(const std::vector<core::InterfaceSample>& samples) {
    return types::NetworkInfo::from(core::NetworkInfo::all_from(samples));
}
types::NetworkInfo current_network(const std::vector<core::InterfaceSample>& samples) {
    return types::NetworkInfo::from(core::NetworkInfo::current_from(samples));
}

template <class W>
std::unique_ptr<Work> make(std::uint32_t argument) {
    if constexpr (std::is_constructible_v<W, std::uint32_t>) {
        return std::make_unique<W>(argument);
    } else {
        return std::make_unique<W>();
    }
}

// The export's index in the table below, as the key of calls that may share.
enum Function : std::uint32_t { kCpu, kGpu, kDisk, kHost, kMemory, kNetworks, kProcess, kAll, kCurrent, kSelf };

napi_value get_cpu_info(napi_env env, napi_callback_info) {
    return start_call(env, {kCpu, 0}, make<WindowWork<core::CpuWindow, types::CpuInfo, cpu_record>>);
}

napi_value get_gpu_info(napi_env env, napi_callback_info) {
    return start_call(env, {kGpu, 0}, make<OneStep<std::optional<types::GpuInfo>, collect_gpu>>);
}

napi_value get_disk_info(napi_env env, napi_callback_info) {
    return start_call(env, {kDisk, 0}, make<OneStep<types::DiskInfo, collect_disk>>);
}

napi_value get_host_info(napi_env env, napi_callback_info) {
    return start_call(env, {kHost, 0}, make<OneStep<types::HostInfo, collect_host>>);
}

napi_value get_memory_info(napi_env env, napi_callback_info) {
    return start_call(env, {kMemory, 0}, make<OneStep<types::MemoryInfo, collect_memory>>);
}

napi_value get_network_info(napi_env env, napi_callback_info) {
    return start_call(env, {kNetworks, 0},
                      make<WindowWork<core::NetworkWindow, std::vector<types::NetworkInfo>, all_networks>>);
}

napi_value get_process_info(napi_env env, napi_callback_info info) {
    return start_call_with_pid(env, info, kProcess, make<OneStep<types::ProcessInfo, collect_process>>);
}

napi_value get_all_system_info(napi_env env, napi_callback_info) {
    return start_call(env, {kAll, 0}, make<SnapshotWork>);
}

napi_value get_current_network(napi_env env, napi_callback_info) {
    return start_call(env, {kCurrent, 0}, make<WindowWork<core::NetworkWindow, types::NetworkInfo, current_network>>);
}

napi_value get_current_process_info(napi_env env, napi_callback_info) {
    return start_call(env, {kSelf, 0}, make<OneStep<types::ProcessInfo, collect_current_process>>);
}

SI_EXPORT_TABLE(SI_EXPORT);

}  // namespace

}  // namespace system_info_node::async
