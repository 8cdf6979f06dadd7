// mdadm: the md arrays of <procfs>/mdstat (Documentation/admin-guide/md.rst),
// read as the node exporter reads them: disks active, failed and spare, the
// disks an array needs, its state (a recovery, check or resync line makes
// the state that), and its blocks with those in sync.
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

namespace {

// Splits at runs of spaces and tabs; a blank line gives an empty result. The pieces are views into
// line, so they are valid only as long as the text behind it.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
        // Trailing blanks leave pos equal to start, and this check keeps them from adding an empty
        // field.
        if (pos > start) fields.push_back(line.substr(start, pos - start));
    }
    return fields;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Counts matches that do not overlap. The part must not be empty, since the search would then stay
// at the same place and not end.
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Raises every format error of this parser, with the offending line attached. Being noreturn, it
// lets callers use a parsed value right after the check.
[[noreturn]] void malformed(const std::string& what, std::string_view line) {
    throw CollectionError("error parsing mdstat: " + what + ": " + label_text(line));
}

// A whole signed decimal, as strconv.ParseInt takes it.
std::int64_t whole_number(std::string_view text, std::string_view line) {
    std::size_t pos = 0;
    auto value = detail::parse_i64_at(text, pos);
    // The parser moves pos past what it read, so a number followed by other characters, such as
    // "12x", is refused.
    if (!value || pos != text.size()) malformed("not a number '" + std::string(text) + "'", line);
    return *value;
}

// A number as strconv.ParseFloat takes it (after the exporter's trim).
void require_float(const std::string& text, std::string_view line) {
    std::string trimmed(detail::trim(text));
    char* end = nullptr;
    errno = 0;
    // The value itself is discarded. What counts is that strtod stops exactly at the end of the
    // text, so "17.0" passes and "17.0x" does not.
    std::strtod(trimmed.c_str(), &end);
    if (trimmed.empty() || end != trimmed.c_str() + trimmed.size()) malformed("bad figure '" + trimmed + "'", line);
}

}  // namespace

