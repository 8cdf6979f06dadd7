/*
 * Tests the Linux metrics in two layers: the parsers on literal text, then whole snapshots. A
 * snapshot is steered by MetricsOptions, whose roots point at a fixture tree or, left at their
 * defaults, at the running machine; MetricsSnapshot::collect runs the named collectors and records
 * an outcome for each, so one failure leaves the others' figures in place. Parsers mostly drop a
 * damaged line and keep the rest, but a few reject the whole text, and the tests pin down which
 * does what. Live figures are compared with system calls made after the snapshot, hence the
 * one-sided comparisons.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "posix/file.hpp"
#include "linux/collectors/collectors.hpp"
#include "linux/cpu_linux.hpp"
#include "linux/metrics_linux.hpp"
#include "linux/proc_stat.hpp"
#include "system_info_core/collection_error.hpp"
#include "system_info_core/metrics.hpp"

namespace ls = system_info_core::linux_source;
using system_info_core::CollectionError;

namespace {

// Two trees: one with most kernel tables filled in, and one that lacks the optional tables but
// still has a stat file with two processors. Tests of absence use the second, so an empty result
// there is not caused by a run that failed altogether.
const std::string kMachine = std::string(FIXTURES_DIR) + "/metrics/machine";
const std::string kBare = std::string(FIXTURES_DIR) + "/metrics/bare";

// Every collector under a fixture machine's roots, with its own process
// figures of the tree's /proc/self.
system_info_core::MetricsSnapshot read_metrics_at(const std::string& root) {
    // All four roots have to be moved together. One left at its default would mix the test
    // machine's own figures into the fixture's.
    system_info_core::MetricsOptions options;
    options.procfs = root + "/proc";
    options.sysfs = root + "/sys";
    options.rootfs = root;
    options.udev_data = root + "/run/udev/data";
    // Names are taken from the collector table, so a collector added there is run here too. The
    // one named legacy is asked for separately.
    for (const auto& entry : ls::collector_table()) options.collectors.emplace_back(entry.name);
    options.collectors.emplace_back("legacy");
    auto s = system_info_core::MetricsSnapshot::collect(options);
    // Has to come after collect, which fills in the real process's figures; this call replaces
    // them with the tree's, so that tests can expect fixed numbers such as 11 threads.
    ls::read_process_self(root + "/proc", s);
    return s;
}

// The failure of the named collector in a read, or "" when it succeeded.
std::string failure_of(const system_info_core::MetricsSnapshot& s, const std::string& name) {
    for (const auto& c : s.collectors) {
        if (c.name == name) return c.success ? std::string() : c.error;
    }
    // A collector that never ran must not look like one that succeeded, so a check against ""
    // fails for it as well.
    return "not run";
}

TEST(MetricsProcStat, RowsCountersAndOddLines) {
    auto figures = ls::parse_proc_stat(
        "cpu  1 2 3 4\n"
        "cpu0 10 20 30 40 50 60 70 80 90 100\n"
        "cpu1 1 2 3 4 5 6 7\n"  // an old kernel: no steal or guest columns
        "cpuX 1 2 3\n"          // not a processor row
        "cpu2\n"                // no figures at all
        "intr 99 1 2\nctxt 12\nbtime 1700000000\nprocesses 5\nprocs_running 2\nprocs_blocked 0\n"
        "ctxt\n");  // a later malformed line loses the figure, never invents one
    // Two rows remain: the summed "cpu" line is not a processor, and neither cpuX nor the empty
    // cpu2 makes a row.
    ASSERT_EQ(figures.cpus.size(), 2u);
    EXPECT_EQ(figures.cpus[0].cpu, "0");
    EXPECT_EQ(*figures.cpus[0].ticks[9], 100u);
    EXPECT_EQ(figures.cpus[1].cpu, "1");
    EXPECT_EQ(*figures.cpus[1].ticks[6], 7u);
    // A column the kernel did not write stays without a value instead of reading as 0, so steal
    // time that is unknown is not reported as none.
    EXPECT_FALSE(figures.cpus[1].ticks[7].has_value());
    // Only the first number of the intr line is the total; the per-interrupt counts after it are
    // ignored.
    EXPECT_EQ(*figures.interrupts, 99u);
    EXPECT_FALSE(figures.context_switches.has_value());
    EXPECT_EQ(*figures.boot_time_seconds, 1700000000u);
    EXPECT_EQ(*figures.forks, 5u);
    EXPECT_EQ(*figures.procs_running, 2u);
    EXPECT_EQ(*figures.procs_blocked, 0u);
}

TEST(MetricsMeminfo, FieldsWithAndWithoutUnits) {
    auto fields = ls::parse_meminfo_fields(
        "MemTotal:  100 kB\nActive(anon):  7 kB\nHugePages_Total:  3\nOdd: 5 MB\n: 4 kB\nNoNumber: kB\n"
        "MemFree: 1 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\nTrail: 9 kB");
    // Seven of the ten lines survive, in file order: the one in MB, the one without a key and the
    // one without a number are left out. The swap and MemFree lines are there because the parser
    // insists on them, like parse_meminfo.
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0].key, "MemTotal");
    EXPECT_TRUE(fields[0].kib);
    EXPECT_EQ(fields[1].key, "Active(anon)");
    EXPECT_EQ(fields[2].key, "HugePages_Total");
    EXPECT_FALSE(fields[2].kib);
    EXPECT_EQ(fields[2].value, 3u);
    EXPECT_EQ(fields[6].key, "Trail");  // the last line needs no newline
    // A file served empty is an error, not a machine without memory families.
    try {
        ls::parse_meminfo_fields("");
        FAIL() << "no error";
    } catch (const CollectionError& error) {
        EXPECT_STREQ(error.what(), "Failed to read /proc/meminfo: no MemTotal line");
    }
}

TEST(MetricsLoadavg, Table) {
    // Only the first three numbers matter, so the text may end after them. Fewer than three, or a
    // negative one, gives no result at all instead of a partly filled one.
    struct Case {
        const char* text;
        bool ok;
        double one, five, fifteen;
    } cases[] = {
        {"0.52 1.25 10.07 2/345 6789\n", true, 0.52, 1.25, 10.07},
        {"12 3.5 0.00", true, 12, 3.5, 0},
        {"0.52 1.25\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"-1 2 3", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto load = ls::parse_loadavg(c.text);
        ASSERT_EQ(load.has_value(), c.ok) << c.text;
        // A rejected text has no value to dereference, so the row ends here.
        if (!c.ok) continue;
        EXPECT_DOUBLE_EQ(load->one, c.one) << c.text;
        EXPECT_DOUBLE_EQ(load->five, c.five) << c.text;
        EXPECT_DOUBLE_EQ(load->fifteen, c.fifteen) << c.text;
    }
}

TEST(MetricsDiskstats, KernelLayoutsAndDamagedLines) {
    auto devices = ls::parse_diskstats(
        "   8 0 sda 1 2 3 4 5 6 7 8 9 10 11\n"                        // 11 columns (before 4.18)
        "   8 16 sdb 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"           // 15 (discards)
        " 259 0 nvme0n1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"  // 17 (flushes)
        "   8 32 sdc 1 2 3\n"                                         // truncated
        "   8 48 sdd 1 2 3 4 5 6 7 8 9 10 x1\n"                       // damaged
        "   8 64\n");
    // A row is taken whole or not at all. The truncated sdc has fewer than the 11 columns of the
    // oldest layout, and the damaged last column of sdd costs it the entire row, since a partial
    // row would look like a shorter layout.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "sda");
    EXPECT_EQ(devices[0].fields.size(), 11u);
    EXPECT_EQ(devices[1].fields.size(), 15u);
    EXPECT_EQ(devices[2].name, "nvme0n1");
    // Columns past the oldest 11 are kept, not cut off, so readers must check the size of fields
    // before using the later ones.
    EXPECT_EQ(devices[2].fields.back(), 17u);
}

TEST(MetricsNetDev, CountersDerivedAsTheKernelWritesNetDev) {
    system_info_core::LinkFigures link;
    link.name = "eth0";
    // rtnl_link_stats64 fields numbered 1..23 in their order.
    for (std::uint64_t i = 1; i <= 23; ++i) link.stats64.push_back(i);
    auto counters = ls::net_dev_counters(link);
    const std::uint64_t expected[16] = {
        3, 1, 5, 7 + 16, 15, 11 + 12 + 13 + 14, 22, 9,  // bytes packets errs drop fifo frame compressed multicast
        4, 2, 6, 8, 19, 10, 18 + 17 + 21 + 20, 23,      // bytes packets errs drop fifo colls carrier compressed
    };
    for (int i = 0; i < 16; ++i) EXPECT_EQ(counters.fields[i], expected[i]) << i;
    // An older kernel's shorter struct: the missing fields add nothing.
    link.stats64.resize(10);
    EXPECT_EQ(ls::net_dev_counters(link).fields[3], 7u);
    EXPECT_EQ(ls::net_dev_counters(link).fields[15], 0u);
}

TEST(MetricsNetDev, TheFileAsAnotherProcfsRootHasIt) {
    auto interfaces = ls::parse_net_dev(
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
        "    lo: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n"
        "  eth0:18446744073709551615 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19\n"  // no blank after the colon
        " short: 1 2 3\n"                                                         // cut: left out
        "  over: 18446744073709551616 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"           // past 64 bits: left out
        "   odd: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 x\n");
    // Of the five interface rows only those with sixteen readable numbers remain. The name ends at
    // the colon, whether or not a blank follows, because a wide counter can fill its column up to
    // it.
    ASSERT_EQ(interfaces.size(), 2u);
    EXPECT_EQ(interfaces[0].name, "lo");
    EXPECT_EQ(interfaces[0].fields[8], 3u);
    EXPECT_EQ(interfaces[1].name, "eth0");
    // The largest 64-bit value is still accepted; one more, in the row named over, loses that row
    // instead of wrapping to 0.
    EXPECT_EQ(interfaces[1].fields[0], UINT64_MAX);
    EXPECT_EQ(interfaces[1].fields[15], 19u);
}

TEST(MetricsKernelTables, ParsersTakeWhatIsThereAndSkipTheRest) {
    auto table = ls::parse_protocol_table(
        "Tcp: RtoAlgorithm MaxConn ActiveOpens\nTcp: 1 -1 50\n"
        "Udp: InDatagrams NoPorts\nUdp: 92\n"  // a value line shorter than its heading
        "Ip: Forwarding\nIcmp: InMsgs\nIcmp: 3\n");
    // Three Tcp fields and one of Icmp. The Udp value line has one number for two names, and the
    // whole pair is dropped, 92 included, because numbers belong to names only by position.
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1].protocol, "Tcp");
    EXPECT_EQ(table[1].key, "MaxConn");
    // Values are signed: the kernel writes -1 for a connection limit it does not fix.
    EXPECT_EQ(table[1].value, -1);
    EXPECT_EQ(table[3].protocol, "Icmp");  // a heading without values is passed over
    EXPECT_EQ(table[3].value, 3);

    auto snmp6 = ls::parse_snmp6("Ip6InReceives  128\nUdpLite6InErrors 2\nIcmp6OutType133 9\n6x 1\nbad\n");
    // The name is split after the 6 that ends the protocol, so UdpLite6InErrors gives UdpLite6 and
    // InErrors. A name with nothing before the 6, or a line without a number, is skipped.
    ASSERT_EQ(snmp6.size(), 3u);
    EXPECT_EQ(snmp6[1].protocol, "UdpLite6");
    EXPECT_EQ(snmp6[1].key, "InErrors");
    EXPECT_EQ(snmp6[2].key, "OutType133");

    auto sockstat = ls::parse_sockstat("sockets: used 38\nTCP: inuse 4 orphan 0 tw 0 alloc 4 mem 277\nFRAG: inuse\n");
    // One entry per name and number pair: one for sockets and five for TCP. FRAG has a name
    // without a number and adds none.
    ASSERT_EQ(sockstat.size(), 6u);
    EXPECT_EQ(sockstat[0].protocol, "sockets");
    EXPECT_EQ(sockstat[5].key, "mem");
    EXPECT_EQ(sockstat[5].value, 277);

    auto pressure = ls::parse_pressure("some avg10=0.00 total=12\nfull avg10=1.00 total=x\n", "io");
    // The unreadable total loses the full line only. Of the fields on a line just the total is
    // checked here, in microseconds.
    ASSERT_EQ(pressure.size(), 1u);
    EXPECT_EQ(pressure[0].kind, "some");
    EXPECT_EQ(pressure[0].total_us, 12u);

    // The processor's number of the 13th column, else the row.
    auto softnet = ls::parse_softnet(
        "0000000a 00000001 00000002 0 0 0 0 0 0 0 0 0 00000003\n00000010 00000000 00000000\nzz 0 0\n");
    // The counts are hexadecimal, so 0000000a is 10 and 00000010 is 16. The second row is too
    // short for a processor number and takes its position, 1; the row starting with zz is dropped.
    ASSERT_EQ(softnet.size(), 2u);
    EXPECT_EQ(softnet[0].cpu, "3");
    EXPECT_EQ(softnet[0].processed, 10u);
    EXPECT_EQ(softnet[1].cpu, "1");
    EXPECT_EQ(softnet[1].processed, 16u);

    // No value and zero mean different things here. One unreadable queue, or a text without even a
    // heading, rejects the table, while a heading alone is a valid table with no sockets and sums
    // to 0.
    EXPECT_FALSE(ls::parse_udp_queues("sl local\n 1: a b 07 zz:00\n", "v4").has_value());
    EXPECT_FALSE(ls::parse_udp_queues("", "v4").has_value());
    auto queues = ls::parse_udp_queues("heading\n", "v6");
    ASSERT_TRUE(queues.has_value());
    EXPECT_EQ(queues->tx + queues->rx, 0u);

    auto udev = ls::parse_udev_properties("E:ID_MODEL=X Y\nE:=bad\nS:link\nE:ID_PATH=\n");
    // Only E: lines with a name count. An empty value is kept, so ID_PATH is present with nothing
    // in it.
    ASSERT_EQ(udev.size(), 2u);
    EXPECT_EQ(udev[0].second, "X Y");
    EXPECT_EQ(udev[1].second, "");
}

TEST(MetricsKernelTables, TcpStatesAndCpuinfoClocks) {
    // Shared by all the calls below, since add_tcp_states adds to what is there. That is how the
    // IPv4 and IPv6 tables end up in one set of counts.
    std::vector<system_info_core::NamedFigure> counts;
    const char* heading = "  sl  local_address rem_address   st tx_queue\n";
    EXPECT_TRUE(ls::add_tcp_states(std::string(heading) + "   0: 0100007F:0CEA 00000000:0000 0A 0\n"
                                   "   1: 0100007F:0CEA 0100007F:B0C2 01 0\n  12: 0100007F:B0C2 0100007F:0CEA 01 0\n",
                                   counts));
    EXPECT_TRUE(ls::add_tcp_states(std::string(heading) + "   0: ::1:0016 ::0:0000 0C 0\n", counts));
    EXPECT_TRUE(ls::add_tcp_states(heading, counts));  // no sockets
    // A damaged table adds nothing of itself.
    EXPECT_FALSE(ls::add_tcp_states(std::string(heading) + "   0: a b 01 0\n   1: a b zz 0\n", counts));
    EXPECT_FALSE(ls::add_tcp_states("", counts));
    // The hexadecimal state column becomes a decimal key, 0A giving "10" and 0C "12", in order of
    // first appearance.
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].key, "10");
    EXPECT_EQ(counts[0].value, 1);
    EXPECT_EQ(counts[1].key, "1");
    // Still 2: the damaged table had a good row in state 01 before its bad one, so rows may only
    // be added once the whole table has been read.
    EXPECT_EQ(counts[1].value, 2);
    EXPECT_EQ(counts[2].key, "12");

    // x86 writes one "cpu MHz" per processor; others none, or one without
    // a fraction.
    auto clocks = ls::parse_cpuinfo_frequencies(
        "processor\t: 0\ncpu MHz\t\t: 2596.146\n\nprocessor\t: 1\nmodel name\t: x\n\n"
        "processor\t: 2\ncpu MHz\t\t: 800\n\nprocessor\t: 3\ncpu MHz\t\t: 1.2x\ncpu MHz : 5\n\ncpu MHz : 9\n");
    // Processors 0 and 2 only, converted from MHz to Hz. A processor without a clock is left out
    // rather than given 0. For processor 3 the clock 1.2x is unreadable and the second line of the
    // same block does not replace it; the last line stands in a block without a processor number
    // and belongs to none.
    ASSERT_EQ(clocks.size(), 2u);
    EXPECT_EQ(clocks[0].first, 0u);
    EXPECT_DOUBLE_EQ(clocks[0].second, 2596.146e6);
    EXPECT_EQ(clocks[1].first, 2u);
    EXPECT_DOUBLE_EQ(clocks[1].second, 800e6);
    EXPECT_TRUE(ls::parse_cpuinfo_frequencies("processor : 0\nBogoMIPS : 50.00\n").empty());
}

TEST(MetricsKernelTables, TheNodeExportersDefaultFields) {
    // The decision needs both parts of the name. InErrors is kept for UdpLite6 while NoPorts of
    // UdpLite is not, and Ip6 keeps its octets but not InReceives.
    struct Case {
        const char* protocol;
        const char* key;
        bool kept;
    } cases[] = {
        {"Tcp", "InErrs", true},         {"UdpLite6", "InErrors", true},  {"Ip", "Forwarding", true},
        {"Ip", "DefaultTTL", false},     {"IpExt", "OutOctets", true},    {"Ip6", "InOctets", true},
        {"Ip6", "InReceives", false},    {"Icmp6", "OutMsgs", true},      {"IcmpMsg", "InType3", false},
        {"TcpExt", "ListenDrops", true}, {"TcpExt", "SyncookiesRecv", true}, {"TcpExt", "TCPTimeouts", true},
        {"TcpExt", "TCPPureAcks", false}, {"Tcp", "CurrEstab", true},     {"Tcp", "MaxConn", false},
        {"Udp6", "SndbufErrors", true},  {"UdpLite", "NoPorts", false},   {"MPTcpExt", "InErrs", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ls::kept_netstat_field(c.protocol, c.key), c.kept) << c.protocol << c.key;
    for (const char* key : {"oom_kill", "pgpgin", "pswpout", "pgfault", "pgmajfault", "pgsteal_kswapd_fault"}) {
        EXPECT_TRUE(ls::kept_vmstat_field(key)) << key;
    }
    // A fault counter is kept only if its name begins with pg, which rules out thp_fault_alloc and
    // the bare word fault; pgfree begins that way but is no fault counter.
    for (const char* key : {"nr_free_pages", "pgfree", "thp_fault_alloc", "fault"}) EXPECT_FALSE(ls::kept_vmstat_field(key)) << key;
}

TEST(MetricsReader, KernelTablesOfTheFixture) {
    auto s = read_metrics_at(kMachine);
    auto find = [](const std::vector<system_info_core::ProtocolFigure>& list, const char* protocol, const char* key) {
        for (const auto& f : list) {
            if (f.protocol == protocol && f.key == key) return f.value;
        }
        // Stands for "not in the list". A value no counter here has is needed, since 0 and -1 can
        // be real readings, and it is written as a double so that both returns of the lambda have
        // one type.
        return -12345.0;
    };
    // The node exporter's default fields only.
    EXPECT_GE(find(s.netstat, "TcpExt", "ListenDrops"), 0);
    EXPECT_GE(find(s.netstat, "Tcp", "ActiveOpens"), 0);
    EXPECT_GE(find(s.netstat, "Ip6", "InOctets"), 0);
    EXPECT_GE(find(s.netstat, "Ip", "Forwarding"), 1);
    EXPECT_EQ(find(s.netstat, "Tcp", "MaxConn"), -12345.0);
    EXPECT_EQ(find(s.netstat, "Ip6", "InReceives"), -12345.0);
    EXPECT_EQ(find(s.netstat, "TcpExt", "TCPPureAcks"), -12345.0);
    EXPECT_EQ(find(s.sockstat, "FRAG", "memory"), 0);
    EXPECT_GE(find(s.sockstat, "TCP6", "inuse"), 0);
    // Entries are counted per device, so the two neighbours on eth0 make one element with count 2.
    ASSERT_EQ(s.arp_entries.size(), 2u);
    EXPECT_EQ(s.arp_entries[0].device, "eth0");
    EXPECT_EQ(s.arp_entries[0].count, 2u);
    ASSERT_EQ(s.udp_queues.size(), 1u);  // no udp6: IPv6 is off
    // The queue columns are hexadecimal in the table, hence the literals.
    EXPECT_EQ(s.udp_queues[0].tx, 0x10u);
    EXPECT_EQ(s.udp_queues[0].rx, 0x200u);
    EXPECT_EQ(*s.conntrack_entries, 3u);
    EXPECT_EQ(*s.conntrack_limit, 262144u);
    // Start at -1, so that a key missing from the list fails the checks below instead of passing
    // as a count of zero.
    double invalid = -1, search_restart = -1;
    for (const auto& f : s.conntrack_stats) {
        if (f.key == "invalid") invalid = f.value;
        if (f.key == "search_restart") search_restart = f.value;
    }
    EXPECT_EQ(invalid, 7);
    EXPECT_EQ(search_restart, 1);
    EXPECT_EQ(s.softnet.size(), 2u);
    ASSERT_EQ(s.vmstat.size(), 6u);  // not nr_free_pages
    EXPECT_EQ(s.vmstat[0].key, "pgpgin");
    // No memory pressure file: that resource is left out.
    ASSERT_EQ(s.pressure.size(), 4u);
    EXPECT_EQ(s.pressure[3].resource, "io");
    EXPECT_EQ(s.pressure[3].kind, "full");
    EXPECT_EQ(s.pressure[3].total_us, 3052456u);
    EXPECT_EQ(*s.filefd_allocated, 1239u);
    // This is 2^63 - 1, which a double cannot hold exactly, so the figure has to stay a 64-bit
    // integer.
    EXPECT_EQ(*s.filefd_maximum, 9223372036854775807u);
    EXPECT_EQ(*s.entropy_pool_size_bits, 256u);
    ASSERT_EQ(s.clocksources.size(), 1u);
    EXPECT_EQ(s.clocksources[0].current, "tsc");
    EXPECT_EQ(s.clocksources[0].available, (std::vector<std::string>{"kvm-clock", "tsc"}));
    // udev's entry for nvme0n1 (259:0); the others have none.
    for (const auto& d : s.block_devices) {
        if (d.name == "nvme0n1") {
            EXPECT_EQ(d.model, "Samsung SSD 980");
            EXPECT_EQ(d.path, "pci-0000:00:04.0-nvme-1");
            EXPECT_EQ(d.serial, "S64DNX0R");
            EXPECT_EQ(d.revision, "1B4QFXO7");
            EXPECT_EQ(d.wwn, "eui.002538");
        } else {
            EXPECT_EQ(d.model, "") << d.name;
        }
    }
    EXPECT_EQ(s.block_devices[0].major, 7u);
    // The calling process: 200 ticks, 20000 resident pages, 4 descriptors.
    EXPECT_DOUBLE_EQ(s.process.cpu_seconds, 200.0 / static_cast<double>(s.ticks_per_second));
    EXPECT_EQ(s.process.resident_bytes, 20000 * s.page_size);
    EXPECT_EQ(s.process.virtual_bytes, 244140 * s.page_size);
    EXPECT_EQ(s.process.open_fds, 4u);
    EXPECT_EQ(s.process.threads, 11u);
    EXPECT_EQ(*s.process.disk_read_bytes, 8192u);
    EXPECT_EQ(*s.process.disk_write_bytes, 4096u);
    // Two hyperthreads of one core (the cpu collector's topology), each
    // with its frequency driver's clock (cpufreq's).
    EXPECT_EQ(*s.physical_cores, 1u);
    ASSERT_EQ(s.cpu_frequencies.size(), 2u);
    EXPECT_EQ(s.cpu_frequencies[1].key, "1");
    EXPECT_DOUBLE_EQ(s.cpu_frequencies[1].value, 1.2e9);
    // The processes collector: /proc/1, /proc/42 (a zombie whose name holds
    // ") (") and /proc/977; /proc/self is no process of the listing.
    ASSERT_EQ(s.process_states.size(), 2u);
    EXPECT_EQ(s.process_states[0].key, "S");
    EXPECT_EQ(s.process_states[0].value, 2);
    EXPECT_EQ(s.process_states[1].key, "Z");
    EXPECT_EQ(s.process_states[1].value, 1);
    // tcp and tcp6 together: two listeners, two established, one TIME_WAIT.
    std::map<std::string, double> tcp;
    for (const auto& f : s.tcp_states) tcp[f.key] = f.value;
    EXPECT_EQ(tcp, (std::map<std::string, double>{{"1", 2}, {"10", 2}, {"6", 1}}));
}

TEST(MetricsOsRelease, QuotedCommentedAndBlank) {
    auto fields = ls::parse_os_release_fields("# c\n\nNAME=\"A \\\"B\\\"\"\nID=debian\nX='y z'\n=bad\nnoequals\n");
    // Comments, blank lines, a line without a name and one without an equals sign are passed over.
    // Either kind of quote is removed, and an escaped quote inside double quotes loses its
    // backslash.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].first, "NAME");
    EXPECT_EQ(fields[0].second, "A \"B\"");
    EXPECT_EQ(fields[1].second, "debian");
    EXPECT_EQ(fields[2].second, "y z");
}

TEST(MetricsHwmonChip, NamesLikeTheNodeExporter) {
    // The sources are tried in order: the device path, then the name file, then the directory.
    // From the path the last two parts are joined, so platform and coretemp.0 give
    // platform_coretemp_0; dots turn into underscores but colons stay. A name is lowercased and
    // loses its newline. The path /___ has nothing left once cleaned, so the directory's name is
    // used.
    struct Case {
        const char* device;
        const char* name;
        const char* dir;
        const char* expected;
    } cases[] = {
        {"/sys/devices/platform/coretemp.0", "coretemp\n", "hwmon1", "platform_coretemp_0"},
        {"/sys/devices/pci0000:00/0000:00:18.3", "k10temp\n", "hwmon2", "pci0000:00_0000:00:18_3"},
        {"/sys/devices/virtual/thermal/thermal_zone0", "acpitz", "hwmon0", "thermal_thermal_zone0"},
        {"", "Acpi TZ\n", "hwmon0", "acpi_tz"},
        {"", "", "hwmon3", "hwmon3"},
        {"/___", "", "hwmon4", "hwmon4"},
    };
    for (const Case& c : cases) EXPECT_EQ(ls::hwmon_chip_name(c.device, c.name, c.dir), c.expected) << c.device;
}

TEST(MetricsReader, FixtureMachine) {
    auto s = read_metrics_at(kMachine);
    ASSERT_EQ(s.stat.cpus.size(), 2u);
    EXPECT_EQ(*s.stat.context_switches, 987654u);
    EXPECT_EQ(s.memory.front().key, "MemTotal");
    EXPECT_DOUBLE_EQ(s.load.fifteen, 10.07);
    EXPECT_EQ(s.block_devices.size(), 4u);  // the choice of devices is the exposition's
    ASSERT_EQ(s.volumes.size(), 1u);  // tmpfs and proc are no volumes
    EXPECT_EQ(s.volumes[0].device, "/dev/vda");
    EXPECT_EQ(s.volumes[0].fs_type, "ext4");
    // The fixture's mount point is measured by the real filesystem under it, so the sizes differ
    // from machine to machine and only their relations can be checked.
    EXPECT_GT(s.volumes[0].size_bytes, 0u);
    EXPECT_LE(s.volumes[0].avail_bytes, s.volumes[0].free_bytes);

    // hwmon is its collector's: the unreadable channel is left out, a
    // negative reading stays negative.
    system_info_core::MetricsOptions options;
    options.sysfs = std::string(kMachine) + "/sys";
    ls::CollectorContext context{options};
    system_info_core::CollectorOutcome hwmon;
    ls::collect_hwmon(context, s, hwmon);
    std::vector<std::string> temps;
    for (const auto& f : hwmon.figures) {
        // Tests for a prefix. The newline ends the family's name inside the key, so a family whose
        // name only begins with the same words does not match.
        if (f.key.rfind("node_hwmon_temp_celsius\n", 0) != 0) continue;
        temps.push_back(f.labels[0].second + " " + f.labels[1].second + " " + std::to_string(f.value));
    }
    // Sorted because the order of the channels is not part of the check; acpi_tz then comes before
    // both platform_coretemp_0 entries.
    std::sort(temps.begin(), temps.end());
    ASSERT_EQ(temps.size(), 3u);
    EXPECT_EQ(temps[1], "platform_coretemp_0 temp1 45.500000");
    EXPECT_EQ(temps[2], "platform_coretemp_0 temp2 -1.250000");
    EXPECT_EQ(temps[0].substr(0, 8), "acpi_tz ");
    // A zone without a temperature file has no reading.
    ASSERT_EQ(s.thermal_zones.size(), 1u);
    // The zone is named by its number alone, and the reading is already in degrees.
    EXPECT_EQ(s.thermal_zones[0].zone, "0");
    EXPECT_EQ(s.thermal_zones[0].type, "x86_pkg_temp");
    EXPECT_DOUBLE_EQ(s.thermal_zones[0].celsius, 51.0);
    ASSERT_EQ(s.os_release.size(), 4u);
    EXPECT_EQ(s.os_release[1].second, "Debian GNU/Linux");
}

TEST(MetricsReader, WhatTheMachineLacksIsEmpty) {
    auto s = read_metrics_at(kBare);
    // Absence has two forms: lists are empty, while single figures have no value, so that a
    // missing conntrack count cannot be mistaken for 0 connections.
    EXPECT_TRUE(s.block_devices.empty());
    EXPECT_TRUE(s.netstat.empty());
    EXPECT_TRUE(s.sockstat.empty());
    EXPECT_TRUE(s.vmstat.empty());
    EXPECT_TRUE(s.pressure.empty());
    EXPECT_TRUE(s.conntrack_stats.empty());
    EXPECT_FALSE(s.conntrack_entries.has_value());
    EXPECT_FALSE(s.filefd_allocated.has_value());
    EXPECT_TRUE(s.clocksources.empty());
    EXPECT_TRUE(s.thermal_zones.empty());
    EXPECT_TRUE(s.os_release.empty());
    // The stat file is there in this tree, which shows that the read itself worked.
    EXPECT_EQ(s.stat.cpus.size(), 2u);
    EXPECT_FALSE(s.physical_cores.has_value());
    EXPECT_TRUE(s.cpu_frequencies.empty());
    EXPECT_TRUE(s.process_states.empty());
    EXPECT_TRUE(s.tcp_states.empty());
    EXPECT_FALSE(s.process.disk_read_bytes.has_value());
}

TEST(MetricsReader, AMissingRequiredSourceFailsItsCollectorsAlone) {
    const std::string none = std::string(FIXTURES_DIR) + "/metrics/none";
    auto s = read_metrics_at(kBare);
    // The same collector succeeds with a root that has the file, so the failures below come from
    // the missing file.
    EXPECT_EQ(failure_of(s, "cpu"), "");
    system_info_core::MetricsOptions options;
    options.procfs = none + "/proc";
    options.sysfs = none + "/sys";
    options.collectors = {"cpu", "stat", "uname"};
    s = system_info_core::MetricsSnapshot::collect(options);
    // cpu and stat both depend on /proc/stat, and each reports the failure for itself with the
    // full path under the given root. uname needs nothing from that root and succeeds beside them.
    EXPECT_EQ(failure_of(s, "cpu"), "Failed to read " + none + "/proc/stat: No such file or directory");
    EXPECT_EQ(failure_of(s, "stat"), "Failed to read " + none + "/proc/stat: No such file or directory");
    EXPECT_EQ(failure_of(s, "uname"), "");
    // A loadavg that is there but says nothing sensible is a fault, not a 0.
    const std::string bad = std::string(FIXTURES_DIR) + "/metrics/bad_loadavg";
    options.procfs = bad + "/proc";
    options.collectors = {"loadavg", "meminfo"};
    s = system_info_core::MetricsSnapshot::collect(options);
    // The file could be opened and read, so there is no system error to pass on; text that does
    // not parse is reported as an invalid argument.
    EXPECT_EQ(failure_of(s, "loadavg"), "Failed to read " + bad + "/proc/loadavg: Invalid argument");
}

TEST(MetricsReader, CpuInfoGivesEachProcessorAndItsClockWhereNoDriverDoes) {
    system_info_core::MetricsOptions options;
    options.procfs = kMachine + "/proc";
    options.sysfs = kBare + "/sys";  // no cpufreq
    options.collectors = {"cpu", "cpufreq"};
    // Without cpu_info the clocks of /proc/cpuinfo are not used, even though this tree's file has
    // them, and the list stays empty.
    EXPECT_TRUE(system_info_core::MetricsSnapshot::collect(options).cpu_frequencies.empty());
    options.cpu_info = true;
    auto s = system_info_core::MetricsSnapshot::collect(options);
    ASSERT_EQ(failure_of(s, "cpu"), "");
    // With the option set, the clocks come from /proc/cpuinfo, converted to Hz.
    ASSERT_EQ(s.cpu_frequencies.size(), 2u);
    EXPECT_DOUBLE_EQ(s.cpu_frequencies[0].value, 2596.146e6);
    EXPECT_DOUBLE_EQ(s.cpu_frequencies[1].value, 800.5e6);
    std::vector<std::string> infos;
    for (const auto& c : s.collectors) {
        for (const auto& f : c.figures) {
            if (f.key != "info") continue;
            std::string line;
            for (const auto& [name, value] : f.labels) line += name + "=" + value + ";";
            infos.push_back(line);
        }
    }
    ASSERT_EQ(infos.size(), 2u);
    // Every label is written for each processor, empty where cpuinfo has no such line, so all rows
    // of the family share one set of labels. The comparison also fixes their order.
    EXPECT_EQ(infos[1], "cachesize=;core=;cpu=1;family=;microcode=;model=;model_name=Intel(R) Xeon(R) CPU;package=;"
                        "stepping=;vendor=GenuineIntel;");
    // The driver's clock where there is one.
    options.sysfs = kMachine + "/sys";
    s = system_info_core::MetricsSnapshot::collect(options);
    ASSERT_EQ(s.cpu_frequencies.size(), 2u);
    // cpu_info is still set, yet the driver's 3.1 GHz replaces the 2596.146 MHz of cpuinfo: the
    // text file is only a fallback.
    EXPECT_DOUBLE_EQ(s.cpu_frequencies[0].value, 3.1e9);
}

TEST(MetricsReader, ThisMachine) {
    // The process and TCP tables only with their collectors, which the
    // node exporter does not run by default either.
    system_info_core::MetricsOptions plain_options = system_info_core::MetricsOptions::every_collector();
    // A reference, so erasing names below changes plain_options itself before it is used.
    auto& names = plain_options.collectors;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n == "processes" || n == "tcpstat"; }),
                names.end());
    auto plain = system_info_core::MetricsSnapshot::collect(plain_options);
    EXPECT_TRUE(plain.process_states.empty());
    EXPECT_TRUE(plain.tcp_states.empty());
    // The empty root means the real filesystem. The core count is present in this run as well,
    // without the two collectors removed above.
    EXPECT_EQ(plain.physical_cores, ls::count_physical_cores_at(""));
    auto every = system_info_core::MetricsOptions::every_collector();
    every.cpu_info = true;
    auto s = system_info_core::MetricsSnapshot::collect(every);
    // The calling process's own figures, each as the kernel gives it now.
    struct rusage usage {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
    // These counters only grow and getrusage runs after the snapshot, so the snapshot's figures
    // can be equal or smaller but not larger.
    EXPECT_LE(s.process.voluntary_switches, static_cast<std::uint64_t>(usage.ru_nvcsw));
    EXPECT_LE(s.process.minor_faults, static_cast<std::uint64_t>(usage.ru_minflt));
    EXPECT_GT(s.process.minor_faults, 0u);
    EXPECT_GT(s.process.uptime_seconds, 0);
    EXPECT_GE(s.process.threads, 1u);
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // The count follows the affinity mask, not the number of processors in the machine, so it is
    // right under taskset or a cpuset too.
    EXPECT_EQ(s.process.available_cpus, static_cast<std::uint64_t>(CPU_COUNT(&allowed)));
    EXPECT_FALSE(s.process_states.empty());
    std::string meminfo;
    ASSERT_TRUE(system_info_core::detail::read_file("/proc/meminfo", meminfo));
    auto fields = ls::parse_meminfo_fields(meminfo);
    ASSERT_FALSE(s.memory.empty());
    EXPECT_EQ(s.memory.front().key, fields.front().key);
    EXPECT_EQ(s.memory.front().value, fields.front().value);  // MemTotal does not move
    EXPECT_FALSE(s.stat.cpus.empty());
    EXPECT_TRUE(s.stat.boot_time_seconds.has_value());
    EXPECT_FALSE(s.uname.sysname.empty());
    struct statvfs root {};
    ASSERT_EQ(::statvfs("/", &root), 0);
    for (const auto& v : s.volumes) {
        // The root may be absent from the volumes, for example where it is an overlay; nothing is
        // checked then.
        if (v.mount_point != "/") continue;
        EXPECT_EQ(v.size_bytes, static_cast<std::uint64_t>(root.f_blocks) * root.f_frsize);
    }
    // The root's size as the filesystem collector computes it, in double
    // precision.
    system_info_core::MetricsOptions options;
    options.collectors = {"filesystem"};
    auto table = system_info_core::MetricsSnapshot::collect(options);
    // Without this flag the loops would pass when no figure matched, and the comparison inside
    // would never have run.
    bool root_listed = false;
    for (const auto& outcome : table.collectors) {
        if (outcome.name != "filesystem") continue;
        for (const auto& figure : outcome.figures) {
            if (figure.key != "size" || figure.labels[2].second != "/") continue;
            // Both factors are converted before they are multiplied, as the collector does it, so
            // the doubles can be compared for exact equality.
            EXPECT_EQ(figure.value, static_cast<double>(root.f_blocks) * static_cast<double>(root.f_bsize));
            root_listed = true;
        }
    }
    EXPECT_TRUE(root_listed);
}

}  // namespace
