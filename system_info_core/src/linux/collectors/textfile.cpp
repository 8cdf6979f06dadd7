// textfile: the *.prom files of a directory that other programs (cron jobs,
// hardware tools) write, handed over whole with their modification times; the
// JavaScript side parses them, so a malformed file sets the error gauge and
// leaves the rest of the scrape whole.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "linux/collectors/collectors.hpp"
#include "posix/directory.hpp"
#include "posix/file.hpp"

namespace system_info_core::linux_source {

namespace {

// A generated metrics file is small; a bigger one is a runaway writer.
constexpr std::size_t kMaxTextfileBytes = std::size_t{16} << 20;

bool ends_with(const std::string& text, const char* suffix) {
    std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

void collect_textfile(const CollectorContext& context, MetricsSnapshot&, CollectorOutcome& outcome) {
    const std::string& directory = context.options.textfile_directory;
    // No directory set: nothing to read, as the node exporter without one.
    if (directory.empty()) return;
    detail::UniqueDir dir = detail::open_dir(directory);
    if (!dir) {
        // The exporter counts an unreadable directory as a scrape error and
        // still serves the rest.
        outcome.figures.push_back({"error", {{"path", directory}, {"reason", std::strerror(errno)}}, 1});
        return;
    }
    std::vector<std::string> names;
    int error = 0;
    while (dirent* entry = detail::next_entry(dir.get(), error)) {
        std::string name = entry->d_name;
        if (ends_with(name, ".prom")) names.push_back(std::move(name));
    }
    if (error != 0) {
        outcome.figures.push_back({"error", {{"path", directory}, {"reason", std::strerror(error)}}, 1});
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = CollectorContext::join(directory, name);
        std::string text;
        int status = detail::read_file_status(path, text, kMaxTextfileBytes);
        struct stat info {};
        if (status == 0 && ::stat(path.c_str(), &info) != 0) status = errno;
        if (status != 0) {
            outcome.figures.push_back({"error", {{"path", path}, {"reason", std::strerror(status)}}, 1});
            continue;
        }
        // Whole seconds, as the node exporter gives them.
        double mtime = static_cast<double>(info.st_mtim.tv_sec);
        outcome.figures.push_back({"file", {{"path", path}, {"text", std::move(text)}}, mtime});
    }
}

}  // namespace system_info_core::linux_source
