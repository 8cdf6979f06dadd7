// The small-file helpers: how a short read is judged, and absence against
// fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "posix/directory.hpp"
#include "posix/file.hpp"
#include "scratch_dir.hpp"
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

// Paths that are no regular file are refused at once, without blocking in
// open() or read(): a FIFO, a device or a socket counts as absent, a
// directory stays a fault (EISDIR); a file longer than its bound is a fault. A FIFO with no writer would block open() for good, /dev/zero read()
// until memory runs out.
TEST(OpenRegular, OnlyRegularFilesAreReadAndWithinTheirBound) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo(dir.at("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.at("zero"));
    std::filesystem::create_directory(dir.at("directory"));
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    detail::UniqueFd socket_owner(listening);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = dir.at("socket");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    dir.write("short", "VERSION_ID=12\n");
    dir.write("long", std::string(100, 'x'));
    dir.write("attribute", std::string(detail::kMaxAttributeBytes + 1, '1'));

    const struct {
        const char* name;
        int error;  // of a read bounded at 64 bytes
    } cases[] = {
        {"fifo", ENXIO}, {"zero", ENXIO}, {"directory", EISDIR}, {"socket", ENXIO},
        {"short", 0},    {"long", EFBIG}, {"missing", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path() + "/" + c.name;
        std::string text;
        EXPECT_EQ(detail::read_file_status(path, text, 64), c.error);
        if (c.error == 0) {
            EXPECT_EQ(text, "VERSION_ID=12\n");
        }
        char buffer[64];
        long got = detail::read_small_at(AT_FDCWD, path.c_str(), buffer, sizeof buffer);
        EXPECT_EQ(got < 0 ? errno : 0, c.error == EFBIG ? 0 : c.error);
        EXPECT_EQ(detail::is_absence(c.error), c.error == ENXIO || c.error == ENOENT);
        EXPECT_EQ(detail::is_not_regular_file(c.error), c.error == ENXIO || c.error == EISDIR);
    }
    EXPECT_FALSE(detail::read_u64_file(dir.path() + "/zero"));
    // A small-file read that fills its buffer is read whole, within an
    // attribute's bound.
    int error = 0;
    auto parsed = detail::parse_small_file_at(
        AT_FDCWD, (dir.path() + "/attribute").c_str(), [](std::string_view) { return std::optional<int>(1); }, &error);
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, EFBIG);
    try {
        detail::read_required_file(dir.path(), "/fifo");
        ADD_FAILURE() << "no CollectionError";
    } catch (const system_info_core::CollectionError& e) {
        EXPECT_STREQ(e.what(), "Failed to read /fifo: No such device or address");
    }
    // /proc gives st_size 0: the bound is on the bytes read.
    std::string stat;
    EXPECT_EQ(detail::read_file_status("/proc/self/stat", stat, 4096), 0);
    EXPECT_FALSE(stat.empty());
}

TEST(NumberedEntries, AbsentDirectoryIsEmpty) {
    EXPECT_TRUE(detail::numbered_entries_or_absent(FIXTURES_DIR "/no/such/dir", "/x", "cpu").empty());
    auto cpus = detail::numbered_entries_or_absent(FIXTURES_DIR "/cpu/smt/sys/devices/system/cpu", "/x", "cpu");
    ASSERT_FALSE(cpus.empty());
    for (std::size_t i = 1; i < cpus.size(); ++i) EXPECT_LT(cpus[i - 1].number, cpus[i].number);
}

}  // namespace
