// nfs: the NFS client's network, RPC and per-procedure counts from
// /proc/net/rpc/nfs. A line the kernel would not write is a fault; a
// version's line that is not there reads as zeros, as the node exporter has
// it. No NFS client module is no data.
#include <string>
#include <vector>

#include "linux/collectors/collectors.hpp"
#include "linux/collectors/rpc_stats.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

// A name's position is the index of its value after the count on the proc2 line, Null being 0, so
// the order must not change. The array's length also sets how many values the line must have at
// least.
constexpr const char* kV2[] = {"Null",   "GetAttr", "SetAttr", "Root",   "Lookup",  "ReadLink",
                               "Read",   "WrCache", "Write",   "Create", "Remove",  "Rename",
                               "Link",   "SymLink", "MkDir",   "RmDir",  "ReadDir", "FsStat"};
// Indexed like kV2: entry i names v3[i]. Adding a name here also raises the least count a proc3
// line is accepted with.
constexpr const char* kV3[] = {"Null",   "GetAttr", "SetAttr",     "Lookup", "Access", "ReadLink",
                               "Read",   "Write",   "Create",      "MkDir",  "SymLink", "MkNod",
                               "Remove", "RmDir",   "Rename",      "Link",   "ReadDir", "ReadDirPlus",
                               "FsStat", "FsInfo",  "PathConf",    "Commit"};
// The client's NFSv4 operations in the kernel's order (include/linux/nfs4.h);
// an older kernel's shorter line reads as zeros for the rest.
constexpr const char* kV4[] = {
    "Null",          "Read",          "Write",          "Commit",           "Open",          "OpenConfirm",
    "OpenNoattr",    "OpenDowngrade", "Close",          "Setattr",          "FsInfo",        "Renew",
    "SetClientID",   "SetClientIDConfirm", "Lock",      "Lockt",            "Locku",         "Access",
    "Getattr",       "Lookup",        "LookupRoot",     "Remove",           "Rename",        "Link",
    "Symlink",       "Create",        "Pathconf",       "StatFs",           "ReadLink",      "ReadDir",
    "ServerCaps",    "DelegReturn",   "GetACL",         "SetACL",           "FsLocations",   "ReleaseLockowner",
    "Secinfo",       "FsidPresent",   "ExchangeID",     "CreateSession",    "DestroySession", "Sequence",
    "GetLeaseTime",  "ReclaimComplete", "LayoutGet",    "GetDeviceInfo",    "LayoutCommit",  "LayoutReturn",
    "SecinfoNoName", "TestStateID",   "FreeStateID",    "GetDeviceList",    "BindConnToSession", "DestroyClientID",
    "Seek",          "Allocate",      "DeAllocate",     "LayoutStats",      "Clone"};

}  // namespace

// Works in two steps: every line is parsed and checked into fixed-size vectors, and only then are
// figures pushed. A malformed line therefore throws before any figure has been added to the
// outcome.
void collect_nfs(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string path = context.proc("net/rpc/nfs");
    std::string text;
    if (!read_present_file(path, text)) {
        outcome.no_data = true;
        return;
    }
    // Sized and zero-filled up front, so the fixed indexes below stay valid and a line that does
    // not occur yields zeros.
    std::vector<std::uint64_t> network(4), rpc(3), v2(std::size(kV2)), v3(std::size(kV3)), v4(std::size(kV4));
    for (const RpcStatsLine& line : parse_rpc_stats(path, text, false)) {
        const auto& v = line.values;
        if (line.key == "net") {
            rpc_exact(path, line, 4, network);
        } else if (line.key == "rpc") {
            rpc_exact(path, line, 3, rpc);
        } else if (line.key == "proc2") {
            // With least at 18 and exact false, a shorter line throws, while values past the
            // eighteenth are dropped because v2 has no room for them. Null is kept, as skip_null
            // defaults to false.
            rpc_counted(path, line, std::size(kV2), false, v2);
        } else if (line.key == "proc3") {
            rpc_counted(path, line, std::size(kV3), false, v3);
        } else if (line.key == "proc4") {
            // Only the count's agreement with the line's length is checked here, with no least
            // count, so that shorter lines pass. Reading v[0] is valid because parse_rpc_stats
            // rejects a line without a number.
            if (v[0] != v.size() - 1) throw_malformed(path, "bad proc4 line");
            // Clears what an earlier proc4 line may have left, since the loop below writes only as
            // many places as this line has.
            std::fill(v4.begin(), v4.end(), 0);
            // For "proc4 2 5 7", v is {2, 5, 7}: v4[0] becomes 5, v4[1] becomes 7 and the rest
            // stay zero. Values beyond the known names are ignored.
            for (std::size_t i = 0; i < v4.size() && i + 1 < v.size(); ++i) v4[i] = v[i + 1];
        } else {
            throw_malformed(path, "unknown line '" + line.key + "'");
        }
    }
    auto d = [](std::uint64_t x) { return static_cast<double>(x); };
    // The first number of the net line, network[0], is not published; the figures start at index
    // 1.
    outcome.figures.push_back({"packets", {{"protocol", "udp"}}, d(network[1])});
    outcome.figures.push_back({"packets", {{"protocol", "tcp"}}, d(network[2])});
    outcome.figures.push_back({"connections", {}, d(network[3])});
    outcome.figures.push_back({"rpcs", {}, d(rpc[0])});
    outcome.figures.push_back({"retransmissions", {}, d(rpc[1])});
    outcome.figures.push_back({"refreshes", {}, d(rpc[2])});
    // Pairs names[i] with values[i], so values must hold at least count elements. The vectors
    // above are sized from the same arrays to ensure it. Zero counts are published too.
    auto requests = [&](const char* const* names, std::size_t count, const std::vector<std::uint64_t>& values,
                        const char* version) {
        for (std::size_t i = 0; i < count; ++i) {
            outcome.figures.push_back({"requests", {{"method", names[i]}, {"proto", version}}, d(values[i])});
        }
    };
    requests(kV2, std::size(kV2), v2, "2");
    requests(kV3, std::size(kV3), v3, "3");
    requests(kV4, std::size(kV4), v4, "4");
}

}  // namespace system_info_core::linux_source
