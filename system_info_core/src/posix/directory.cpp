/*
 * Lists directories into sorted vectors on top of one open step and one read step. The numbered
 * listings share list_numbered, which filters names, parses the digits and sorts by value. Its two
 * callers differ in how they treat a failure: one returns an empty list, the other throws unless
 * the directory was absent at the open. The plain name listing hands the errno back instead.
 */
#include "posix/directory.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "posix/file.hpp"
#include "common/text.hpp"

namespace system_info_core::detail {

UniqueDir open_dir(const std::string& path) {
    DIR* dir;
    do {
        dir = ::opendir(path.c_str());
    } while (dir == nullptr && errno == EINTR);
    return UniqueDir(dir);
}

dirent* next_entry(DIR* dir, int& error) {
    // readdir leaves errno alone at the end of the listing, so a stale value would pass for a
    // failure.
    errno = 0;
    dirent* entry = ::readdir(dir);
    error = entry == nullptr ? errno : 0;
    return entry;
}

namespace {

// 0, or the errno of the failing open or listing; `opened` tells which.
int list_numbered(const std::string& path, std::string_view prefix, std::string_view suffix,
                  std::vector<NumberedEntry>& entries, bool& opened) {
    UniqueDir dir = open_dir(path);
    opened = static_cast<bool>(dir);
    // errno is still opendir's here; nothing that may change it can go between the open and this
    // return.
    if (!dir) return errno;
    int error = 0;
    while (dirent* entry = next_entry(dir.get(), error)) {
        std::string_view name(entry->d_name);
        // The length test comes first: it keeps both substr calls in range and leaves at least one
        // character for the number. With prefix "cpu" and no suffix, "cpu" is skipped and "cpu12"
        // leaves "12".
        if (name.size() <= prefix.size() + suffix.size() || !starts_with(name, prefix) ||
            name.substr(name.size() - suffix.size()) != suffix) {
            continue;
        }
        auto number = parse_u64_exact(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        if (number) entries.push_back({*number, std::string(name)});
    }
    // By value, so that cpu2 comes before cpu10, which sorting by name would reverse.
    std::sort(entries.begin(), entries.end(),
              [](const NumberedEntry& a, const NumberedEntry& b) { return a.number < b.number; });
    return error;
}

}  // namespace

std::vector<NumberedEntry> numbered_entries(const std::string& path, std::string_view prefix, std::string_view suffix) {
    std::vector<NumberedEntry> entries;
    bool opened = false;
    if (list_numbered(path, prefix, suffix, entries, opened) != 0) entries.clear();
    return entries;
}

std::vector<NumberedEntry> numbered_entries_or_absent(const std::string& path, std::string_view shown,
                                                      std::string_view prefix, std::string_view suffix) {
    std::vector<NumberedEntry> entries;
    bool opened = false;
    int error = list_numbered(path, prefix, suffix, entries, opened);
    if (error == 0) return entries;
    // A listing that failed part-way is not whole, whatever the error.
    if (!opened && is_absence(error)) return {};
    throw_read_failure(shown, error);
}

std::vector<std::string> sorted_entry_names(const std::string& path, int& error) {
    std::vector<std::string> names;
    error = 0;
    UniqueDir dir = open_dir(path);
    if (!dir) {
        error = errno;
        return names;
    }
    while (dirent* entry = next_entry(dir.get(), error)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (error != 0) {
        names.clear();
        return names;
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // A dangling link counts as existing, while any lstat failure, a refused one included, gives
    // false.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace system_info_core::detail
