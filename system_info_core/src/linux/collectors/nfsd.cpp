// nfsd: the NFS server's reply cache, file handles, bytes, threads, network
// and RPC counts and its per-procedure counts from /proc/net/rpc/nfsd. A
// line the kernel would not write, or one this format does not know, is a
// fault (as the node exporter has it); no NFS server module is no data.
#include <string>
#include <utility>
#include <vector>

#include "linux/collectors/collectors.hpp"
#include "linux/collectors/rpc_stats.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

// The server's procedures after Null, in the kernel's order.
constexpr const char* kV2[] = {"GetAttr", "SetAttr", "Root",    "Lookup", "ReadLink", "Read",
                               "WrCache", "Write",   "Create",  "Remove", "Rename",   "Link",
                               "SymLink", "MkDir",   "RmDir",   "ReadDir", "FsStat"};
// Null is left out here, so these 21 names go with a proc3 line of at least 22 values, whose first
// is skipped.
constexpr const char* kV3[] = {"GetAttr", "SetAttr", "Lookup", "Access",  "ReadLink",    "Read",
                               "Write",   "Create",  "MkDir",  "SymLink", "MkNod",       "Remove",
                               "RmDir",   "Rename",  "Link",   "ReadDir", "ReadDirPlus", "FsStat",
                               "FsInfo",  "PathConf", "Commit"};
// NFSv4 operations by their place on the proc4ops line (after the count),
// as the node exporter 1.5.0 reads them.
constexpr std::pair<const char*, std::size_t> kV4[] = {
    {"Access", 4},     {"Close", 5},       {"Commit", 6},    {"Create", 7},       {"DelegPurge", 8},
    {"DelegReturn", 9}, {"GetAttr", 10},   {"GetFH", 11},    {"Link", 12},        {"Lock", 13},
    {"Lockt", 14},     {"Locku", 15},      {"Lookup", 16},   {"LookupRoot", 17},  {"Nverify", 18},
    {"Open", 19},      {"OpenAttr", 20},   {"OpenConfirm", 21}, {"OpenDgrd", 22}, {"PutFH", 23},
    {"Read", 26},      {"ReadDir", 27},    {"ReadLink", 28}, {"Remove", 29},      {"Rename", 30},
    {"Renew", 31},     {"RestoreFH", 32},  {"SaveFH", 33},   {"SecInfo", 34},     {"SetAttr", 35},
    {"Verify", 36},    {"Write", 37},      {"RelLockOwner", 38}};

}  // namespace

// Parses the whole file into fixed-size vectors before pushing any figure, so a malformed or
// unknown line throws without leaving part of the server's figures in the outcome.
void collect_nfsd(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string path = context.proc("net/rpc/nfsd");
    std::string text;
    if (!read_present_file(path, text)) {
        outcome.no_data = true;
        return;
    }
    // Each vector has the exact length its line must have, which rpc_exact relies on when it
    // copies. Zero-filled, they also serve as the values of a line that does not occur.
    std::vector<std::uint64_t> rc(3), fh(5), io(2), th(2), ra(12), net(4), rpc(5), v4server(2);
    // v2 and v3 are as long as their name arrays, one less than the 18 and 22 values demanded
    // below, because skip_null drops Null. v4 starts with 39 places for the operations and gains
    // one in front for the count.
    std::vector<std::uint64_t> v2(std::size(kV2)), v3(std::size(kV3)), v4(39);
    for (const RpcStatsLine& line : parse_rpc_stats(path, text, true)) {
        const std::string& k = line.key;
        if (k == "rc") rpc_exact(path, line, 3, rc);
        else if (k == "fh") rpc_exact(path, line, 5, fh);
        else if (k == "io") rpc_exact(path, line, 2, io);
        else if (k == "th") rpc_exact(path, line, 2, th);
        else if (k == "ra") rpc_exact(path, line, 12, ra);
        else if (k == "net") rpc_exact(path, line, 4, net);
        else if (k == "rpc") rpc_exact(path, line, 5, rpc);
        else if (k == "proc2") rpc_counted(path, line, 18, false, v2, true);
        else if (k == "proc3") rpc_counted(path, line, 22, false, v3, true);
        else if (k == "proc4") rpc_counted(path, line, 2, true, v4server);
        else if (k == "proc4ops") {
            // The whole line, count included, so that places read as above.
            rpc_counted(path, line, 39, false, v4);
            // Puts the count back at place 0, so the first value after it is at place 1 and
            // Access, place 4, reads the fourth value after the count. Without this shift every
            // kV4 place would read its neighbour's number.
            v4.insert(v4.begin(), line.values[0]);
        } else {
            throw_malformed(path, "unknown line '" + k + "'");
        }
    }
    // A size still at 39 means that no proc4ops line was read. The zero in front gives v4 the same
    // layout as when one was, with every operation reading as zero.
    if (v4.size() == 39) v4.insert(v4.begin(), 0);
    auto d = [](std::uint64_t x) { return static_cast<double>(x); };
    outcome.figures.push_back({"reply_cache_hits", {}, d(rc[0])});
    outcome.figures.push_back({"reply_cache_misses", {}, d(rc[1])});
    outcome.figures.push_back({"reply_cache_nocache", {}, d(rc[2])});
    // Of the five fh numbers only the first is published, though the line must have all five to be
    // accepted.
    outcome.figures.push_back({"file_handles_stale", {}, d(fh[0])});
    outcome.figures.push_back({"disk_bytes_read", {}, d(io[0])});
    outcome.figures.push_back({"disk_bytes_written", {}, d(io[1])});
    outcome.figures.push_back({"server_threads", {}, d(th[0])});
    // The first ra number is the cache's size and the last, index 11, is the count of lookups not
    // found. The ten between them are not published.
    outcome.figures.push_back({"read_ahead_cache_size", {}, d(ra[0])});
    outcome.figures.push_back({"read_ahead_cache_not_found", {}, d(ra[11])});
    outcome.figures.push_back({"packets", {{"proto", "udp"}}, d(net[1])});
    outcome.figures.push_back({"packets", {{"proto", "tcp"}}, d(net[2])});
    outcome.figures.push_back({"connections", {}, d(net[3])});
    // The error kinds start at rpc[2]; rpc[1] is skipped, and rpc[0], the number of calls, is
    // published below as server_rpcs.
    outcome.figures.push_back({"rpc_errors", {{"error", "fmt"}}, d(rpc[2])});
    outcome.figures.push_back({"rpc_errors", {{"error", "auth"}}, d(rpc[3])});
    outcome.figures.push_back({"rpc_errors", {{"error", "cInt"}}, d(rpc[4])});
    outcome.figures.push_back({"server_rpcs", {}, d(rpc[0])});
    // Index i is the same procedure in kV2 and v2 only because Null was dropped from both.
    for (std::size_t i = 0; i < std::size(kV2); ++i) {
        outcome.figures.push_back({"requests", {{"method", kV2[i]}, {"proto", "2"}}, d(v2[i])});
    }
    for (std::size_t i = 0; i < std::size(kV3); ++i) {
        outcome.figures.push_back({"requests", {{"method", kV3[i]}, {"proto", "3"}}, d(v3[i])});
    }
    // Reads by place and not by position in the table, because the places have gaps: PutFH is 23
    // and Read is 26, so 24 and 25 are not published. The highest place, 38, is within the 40
    // elements v4 has by now.
    for (const auto& [name, place] : kV4) {
        outcome.figures.push_back({"requests", {{"method", name}, {"proto", "4"}}, d(v4[place])});
    }
}

}  // namespace system_info_core::linux_source
