/*
 * Lists the entries of a directory whose names are a number between a fixed prefix and suffix, in
 * numeric order, and tells whether a path exists; a directory that cannot be opened gives the same
 * empty list as one without matches.
 */
#include "common/directory.hpp"

#include <algorithm>
#include <memory>
#include <dirent.h>
#include <sys/stat.h>

#include "common/text.hpp"

namespace system_info_core::detail {

std::vector<NumberedEntry> numbered_entries(const std::string& path, std::string_view prefix,
                                            std::string_view suffix) {
    std::vector<NumberedEntry> entries;
    UniqueDir dir(::opendir(path.c_str()));
    if (!dir) return entries;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        // The length test comes first, so the subtractions below cannot wrap and prefix and suffix
        // cannot overlap.
        if (name.size() <= prefix.size() + suffix.size() || !starts_with(name, prefix) ||
            name.substr(name.size() - suffix.size()) != suffix) {
            continue;
        }
        auto number = parse_u64_exact(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
        if (number) entries.push_back({*number, std::string(name)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const NumberedEntry& a, const NumberedEntry& b) { return a.number < b.number; });
    return entries;
}

bool path_exists(const std::string& path) {
    struct stat st;
    // lstat() does not follow links, so a dangling symbolic link still exists.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace system_info_core::detail
