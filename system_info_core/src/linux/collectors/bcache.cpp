// bcache: each cache set of <sysfs>/fs/bcache/<uuid> with its backing and
// cache devices (Documentation/admin-guide/bcache.rst), as the node exporter
// reads them: figures in bch_hprint's human form ("2.3M", whose fraction is
// in 1/1024ths written as hundredths) turned back into numbers as the
// exporter turns them. No cache set is no series, not a failure.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// strconv.ParseFloat of the whole text; nothing for anything else.
std::optional<double> whole_float(std::string_view text) {
    // The copy supplies the terminating NUL that strtod needs, which a string_view does not
    // promise.
    std::string s(text);
    // Both tests guard against strtod's leniency. It skips leading white space by itself, and on
    // an empty text it converts nothing and leaves `end` at the start, which the end check below
    // would take for a complete 0.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(s.c_str(), &end);
    // The conversion must reach the last byte, so "12x" gives nothing rather than 12.
    if (end != s.c_str() + s.size()) return std::nullopt;
    return value;
}

// Go's float64 to uint64 conversion as amd64 does it for what bcache writes
// (non-negative figures below 2^64).
double as_count(double value) {
    // Written as a negated comparison so that NaN also lands here. The upper bound is 2^64, so
    // "16E", which is 16 times 2^60, comes out as 0.
    if (!(value >= 0) || value >= 18446744073709551616.0) return 0;
    return std::floor(value);
}

}  // namespace

// Turns one figure into a whole number, or gives nothing if its digits do not parse. For "2.3M"
// the unit gives 2^20 and the mantissa is 2 + 3 / 10.24 = 2.29296875, so the result is 2404352.
std::optional<double> parse_bcache_figure(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char last = text.back();
    // In ASCII the unit letters all sort after '9', so a text ending in a digit has no unit and is
    // parsed as it stands. Other low characters, such as a space, come here too and are refused by
    // whole_float.
    if (last <= '9') {
        auto value = whole_float(text);
        if (!value) return std::nullopt;
        return as_count(*value);
    }
    // A lone unit letter leaves an empty text here, which whole_float then refuses.
    text.remove_suffix(1);
    double multiplier = 0;  // an unknown unit letter counts as nothing, as the exporter has it
    const char units[] = {'k', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
    for (int i = 0; i < 8; ++i) {
        // Each letter is worth 1024 times the one before it: k is 2^10, M is 2^20.
        if (last == units[i]) multiplier = std::ldexp(1.0, 10 * (i + 1));
    }
    std::size_t dot = text.find('.');
    // Without a dot, `dot` is npos and substr takes the whole text. With one, there must be digits
    // before it: ".5k" gives nothing.
    auto whole = whole_float(text.substr(0, dot));
    if (!whole) return std::nullopt;
    double mantissa = *whole;
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        // Only the digits between the first and second dot count, so "1.2.3k" is read as "1.2k".
        if (fraction.find('.') != std::string_view::npos) fraction = fraction.substr(0, fraction.find('.'));
        auto hundredths = whole_float(fraction);
        // A dot with nothing after it, as in "2.M", makes the whole figure unreadable.
        if (!hundredths) return std::nullopt;
        mantissa += *hundredths / 10.24;
    }
    // An unknown unit gives 0 only here, after the digits have been checked; bad digits before
    // such a letter still give nothing.
    return as_count(mantissa * multiplier);
}

namespace {

// Reads files below one cache set's folder. It keeps nothing but the path, so each call reads
// afresh, and a file that cannot be read or parsed throws instead of yielding a default.
class BcacheReader {
public:
    explicit BcacheReader(std::string dir) : dir_(std::move(dir)) {}

    // One figure file: its text without the trailing newline.
    double value(const std::string& relative) const {
        std::string path = dir_ + "/" + relative;
        std::string text;
        int status = detail::read_file_status(path, text, detail::kMaxAttributeBytes);
        if (status != 0) detail::throw_read_failure(path, status);
        // The newline has to go before parsing. It sorts below '9', so "2.3M" with its newline
        // would be taken for a figure without a unit and refused.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        auto parsed = parse_bcache_figure(text);
        if (!parsed) throw CollectionError("Failed to read " + path + ": not a figure: '" + label_text(text) + "'");
        return *parsed;
    }

