// entropy: the entropy pool's fill and size, <procfs>/sys/kernel/random.
#include <cerrno>

#include "common/sysfs_number.hpp"
#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

// The two fields are stored one after the other, so when poolsize cannot be read or parsed,
// entropy_available_bits is already set in the snapshot.
void collect_entropy(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    auto number = [&](const char* name) {
        std::string path = context.proc(std::string("sys/kernel/random/") + name);
        auto value = detail::parse_sysfs_u64(detail::read_required_file("", path.c_str()));
        // The read has succeeded by now and left no error to pass on, so EINVAL stands for text
        // that does not parse.
        if (!value) detail::throw_read_failure(path, EINVAL);
        return value;
    };
    snapshot.entropy_available_bits = number("entropy_avail");
    snapshot.entropy_pool_size_bits = number("poolsize");
}

}  // namespace system_info_core::linux_source
