// Helpers of the output-file tests: a file body rendered to a string, and a scratch folder.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include "console/output_file.hpp"

namespace virelda::testing {

// What `body` writes through an OutSink, as one string.
inline std::string render(const std::function<void(OutSink&)>& body) {
    std::FILE* f = std::tmpfile();
    {
        OutSink sink(f);
        body(sink);
        sink.flush();
    }
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder for the files a test writes; names are typed as full paths.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag)
        : path_(std::filesystem::temp_directory_path() /
                ("virelda_" + tag + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A scratch folder that is the working folder while it lives, for code that opens files by the
// names a user types.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& tag) : scratch_(tag), old_(std::filesystem::current_path()) {
        std::filesystem::current_path(scratch_.path());
    }
    ~WorkingFolder() { std::filesystem::current_path(old_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    const std::filesystem::path& path() const { return scratch_.path(); }

private:
    ScratchDir scratch_;
    std::filesystem::path old_;
};

}  // namespace virelda::testing
