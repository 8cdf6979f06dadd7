// The line format the kernel's sunrpc statistics share (/proc/net/rpc/nfs
// and nfsd): a key, then unsigned numbers; a procedure line's first number
// is how many follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace system_info_core::linux_source {

struct RpcStatsLine {
    std::string key;
    std::vector<std::uint64_t> values;  // at least one
};

// Every line of `text`. A line without a number, or with anything but
// unsigned numbers after its key, throws CollectionError naming `path`.
// With `thread_line`, the "th" line's first two numbers only are taken (the
// rest are fractions of seconds old kernels wrote).
std::vector<RpcStatsLine> parse_rpc_stats(const std::string& path, std::string_view text, bool thread_line);

// Copies a line of exactly `count` numbers into `out`; any other count throws.
void rpc_exact(const std::string& path, const RpcStatsLine& line, std::size_t count, std::vector<std::uint64_t>& out);

// A procedure line "N v1 ... vN" of at least `least` values (exactly, when
// `exact`): its first `out.size()` values into `out`, from the one after
// the count, or from the one after that when `skip_null` drops the Null
// procedure the server does not report.
void rpc_counted(const std::string& path, const RpcStatsLine& line, std::size_t least, bool exact,
                 std::vector<std::uint64_t>& out, bool skip_null = false);

}  // namespace system_info_core::linux_source