    // writeback_rate_debug of a backing device: rate, target, the two
    // controller terms and the last change, signed where they may be.
    struct WritebackDebug {
        // A term whose line is absent from the file stays at 0.
        double rate = 0, target = 0, proportional = 0, integral = 0, change = 0;
    };
    // Picks out lines by their opening word, in whatever order they come. Unknown lines are
    // skipped, and if a line is repeated the last one counts.
    WritebackDebug writeback_debug(const std::string& bdev) const {
        std::string path = dir_ + "/" + bdev + "/writeback_rate_debug";
        std::string text;
        int status = detail::read_file_status(path, text, detail::kMaxAttributeBytes);
        if (status != 0) detail::throw_read_failure(path, status);
        WritebackDebug debug;
        detail::for_each_line(text, [&](std::string_view line) {
            // Takes what follows the last blank of the trimmed line and drops `suffix` if it is
            // there, so "rate: 1.1M/sec" gives "1.1M".
            auto last_field = [&](std::string_view suffix) {
                std::string_view trimmed = detail::trim(line);
                std::size_t space = trimmed.find_last_of(" \t");
                std::string_view field = space == std::string_view::npos ? trimmed : trimmed.substr(space + 1);
                if (!suffix.empty() && field.size() >= suffix.size() &&
                    field.compare(field.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    field.remove_suffix(suffix.size());
                }
                return field;
            };
            // The sign is taken off first and put back afterwards, because as_count turns negative
            // values into 0. "-3.2k" is parsed as 3.2k = 3272 and returned as -3272.
            auto figure = [&](std::string_view field, bool is_signed) {
                bool negative = is_signed && !field.empty() && field[0] == '-';
                if (negative) field.remove_prefix(1);
                auto parsed = parse_bcache_figure(field);
                if (!parsed) {
                    throw CollectionError("Failed to read " + path + ": not a figure: '" + label_text(line) + "'");
                }
                return negative ? -*parsed : *parsed;
            };
            if (detail::starts_with(line, "rate:"))
                debug.rate = figure(last_field("/sec"), false);
            else if (detail::starts_with(line, "dirty:"))
                figure(last_field(""), false);
            else if (detail::starts_with(line, "target:"))
                debug.target = figure(last_field(""), false);
            else if (detail::starts_with(line, "proportional:"))
                debug.proportional = figure(last_field(""), true);
            else if (detail::starts_with(line, "integral:"))
                debug.integral = figure(last_field(""), true);
            else if (detail::starts_with(line, "change:"))
                debug.change = figure(last_field("/sec"), true);
            else if (detail::starts_with(line, "next io:")) {
                // This is a plain signed integer of milliseconds, not a figure with a unit. It is
                // checked to its last character and then dropped, so a malformed line still fails
                // the read.
                std::string_view field = last_field("ms");
                std::size_t pos = 0;
                auto next = detail::parse_i64_at(field, pos);
                if (!next || pos != field.size()) {
                    throw CollectionError("Failed to read " + path + ": not a figure: '" + label_text(line) + "'");
                }
            }
        });
        return debug;
    }

private:
    std::string dir_;
};

// The names of `dir` that start with `prefix` and a digit, sorted.
std::vector<std::string> numbered(const std::vector<std::string>& names, std::string_view prefix) {
    // The order is that of `names`; the result is sorted because the callers pass sorted lists.
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // The size test comes first so that the character after the prefix exists. The digit test
        // lets "cache0" through but not "cache_available_percent".
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] >= '0' &&
            name[prefix.size()] <= '9') {
            out.push_back(name);
        }
    }
    return out;
}