// Turns the whole text into one MdArray per device line, looking ahead to the lines below it for
// block counts and sync progress. An error in any array throws, so no partial list is returned.
std::vector<MdArray> parse_mdstat(std::string_view text) {
    // Split at every newline, the empty text after the last one included.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        // "a\nb\n" gives "a", "b" and an empty third entry. That entry counts in the check for too
        // few lines below.
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // In "1465151808 blocks level 5, 64k chunk, algorithm 2 [4/3] [UUU_]" the second group is 4,
    // the disks required, and the third is 3, the disks active. The patterns are static so that
    // they are built once.
    static const std::regex status_re(R"((\d+) blocks .*\[(\d+)/(\d+)\] \[[U_]+\])");
    static const std::regex blocks_re(R"(\((\d+)/\d+\))");
    static const std::regex pct_re(R"(= (.+)%)");
    static const std::regex finish_re(R"(finish=(.+)min)");
    static const std::regex speed_re(R"(speed=(.+)[A-Z])");

    std::vector<MdArray> arrays;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // The blank test must come first, because line[0] may not be read on an empty line.
        // Skipping indented lines also passes over the detail lines already read ahead for the
        // array above.
        if (detail::trim(line).empty() || line[0] == ' ' || detail::starts_with(line, "Personalities") ||
            detail::starts_with(line, "unused")) {
            continue;
        }
        std::vector<std::string_view> fields = fields_of(line);
        // In "md0 : active raid1 sda1[0] sdb1[1]" field 0 is the name, field 1 the colon and field
        // 2 the state, hence at least three.
        if (fields.size() < 3) malformed("not enough fields in mdline (expected at least 3)", line);
        // Guarantees that lines i + 1 to i + 3 exist, which the look-ahead below relies on. A
        // device line at index 1 needs at least five entries.
        if (lines.size() <= i + 3) malformed("too few lines for md device " + std::string(fields[0]), line);
        MdArray md;
        md.name = std::string(fields[0]);
        md.state = std::string(fields[2]);
        md.failed = count_of(line, "(F)");
        md.spare = count_of(line, "(S)");

        std::string_view status = lines[i + 1];
        std::vector<std::string_view> status_fields = fields_of(status);
        if (status_fields.empty()) malformed("unexpected status line", status);
        md.blocks = whole_number(status_fields[0], status);
        // "md0 : active raid0 sda1[0] sdb1[1]" counts two brackets, so both figures are 2.
        // "raid10" does not contain "raid0" and goes through the status pattern instead.
        if (contains(line, "raid0") || contains(line, "linear")) {
            // Only the member disks carry a number in brackets.
            md.active = md.required = static_cast<std::int64_t>(count_of(line, "["));
        } else if (!contains(line, "inactive")) {
            // An inactive array reaches neither branch, so its active and required keep the values
            // MdArray starts with.
            std::string status_text(status);
            std::smatch m;
            if (!std::regex_search(status_text, m, status_re))
                malformed("couldn't find all the substring matches", status);
            md.required = whole_number(m[2].str(), status);
            md.active = whole_number(m[3].str(), status);
        }

        std::size_t sync_index = i + 2;
        // A bitmap line sits between the status line and the progress line, so the progress is
        // then one line further down.
        if (contains(lines[i + 2], "bitmap")) ++sync_index;
        // Past the end only where the bitmap line was the last: no sync line.
        std::string sync = sync_index < lines.size() ? std::string(lines[sync_index]) : std::string();
        // With no recovery, check or resync under way, the array counts as fully in sync. The
        // branches below replace this.
        md.synced = md.blocks;
        const bool recovering = contains(sync, "recovery");
        const bool resyncing = contains(sync, "resync");
        const bool checking = contains(sync, "check");
        if (recovering || resyncing || checking) {
            // This overwrites the state from the device line, so a recovering array no longer
            // counts as active. Recovery is chosen before check, and check before resync, if a
            // line holds more than one of the words.
            md.state = recovering ? "recovering" : checking ? "checking" : "resyncing";
            // A waiting operation has no progress figures to match, so it must be settled before
            // the patterns are tried.
            if (contains(sync, "PENDING") || contains(sync, "DELAYED")) {
                md.synced = 0;
            } else {
                std::smatch m;
                // From "recovery =  8.5% (16775552/195310144) finish=17.0min speed=259783K/sec"
                // the first number in the brackets is taken, giving 16775552 blocks in sync.
                if (!std::regex_search(sync, m, blocks_re)) malformed("unexpected recovery line", sync);
                md.synced = whole_number(m[1].str(), sync);
                // The rest of the line must read too, or the exporter fails.
                if (!std::regex_search(sync, m, pct_re)) malformed("no percentage in the recovery line", sync);
                // The captured percentage can carry leading spaces, as in " 8.5", which
                // require_float trims before testing.
                require_float(m[1].str(), sync);
                if (!std::regex_search(sync, m, finish_re)) malformed("no finish time in the recovery line", sync);
                require_float(m[1].str(), sync);
                // The capture ends before the last capital letter in the line, so "259783K/sec"
                // leaves 259783 to be tested.
                if (!std::regex_search(sync, m, speed_re)) malformed("no speed in the recovery line", sync);
                require_float(m[1].str(), sync);
            }
        }
        arrays.push_back(std::move(md));
    }
    return arrays;
}

void collect_mdadm(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string path = context.proc("mdstat");
    std::string text;
    // No md driver loaded: nothing of the kind here.
    if (!read_present_file(path, text)) {
        outcome.no_data = true;
        return;
    }
    // The parse is complete before the first figure is pushed, so a malformed file adds nothing to
    // outcome.
    for (const MdArray& md : parse_mdstat(text)) {
        const std::string device = label_text(md.name);
        auto number = [](std::int64_t v) { return static_cast<double>(v); };
        outcome.figures.push_back({"disks_required", {{"device", device}}, number(md.required)});
        outcome.figures.push_back({"disks", {{"device", device}, {"state", "active"}}, number(md.active)});
        outcome.figures.push_back({"disks", {{"device", device}, {"state", "failed"}}, static_cast<double>(md.failed)});
        outcome.figures.push_back({"disks", {{"device", device}, {"state", "spare"}}, static_cast<double>(md.spare)});
        // Each pair holds the reported label and the value md.state has for it. They differ for
        // resync and check, so the second entries must stay in step with the words parse_mdstat
        // assigns.
        const std::pair<const char*, const char*> states[] = {{"active", "active"},
                                                              {"inactive", "inactive"},
                                                              {"recovering", "recovering"},
                                                              {"resync", "resyncing"},
                                                              {"check", "checking"}};
        for (const auto& [label, state] : states) {
            // All five states are reported for each array, with 1 for the current one. A state
            // outside the list gives five zeros.
            outcome.figures.push_back({"state", {{"device", device}, {"state", label}}, md.state == state ? 1.0 : 0.0});
        }
        outcome.figures.push_back({"blocks", {{"device", device}}, number(md.blocks)});
        outcome.figures.push_back({"blocks_synced", {{"device", device}}, number(md.synced)});
    }
}

}  // namespace system_info_core::linux_source
