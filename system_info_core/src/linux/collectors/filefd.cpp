// filefd: the file handles allocated and the limit, <procfs>/sys/fs/file-nr.
#include <cerrno>

#include "common/text.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

// Both numbers are checked before either is stored, so a malformed file leaves the two snapshot
// fields as they were.
void collect_filefd(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    std::string path = context.proc("sys/fs/file-nr");
    std::string text = detail::read_required_file("", path.c_str());
    // allocated, free (always 0 since 2.6), maximum.
    auto words = detail::words_of(detail::trim(text));
    // Exactly three words are needed: "1216 0 90000" gives 1216 and 90000, while "1216 0" leaves
    // both empty and ends in EINVAL. The middle word is counted but not parsed.
    auto allocated = words.size() == 3 ? detail::parse_u64_exact(words[0]) : std::nullopt;
    auto maximum = words.size() == 3 ? detail::parse_u64_exact(words[2]) : std::nullopt;
    if (!allocated || !maximum) detail::throw_read_failure(path, EINVAL);
    snapshot.filefd_allocated = allocated;
    snapshot.filefd_maximum = maximum;
}

}  // namespace system_info_core::linux_source