// These serve both as file names in the stats folders and as the keys of the backing devices'
// totals, so a name added here must exist in every stats folder read below.
const char* const kPeriodFiles[] = {"bypassed",        "cache_bypass_hits",     "cache_bypass_misses",
                                    "cache_hits",      "cache_miss_collisions", "cache_misses",
                                    "cache_readaheads"};

}  // namespace

// Walks the cache sets, then each set's backing devices and cache devices. An unreadable or
// malformed file in any of them throws and ends the whole collection.
void collect_bcache(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("fs/bcache");
    int error = 0;
    std::vector<std::string> sets = detail::sorted_entry_names(base, error);
    // No bcache module: nothing to list, which the exporter counts a success.
    if (error == ENOENT || error == ENOTDIR) return;
    if (error != 0) detail::throw_read_failure(base, error);
    // Gathered locally and handed over at the end, so a throw midway leaves no partial figures in
    // `outcome`.
    std::vector<LabelledFigure> figures;
    for (const std::string& uuid : sets) {
        // Cache sets are named by their UUID; the module's own files are not.
        if (uuid.find('-') == std::string::npos) continue;
        const std::string dir = base + "/" + uuid;
        BcacheReader read(dir);
        const std::string set = label_text(uuid);
        auto add = [&](const char* key, double value) { figures.push_back({key, {{"uuid", set}}, value}); };
        add("average_key_size", read.value("average_key_size"));
        add("btree_cache_size", read.value("btree_cache_size"));
        add("cache_available_percent", read.value("cache_available_percent"));
        add("congested", read.value("congested"));
        add("root_usage_percent", read.value("root_usage_percent"));
        add("tree_depth", read.value("tree_depth"));
        add("active_journal_entries", read.value("internal/active_journal_entries"));
        add("btree_nodes", read.value("internal/btree_nodes"));
        // The file's name says microseconds; the exporter takes it as
        // nanoseconds and so does this.
        add("btree_read_average_duration", read.value("internal/btree_read_average_duration_us") * 1e-9);
        add("cache_read_races", read.value("internal/cache_read_races"));
        // Read as the exporter reads them, so that a broken file fails alike.
        for (const char* period : {"stats_five_minute", "stats_total"}) {
            for (const char* file : kPeriodFiles) read.value(std::string(period) + "/" + file);
        }

        std::vector<std::string> names = detail::sorted_entry_names(dir, error);
        // Unlike the base folder, a set's folder may not be missing: one that vanishes after being
        // listed is a failure.
        if (error != 0) detail::throw_read_failure(dir, error);
        for (const std::string& bdev : numbered(names, "bdev")) {
            const std::string device = label_text(bdev);
            auto add_bdev = [&](const char* key, double value) {
                figures.push_back({key, {{"backing_device", device}, {"uuid", set}}, value});
            };
            // The dirty amount comes from its own file; the "dirty:" line of writeback_rate_debug
            // is only checked.
            add_bdev("dirty_data", read.value(bdev + "/dirty_data"));
            BcacheReader::WritebackDebug debug = read.writeback_debug(bdev);
            add_bdev("dirty_target", debug.target);
            add_bdev("writeback_rate", debug.rate);
            add_bdev("writeback_rate_proportional_term", debug.proportional);
            add_bdev("writeback_rate_integral_term", debug.integral);
            add_bdev("writeback_change", debug.change);
            // The five-minute figures are read only so that a bad file fails; the totals on the
            // next line are what is reported.
            for (const char* file : kPeriodFiles) read.value(bdev + "/stats_five_minute/" + file);
            for (const char* file : kPeriodFiles) add_bdev(file, read.value(bdev + "/stats_total/" + file));
        }
        for (const std::string& cache : numbered(names, "cache")) {
            const std::string device = label_text(cache);
            auto add_cache = [&](const char* key, double value) {
                figures.push_back({key, {{"cache_device", device}, {"uuid", set}}, value});
            };
            add_cache("io_errors", read.value(cache + "/io_errors"));
            add_cache("metadata_written", read.value(cache + "/metadata_written"));
            add_cache("written", read.value(cache + "/written"));
        }
    }
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
