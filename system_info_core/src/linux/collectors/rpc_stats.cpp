/*
 * Turns the text of a sunrpc statistics file into keyed lines of numbers, then checks one line's
 * length and copies it into a vector the caller has sized. Parsing comes first and guarantees at
 * least one value per line, which rpc_counted needs to read the count. Malformed input throws at
 * either stage.
 */
#include "linux/collectors/rpc_stats.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"

namespace system_info_core::linux_source {

std::vector<RpcStatsLine> parse_rpc_stats(const std::string& path, std::string_view text, bool thread_line) {
    std::vector<RpcStatsLine> lines;
    detail::for_each_line(text, [&](std::string_view raw) {
        auto fields = detail::words_of(raw);
        if (fields.size() < 2) throw_malformed(path, "invalid line '" + std::string(raw) + "'");
        RpcStatsLine line;
        line.key = std::string(fields[0]);
        std::size_t end = fields.size();
        if (thread_line && line.key == "th") {
            if (fields.size() < 3) throw_malformed(path, "invalid line '" + std::string(raw) + "'");
            end = 3;
        }
        for (std::size_t i = 1; i < end; ++i) {
            auto value = detail::parse_u64_exact(fields[i]);
            if (!value) throw_malformed(path, "not a number in '" + std::string(raw) + "'");
            line.values.push_back(*value);
        }
        lines.push_back(std::move(line));
    });
    return lines;
}

void rpc_exact(const std::string& path, const RpcStatsLine& line, std::size_t count, std::vector<std::uint64_t>& out) {
    if (line.values.size() != count) throw_malformed(path, "invalid " + line.key + " line");
    // Requires out to hold at least count elements already, as the copy does not grow it.
    std::copy(line.values.begin(), line.values.end(), out.begin());
}

void rpc_counted(const std::string& path, const RpcStatsLine& line, std::size_t least, bool exact,
                 std::vector<std::uint64_t>& out, bool skip_null) {
    const auto& v = line.values;
    std::uint64_t count = v[0];
    // The count does not include itself: "proc4 2 0 9" has three values and a count of 2.
    if (count != v.size() - 1 || count < least || (exact && count != least)) {
        throw_malformed(path, "invalid " + line.key + " line");
    }
    std::size_t first = skip_null ? 2 : 1;
    // Fills all of out, writing zero where the line is too short, so nothing from an earlier line
    // remains.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = first + i < v.size() ? v[first + i] : 0;
}

}  // namespace system_info_core::linux_source
