// selinux: whether selinuxfs is mounted at <sysfs>/fs/selinux.
#include <sys/statfs.h>

#include <cerrno>

#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

void collect_selinux(const CollectorContext& context, MetricsSnapshot& snapshot, CollectorOutcome&) {
    constexpr long kSelinuxMagic = 0xf97cff8c;
    std::string path = context.sys("fs/selinux");
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        // No such directory is no SELinux; a refused statfs (a seccomp
        // filter) says nothing either way, and is no "disabled".
        if (errno == ENOENT || errno == ENOTDIR) {
            snapshot.selinux_enabled = false;
            return;
        }
        detail::throw_read_failure(path, errno);
    }
    snapshot.selinux_enabled = static_cast<long>(static_cast<unsigned int>(info.f_type)) == kSelinuxMagic;
}

}  // namespace system_info_core::linux_source
