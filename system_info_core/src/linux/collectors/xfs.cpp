// xfs: the statistics of each mounted XFS file system, <sysfs>/fs/xfs/<dev>/
// stats/stats (Documentation/admin-guide/xfs.rst, "XFS statistics"), read
// with the node exporter's rules: every line but xpc holds 32-bit counts, the
// lines it knows have a fixed number of them, and anything else fails the
// collector. No XFS mounted is no series.
#include <cerrno>
#include <cstdint>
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

// Turns each XFS device's statistics text into labelled figures. The parser splits the text into
// lines, checks the counts against one table and stores them by line label; the collector then
// walks a second table that maps a label and position to a figure key. The two tables depend on
// each other: the length check in the first is what keeps the positions in the second within
// bounds.
struct XfsLine {
    const char* label;
    std::size_t counts;  // the counts the line must have (vnodes: 7 or 8)
};

// Lines listed here are checked and stored even when no family uses them, such as trans, log and
// xpc, so a wrong length there still fails the parse.
const XfsLine kLines[] = {{"extent_alloc", 4}, {"abt", 4},    {"blk_map", 7}, {"bmbt", 4}, {"dir", 4},
                          {"trans", 3},        {"ig", 7},     {"log", 5},     {"rw", 2},   {"attr", 4},
                          {"icluster", 3},     {"vnodes", 8}, {"buf", 9},     {"xpc", 3}};

// Each family by its line and position in it.
struct XfsFamily {
    // Must equal a label in kLines, or the lookup finds nothing and the figure is 0 for every
    // device.
    const char* label;
    // Counts from 0 after the label, and must stay below the shortest length kLines allows: for
    // vnodes that is 7, so 6 is the last usable position.
    std::size_t index;
    const char* key;
};

const XfsFamily kFamilies[] = {
    {"extent_alloc", 0, "extent_allocation_extents_allocated"},
    {"extent_alloc", 1, "extent_allocation_blocks_allocated"},
    {"extent_alloc", 2, "extent_allocation_extents_freed"},
    {"extent_alloc", 3, "extent_allocation_blocks_freed"},
    {"abt", 0, "allocation_btree_lookups"},
    {"abt", 1, "allocation_btree_compares"},
    {"abt", 2, "allocation_btree_records_inserted"},
    {"abt", 3, "allocation_btree_records_deleted"},
    {"blk_map", 0, "block_mapping_reads"},
    {"blk_map", 1, "block_mapping_writes"},
    {"blk_map", 2, "block_mapping_unmaps"},
    {"blk_map", 3, "block_mapping_extent_list_insertions"},
    {"blk_map", 4, "block_mapping_extent_list_deletions"},
    {"blk_map", 5, "block_mapping_extent_list_lookups"},
    {"blk_map", 6, "block_mapping_extent_list_compares"},
    {"bmbt", 0, "block_map_btree_lookups"},
    {"bmbt", 1, "block_map_btree_compares"},
    {"bmbt", 2, "block_map_btree_records_inserted"},
    {"bmbt", 3, "block_map_btree_records_deleted"},
    {"dir", 0, "directory_operation_lookup"},
    {"dir", 1, "directory_operation_create"},
    {"dir", 2, "directory_operation_remove"},
    {"dir", 3, "directory_operation_getdents"},
    {"ig", 0, "inode_operation_attempts"},
    {"ig", 1, "inode_operation_found"},
    {"ig", 2, "inode_operation_recycled"},
    {"ig", 3, "inode_operation_missed"},
    {"ig", 4, "inode_operation_duplicates"},
    {"ig", 5, "inode_operation_reclaims"},
    {"ig", 6, "inode_operation_attribute_changes"},
    // The kernel writes write calls first.
    {"rw", 0, "write_calls"},
    {"rw", 1, "read_calls"},
    {"vnodes", 0, "vnode_active"},
    {"vnodes", 1, "vnode_allocate"},
    {"vnodes", 2, "vnode_get"},
    {"vnodes", 3, "vnode_hold"},
    {"vnodes", 4, "vnode_release"},
    {"vnodes", 5, "vnode_reclaim"},
    {"vnodes", 6, "vnode_remove"},
};

}  // namespace

// Works line by line and throws on the first bad one. For example, "rw 5 7" is stored as rw with 5
// and 7, which the families later report as 5 write calls and 7 read calls.
XfsStats parse_xfs_stats(std::string_view text) {
    XfsStats stats;
    detail::for_each_line(text, [&](std::string_view line) {
        std::vector<std::string_view> fields = detail::words_of(line);
        // A blank line or a label without values is skipped before the length check, so its
        // families later read 0 instead of failing.
        if (fields.size() < 2) return;
        const std::string label(fields[0]);
        const bool wide = label == "xpc";
        std::vector<std::uint64_t> counts;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            auto value = detail::parse_u64_exact(fields[i]);
            // Checked before the label is looked up, so an unknown line with a bad number fails
            // too. 4294967296 passes in xpc and throws in any other line.
            if (!value || (!wide && *value > UINT32_MAX)) {
                throw CollectionError("XFS statistics: '" + label_text(fields[i]) + "' in the " + label_text(label) +
                                      " line is no " + (wide ? "64" : "32") + "-bit count");
            }
            counts.push_back(*value);
        }
        // A label not in the table matches nothing here, and its counts are dropped.
        for (const XfsLine& known : kLines) {
            if (label != known.label) continue;
            const bool fits = counts.size() == known.counts || (label == "vnodes" && counts.size() == 7);
            if (!fits) {
                throw CollectionError("XFS statistics: " + std::to_string(counts.size()) + " values in the " + label +
                                      " line");
            }
            // The move empties counts while the loop goes on, which works because each label is in
            // kLines once. A repeated line in the text replaces the earlier one.
            stats[label] = std::move(counts);
        }
    });
    return stats;
}

// Goes through the entries in sorted order and gives every device with a statistics file the full
// set of families, so the series are the same whatever lines its kernel wrote.
void collect_xfs(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string base = context.sys("fs/xfs");
    int error = 0;
    std::vector<std::string> devices = detail::sorted_entry_names(base, error);
    if (error == ENOENT || error == ENOTDIR) return;
    if (error != 0) detail::throw_read_failure(base, error);
    // Gathered locally, so a failure on a later device throws before outcome.figures is touched
    // and no partial set is handed over.
    std::vector<LabelledFigure> figures;
    for (const std::string& device : devices) {
        const std::string path = base + "/" + device + "/stats/stats";
        std::string text;
        int status = detail::read_file_status(path, text);
        // Only the mounted file systems' folders hold stats/stats (the
        // module-wide /sys/fs/xfs/stats does not).
        if (status == ENOENT || status == ENOTDIR) continue;
        if (status != 0) detail::throw_read_failure(path, status);
        const XfsStats stats = parse_xfs_stats(text);
        const std::string name = label_text(device);
        for (const XfsFamily& family : kFamilies) {
            auto line = stats.find(family.label);
            // A line the kernel did not write counts 0, as the exporter has it.
            double value = line == stats.end() ? 0.0 : static_cast<double>(line->second[family.index]);
            figures.push_back({family.key, {{"device", name}}, value});
        }
    }
    outcome.figures = std::move(figures);
}

}  // namespace system_info_core::linux_source
