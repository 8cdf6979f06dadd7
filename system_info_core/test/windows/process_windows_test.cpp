// The process-list conversion on recorded answers, and the reader on this
// machine (under Wine: the processes Wine started).
#include <gtest/gtest.h>

#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "process_platform.hpp"
#include "system_info_core/collection_error.hpp"
#include "windows/process_windows.hpp"

namespace {

using namespace system_info_core;
using namespace system_info_core::windows_source;

// One process of a recorded answer. The byte counters default to 0, so a test states them only
// where it checks them.
struct Recorded {
    std::uint32_t pid, parent;
    std::wstring name;
    std::uint64_t create_time;  // 100 ns since 1601
    std::uint64_t read_bytes = 0, written_bytes = 0;
};

// FILETIME counts 100 ns units from 1601. The first number is the distance to 1970, the second
// 1700000000 seconds at 10000000 units each.
constexpr std::uint64_t kUnix1700000000 = 116444736000000000ull + 1700000000ull * 10000000;

// A SystemProcessInformation answer as the kernel lays it out: each entry
// followed by its name, which its UNICODE_STRING points at.
class ProcessAnswer {
public:
    // Works in two passes: the first fixes each entry's offset and the total size, the second
    // fills the entries. The storage must have its final size before names are written, since the
    // entries hold pointers into it.
    explicit ProcessAnswer(const std::vector<Recorded>& processes) {
        std::vector<std::size_t> offsets;
        std::size_t total = 0;
        for (const Recorded& p : processes) {
            offsets.push_back(total);
            // Header and name are rounded up to a multiple of 8 so that the next entry is aligned.
            // An 11-letter name takes 22 bytes and is padded to 24.
            total += (sizeof(SYSTEM_PROCESS_INFORMATION) + p.name.size() * 2 + 7) / 8 * 8;
        }
        storage_.assign(total / 8, 0);
        auto* bytes = reinterpret_cast<unsigned char*>(storage_.data());
        for (std::size_t i = 0; i < processes.size(); ++i) {
            const Recorded& p = processes[i];
            SYSTEM_PROCESS_INFORMATION entry{};
            // The offset is relative to the current entry, not to the start of the answer; 0 marks
            // the last one.
            entry.NextEntryOffset = i + 1 < processes.size() ? offsets[i + 1] - offsets[i] : 0;
            entry.NumberOfThreads = 1;
            entry.CreateTime.QuadPart = static_cast<LONGLONG>(p.create_time);
            entry.UserTime.QuadPart = 3000000;    // 0.3 s
            entry.KernelTime.QuadPart = 1000000;  // 0.1 s
            unsigned char* name = bytes + offsets[i] + sizeof entry;
            std::memcpy(name, p.name.data(), p.name.size() * 2);
            // A UNICODE_STRING length is in bytes, not characters, and the name has no terminator,
            // so a reader must rely on this length.
            entry.ImageName.Length = static_cast<USHORT>(p.name.size() * 2);
            entry.ImageName.MaximumLength = entry.ImageName.Length;
            // A process without a name, such as pid 0, gets a null buffer and a length of 0.
            entry.ImageName.Buffer = p.name.empty() ? nullptr : reinterpret_cast<wchar_t*>(name);
            // The structure stores process ids in handle-typed fields, so the 32-bit id is widened
            // to pointer size before the cast.
            entry.UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(p.pid));
            entry.InheritedFromUniqueProcessId = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(p.parent));
            // Each entry gets a different size, 1 MiB times its place in the list, so a value read
            // from the wrong entry shows.
            entry.VirtualMemoryCounters.WorkingSetSize = 1048576 * (i + 1);
            entry.IoCounters.ReadTransferCount = p.read_bytes;
            entry.IoCounters.WriteTransferCount = p.written_bytes;
            std::memcpy(bytes + offsets[i], &entry, sizeof entry);
        }
        length_ = total;
    }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(storage_.data()); }
    std::size_t length() const { return length_; }

private:
    // The entries' name pointers lead into this vector. A copied ProcessAnswer would still point
    // at the original's storage, so use it in place.
    std::vector<std::uint64_t> storage_;
    std::size_t length_ = 0;
};

// The result points into the given vector and is valid only while that vector is unchanged; it is
// null when the pid is absent.
const ProcessSample* find(const std::vector<ProcessSample>& samples, std::uint32_t pid) {
    for (const ProcessSample& s : samples) {
        if (s.pid == pid) return &s;
    }
    return nullptr;
}

