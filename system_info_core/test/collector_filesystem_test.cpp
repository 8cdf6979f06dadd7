/*
 * Checks how parse_filesystem_mounts splits mount lines, undoes escapes, takes off a root prefix
 * and derives the read-only flag, and that a malformed line raises CollectionError. Parsed records
 * are flattened into rows of strings, so one comparison covers the fields, their order and the
 * number of mounts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/collectors/collectors.hpp"
#include "system_info_core/collection_error.hpp"

namespace ls = system_info_core::linux_source;

namespace {

TEST(FilesystemMounts, LinesAsTheNodeExporterSplitsThem) {
    struct Case {
        const char* what;
        const char* text;
        const char* rootfs;
        std::vector<std::vector<std::string>> expected;  // device, mount point, type, "ro"/"rw"
    };
    // The option rom in the second case begins with ro yet leaves the mount "rw": only the whole
    // option counts. In the prefix case /host itself becomes "/", and /elsewhere, outside the
    // prefix, is kept unchanged.
    const Case cases[] = {
        {"plain, read-only by its option alone",
         "/dev/sda1 / ext4 rw,relatime 0 0\n/dev/sda2 /srv ext4 ro 0 0\n",
         "/",
         {{"/dev/sda1", "/", "ext4", "rw"}, {"/dev/sda2", "/srv", "ext4", "ro"}}},
        {"space and tab escapes undone, others kept",
         "a /m\\040n\\011o\\134p tmpfs rw,rom 0 0\n",
         "/",
         {{"a", "/m n\to\\134p", "tmpfs", "rw"}}},
        {"runs of blanks and no newline at the end", "a  /x\txfs   ro,noatime", "/", {{"a", "/x", "xfs", "ro"}}},
        {"the root's prefix taken off",
         "a /host/data ext4 rw 0 0\nb /host ext4 rw 0 0\nc /elsewhere ext4 rw 0 0\n",
         "/host/",
         {{"a", "/data", "ext4", "rw"}, {"b", "/", "ext4", "rw"}, {"c", "/elsewhere", "ext4", "rw"}}},
        {"nothing", "", "/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> got;
        for (const auto& m : ls::parse_filesystem_mounts(c.text, c.rootfs)) {
            got.push_back({m.device, m.mount_point, m.fs_type, m.read_only ? "ro" : "rw"});
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(FilesystemMounts, ShortLineFailsTheCollector) {
    // The second text has a blank line between two good ones: it is not skipped but fails the
    // whole parse.
    for (const char* text : {"/dev/sda1 / ext4\n", "/dev/sda1 / ext4 rw 0 0\n\n/dev/sdb1 /b xfs rw 0 0\n"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ls::parse_filesystem_mounts(text, "/"), system_info_core::CollectionError);
    }
}

}  // namespace
