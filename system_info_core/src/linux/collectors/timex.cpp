// timex: the kernel clock's discipline as adjtimex(2) reports it (mode 0
// only reads).
#include <sys/timex.h>

#include <cerrno>

#include "linux/collectors/collectors.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

// Takes one reading of the kernel clock and copies it field by field into the snapshot, as raw
// kernel numbers with no unit conversion. The snapshot is written only after the call succeeds.
void collect_timex(const CollectorContext&, MetricsSnapshot& snapshot, CollectorOutcome&) {
    // The zeroed struct is what makes modes 0; any bit set there would ask the kernel to change
    // the clock.
    struct timex tx {};
    int state = ::adjtimex(&tx);
    // Only a negative result is a failure; an unsynchronised clock returns TIME_ERROR, which is
    // positive and kept as the state.
    if (state < 0) detail::throw_read_failure("adjtimex", errno);
    TimexFigures t;
    t.state = state;
    t.offset = static_cast<double>(tx.offset);
    t.freq = static_cast<double>(tx.freq);
    t.maxerror = static_cast<double>(tx.maxerror);
    t.esterror = static_cast<double>(tx.esterror);
    t.status = static_cast<double>(tx.status);
    t.constant = static_cast<double>(tx.constant);
    t.tick = static_cast<double>(tx.tick);
    t.ppsfreq = static_cast<double>(tx.ppsfreq);
    t.jitter = static_cast<double>(tx.jitter);
    t.shift = static_cast<double>(tx.shift);
    t.stabil = static_cast<double>(tx.stabil);
    t.jitcnt = static_cast<double>(tx.jitcnt);
    t.calcnt = static_cast<double>(tx.calcnt);
    t.errcnt = static_cast<double>(tx.errcnt);
    t.stbcnt = static_cast<double>(tx.stbcnt);
    t.tai = static_cast<double>(tx.tai);
    snapshot.timex = t;
}

}  // namespace system_info_core::linux_source