TEST(WindowsProcess, OneAnswerGivesTheTable) {
    const std::uint64_t t = kUnix1700000000;
    // The pids are deliberately out of order, and the creation times decide which parent ids can
    // be believed.
    ProcessAnswer answer({
        {0, 0, L"", 0},
        {4, 0, L"System", 0},
        {2000, 1200, L"notepad.exe", t + 20000000, 4096, 512},  // parent 1200 alive, older
        {1200, 900, L"explorer.exe", t + 10000000},             // parent 900 ended long ago
        {3000, 1500, L"orphan.exe", t + 30000000},              // parent id reused by 1500 below
        {1500, 800, L"later.exe", t + 40000000},
        {2500, 1200, L"\u00dcber\u00e4ll.exe", t + 50000000},   // non-ASCII in UTF-16
        {2600, 1200, std::wstring{L'a', wchar_t(0xD800), L'.', L'e', L'x', L'e'}, t + 60000000},
    });
    ProcessReadOptions options;
    options.disk_counters = true;
    auto samples = process_samples_from_information(answer.data(), answer.length(), options);
    ASSERT_EQ(samples.size(), 8u);
    // Strictly rising pids prove both the sorting and that no process appears twice.
    for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_LT(samples[i - 1].pid, samples[i].pid);

    // The answer has no name for pid 0, so the conversion supplies this one.
    EXPECT_EQ(find(samples, 0)->name, "System Idle Process");
    // A creation time of 0 gives a start of 0, not an instant before 1970.
    EXPECT_EQ(find(samples, 0)->start_time_seconds, 0u);
    EXPECT_EQ(find(samples, 4)->name, "System");
    const ProcessSample* notepad = find(samples, 2000);
    EXPECT_EQ(notepad->parent_pid, 1200u);
    EXPECT_EQ(notepad->name, "notepad.exe");
    EXPECT_EQ(notepad->start_time_seconds, 1700000002u);
    // The key keeps the raw 100 ns value, which tells apart processes started within the same
    // second.
    EXPECT_EQ(notepad->start_key, t + 20000000);
    // User and kernel time are added: 3000000 + 1000000 units of 100 ns make 400000000 ns.
    EXPECT_EQ(notepad->cpu_time_ns, 400000000u);
    EXPECT_EQ(notepad->resident_bytes, 3u * 1048576);
    EXPECT_EQ(notepad->read_bytes, std::optional<std::uint64_t>(4096));
    EXPECT_EQ(notepad->written_bytes, std::optional<std::uint64_t>(512));
    EXPECT_EQ(find(samples, 1200)->parent_pid, 900u);  // not in the table: the rule finds no parent
    // Process 3000 started at t + 3 s, but the holder of id 1500 only at t + 4 s. A parent cannot
    // be younger than its child, so the link is dropped to 0.
    EXPECT_EQ(find(samples, 3000)->parent_pid, 0u);    // the id's holder is younger than the child
    EXPECT_EQ(find(samples, 1500)->parent_pid, 800u);
    // The literal is split because a hex escape takes in all hex digits after it, and the b and e
    // of "ber" would count as such.
    EXPECT_EQ(find(samples, 2500)->name, "\xC3\x9C" "ber\xC3\xA4ll.exe");
    // The unpaired surrogate 0xD800 has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(find(samples, 2600)->name, "a\xEF\xBF\xBD.exe");

    // The tree the rule builds: 1200's children, and the orphan on its own.
    ProcessTable process_table;
    // The samples are moved away here, so notepad and other pointers from find must not be used
    // below.
    process_table.update(std::move(samples), 0);
    // A fixed clock, 100 s past the base time, keeps the result independent of when the test runs.
    auto now = [] { return std::optional<std::uint64_t>(1700000100); };
    ProcessInfo explorer = ProcessInfo::from_table(process_table.entries(), 1200, 0, now);
    ASSERT_TRUE(explorer.sub_list);
    // The three children are 2000, 2500 and 2600.
    EXPECT_EQ(explorer.sub_list->size(), 3u);
    ProcessInfo later = ProcessInfo::from_table(process_table.entries(), 1500, 0, now);
    // Process 3000 named 1500 as its parent, but that link was dropped, so the list is absent.
    EXPECT_FALSE(later.sub_list);
}

// The entry carries a name, a working set and byte counts, yet the sample leaves them out; parent
// and processor time are filled in regardless. The disk counters stay absent because the option
// keeps its default.
TEST(WindowsProcess, OptionsLeaveOutWhatIsNotAskedFor) {
    ProcessAnswer answer({{8, 4, L"smss.exe", kUnix1700000000, 10, 20}});
    ProcessReadOptions options;
    options.names_and_memory = false;
    auto samples = process_samples_from_information(answer.data(), answer.length(), options);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].name, "");
    EXPECT_EQ(samples[0].resident_bytes, 0u);
    EXPECT_FALSE(samples[0].read_bytes);
    EXPECT_EQ(samples[0].parent_pid, 4u);
    EXPECT_EQ(samples[0].cpu_time_ns, 400000000u);
}

TEST(WindowsProcess, AChainOutsideTheAnswerThrows) {
    ProcessAnswer answer({{8, 4, L"smss.exe", 1}, {9, 4, L"csrss.exe", 1}});
    // Cut after the first entry, whose NextEntryOffset points at the end.
    const std::size_t first = (sizeof(SYSTEM_PROCESS_INFORMATION) + 16 + 7) / 8 * 8;
    EXPECT_THROW(process_samples_from_information(answer.data(), first, {}), CollectionError);
    // Sixteen bytes of the second entry remain, too few for its fixed part.
    EXPECT_THROW(process_samples_from_information(answer.data(), first + 16, {}), CollectionError);
    // A last entry whose name runs past the answer has no name.
    auto cut = process_samples_from_information(answer.data(), answer.length() - 8, {});
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].name, "");
    EXPECT_THROW(process_samples_from_information(answer.data(), 16, {}), CollectionError);
    // An answer of length 0 is an empty table, not an error, unlike one too short for its first
    // entry.
    EXPECT_TRUE(process_samples_from_information(answer.data(), 0, {}).empty());
}

TEST(WindowsProcess, ReaderOnThisMachine) {
    ProcessReadOptions options;
    options.disk_counters = true;
    auto samples = platform::read_process_samples("", options);
    std::uint32_t self = platform::own_process_id();
    EXPECT_EQ(platform::calling_process_id(""), std::optional<std::uint32_t>(self));
    const ProcessSample* me = find(samples, self);
    ASSERT_NE(me, nullptr);
    // This relies on the test program's file name containing "tests"; renaming the executable
    // without it fails here.
    EXPECT_NE(me->name.find("tests"), std::string::npos) << me->name;
    EXPECT_GT(me->resident_bytes, 0u);
    EXPECT_GT(me->start_time_seconds, 0u);
    // The subtree reader gives no result here even for a process that exists, so a caller has to
    // work from the full list.
    EXPECT_FALSE(platform::read_process_subtree("", self, true, options));
}

}  // namespace
