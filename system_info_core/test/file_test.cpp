// The small-file helpers: how a short read is judged, and absence against
// fault.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "system_info_core/collection_error.hpp"

namespace detail = system_info_core::detail;

namespace {

// A descriptor whose reads return the given pieces one at a time (a
// sequenced-packet socket keeps their boundaries), as a FUSE server that cuts
// reads short would, then end of file.
detail::UniqueFd pieces(const std::vector<std::string>& parts) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return detail::UniqueFd();
    for (const std::string& part : parts) {
        if (::write(ends[1], part.data(), part.size()) != static_cast<ssize_t>(part.size())) ADD_FAILURE();
    }
    ::close(ends[1]);
    return detail::UniqueFd(ends[0]);
}

TEST(ReadSmall, ShortReadsAreJudgedByTheRecord) {
    using detail::SmallRecord;
    const struct {
        const char* what;
        std::vector<std::string> parts;
        SmallRecord record;
        std::size_t capacity;
        std::string text;
    } cases[] = {
        {"whole line in one read", {"42\n", "never read\n"}, SmallRecord::kOneLine, 64, "42\n"},
        {"line cut mid-way is read on", {"1", "2", "3\n", "never read\n"}, SmallRecord::kOneLine, 64, "123\n"},
        {"no newline at all: up to end of file", {"1", "2"}, SmallRecord::kOneLine, 64, "12"},
        {"several lines: to end of file", {"a 1\n", "b 2\n", "c 3\n"}, SmallRecord::kLines, 64, "a 1\nb 2\nc 3\n"},
        {"a full buffer stops", {"123456", "78\n"}, SmallRecord::kOneLine, 4, "1234"},
        {"empty", {}, SmallRecord::kOneLine, 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        detail::UniqueFd fd = pieces(c.parts);
        ASSERT_TRUE(fd.valid());
        std::vector<char> buffer(c.capacity);
        long got = detail::read_small(fd.get(), buffer.data(), buffer.size(), c.record);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)), c.text);
    }
}

TEST(ReadOptional, AbsenceIsNoTextAndAFaultThrows) {
    std::string text = "left over";
    EXPECT_FALSE(detail::read_optional_file(FIXTURES_DIR, "/no/such/file", text));
    try {
        // A directory opens but cannot be read: EISDIR, no absence.
        detail::read_optional_file(FIXTURES_DIR, "/host", text);
        ADD_FAILURE() << "no CollectionError";
    } catch (const system_info_core::CollectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to read /host: Is a directory");
    }
}

TEST(NumberedEntries, AbsentDirectoryIsEmpty) {
    EXPECT_TRUE(detail::numbered_entries_or_absent(FIXTURES_DIR "/no/such/dir", "/x", "cpu").empty());
    auto cpus = detail::numbered_entries_or_absent(FIXTURES_DIR "/cpu/smt/sys/devices/system/cpu", "/x", "cpu");
    ASSERT_FALSE(cpus.empty());
    for (std::size_t i = 1; i < cpus.size(); ++i) EXPECT_LT(cpus[i - 1].number, cpus[i].number);
}

}  // namespace
