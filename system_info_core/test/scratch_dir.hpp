// A temporary directory for a test's own files (FIFOs, sockets, links to
// devices, which a fixture tree in git cannot hold), removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/system_info_test.XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    // `relative` below the directory, its parents made.
    std::string at(const std::string& relative) const {
        std::string full = path_ + "/" + relative;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        return full;
    }
    std::string write(const std::string& relative, const std::string& text) const {
        std::string full = at(relative);
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

private:
    std::string path_;
};
