// uname: the kernel's names as uname(2) gives them.
#include <sys/utsname.h>

#include <cerrno>

#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"
#include "system_info_core/label_text.hpp"

namespace system_info_core::linux_source {

// Makes a single uname call and passes each name through label_text before storing it. The
// snapshot's uname is filled by position, so the order of the values here must match the order of
// its members.
void collect_uname(const CollectorContext&, MetricsSnapshot& snapshot, CollectorOutcome&) {
    struct utsname names {};
    if (::uname(&names) != 0) detail::throw_read_failure("uname", errno);
    auto text_of = [](const char* field) { return label_text(field); };
    snapshot.uname = {text_of(names.sysname), text_of(names.nodename), text_of(names.release),
                      text_of(names.version), text_of(names.machine),  text_of(names.domainname)};
}

}  // namespace system_info_core::linux_source
