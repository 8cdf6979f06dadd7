// /proc/PID/stat: a line is built from random fields as the kernel prints
// them (proc(5)), with a name that may hold ") (", spaces and newlines, then
// parsed; every field the reader uses must come back as it was written. The
// raw input is parsed too, for memory safety on any text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "linux/process_linux.hpp"

namespace {

// Pieces that make a name hard to find: the parentheses and separators a
// program can put in its own name.
const char* const kNamePieces[] = {")", "(", ") (", " ", "\n", ") S 1 ", "(x)", "))", "(("};
const char kStates[] = "RSDTtXZPIWK";

std::string random_name(FuzzedDataProvider& in) {
    std::string name;
    std::size_t parts = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < parts && name.size() < 64; ++i) {
        if (in.ConsumeBool()) {
            name += kNamePieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kNamePieces) - 1)];
        } else {
            char c = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
            name += c == '\0' ? '?' : c;  // the kernel's name is a C string
        }
    }
    return name;
}

template <class T>
void field(std::string& line, T value) {
    line += ' ';
    line += std::to_string(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ls = system_info_core::linux_source;
    auto raw = ls::parse_stat(std::string_view(reinterpret_cast<const char*>(data), size));
    if (raw && raw->comm.size() >= size) __builtin_trap();

    FuzzedDataProvider in(data, size);
    std::int32_t pid = in.ConsumeIntegralInRange<std::int32_t>(1, std::numeric_limits<std::int32_t>::max());
    std::string name = random_name(in);
    char state = kStates[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kStates - 2)];
    std::int32_t ppid = in.ConsumeIntegralInRange<std::int32_t>(0, std::numeric_limits<std::int32_t>::max());
    std::uint64_t utime = in.ConsumeIntegral<std::uint64_t>();
    std::uint64_t stime = in.ConsumeIntegral<std::uint64_t>();
    std::int64_t threads = in.ConsumeIntegralInRange<std::int64_t>(1, std::numeric_limits<std::int64_t>::max());
    std::uint64_t start = in.ConsumeIntegral<std::uint64_t>();

    // (1) pid (2) (comm) (3) state (4) ppid
    std::string line = std::to_string(pid) + " (" + name + ") " + state;
    field(line, ppid);
    // (5) pgrp (6) session (7) tty_nr (8) tpgid, which may be negative
    for (int i = 0; i < 4; ++i) field(line, in.ConsumeIntegral<std::int32_t>());
    // (9) flags (10) minflt (11) cminflt (12) majflt (13) cmajflt
    field(line, in.ConsumeIntegral<std::uint32_t>());
    for (int i = 0; i < 4; ++i) field(line, in.ConsumeIntegral<std::uint64_t>());
    // (14) utime (15) stime
    field(line, utime);
    field(line, stime);
    // (16) cutime (17) cstime (18) priority (19) nice, signed
    for (int i = 0; i < 4; ++i) field(line, in.ConsumeIntegral<std::int64_t>());
    // (20) num_threads (21) itrealvalue (22) starttime
    field(line, threads);
    field(line, 0);
    field(line, start);
    // (23) vsize onwards: as many as this kernel prints.
    std::size_t rest = in.ConsumeIntegralInRange<std::size_t>(0, 30);
    for (std::size_t i = 0; i < rest; ++i) field(line, in.ConsumeIntegral<std::uint64_t>());
    line += '\n';

    auto fields = ls::parse_stat(line);
    if (!fields) __builtin_trap();
    if (fields->comm != name || fields->state != state || fields->ppid != static_cast<std::uint32_t>(ppid) ||
        fields->utime_ticks != utime || fields->stime_ticks != stime ||
        fields->num_threads != static_cast<std::uint64_t>(threads) || fields->starttime_ticks != start) {
        __builtin_trap();
    }
    return 0;
}
