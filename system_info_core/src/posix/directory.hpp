// Listing kernel directories (/sys/class/..., /sys/devices/system/cpu).
#pragma once

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace system_info_core::detail {

// An open directory stream, closed when it goes out of scope.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Opens a directory stream, retrying while a signal interrupts the open;
// empty with errno set on failure.
UniqueDir open_dir(const std::string& path);

// The next entry of `dir`; nullptr at the end (`error` 0) or when the listing
// failed part-way (`error` is its errno): readdir tells the two apart only
// through errno.
dirent* next_entry(DIR* dir, int& error);

// A directory entry named `prefix` followed by a decimal number, such as
// cpu12 or hwmon3.
struct NumberedEntry {
    std::uint64_t number = 0;
    std::string name;
};

// The entries of `path` named `prefix<digits><suffix>`, in ascending number
// order; empty when the directory cannot be read. "." and ".." never match.
std::vector<NumberedEntry> numbered_entries(const std::string& path, std::string_view prefix,
                                            std::string_view suffix = {});

// The same for a directory the machine may not have: empty when it is absent
// (is_absence), and a failure to open or list it throws naming `shown` (the
// path as the machine knows it, without a test root).
std::vector<NumberedEntry> numbered_entries_or_absent(const std::string& path, std::string_view shown,
                                                      std::string_view prefix, std::string_view suffix = {});

// Every entry name of `path` but "." and "..", sorted (as Go's ReadDir lists
// them); 0 in `error`, else the errno of the open or the listing (the names
// are then empty).
std::vector<std::string> sorted_entry_names(const std::string& path, int& error);

// True when `path` exists (without following a final symbolic link).
bool path_exists(const std::string& path);

}  // namespace system_info_core::detail
