// What the fuzz targets share: a scratch folder of their own, removed when the target ends, and
// the reading of a whole file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace virelda::fuzz {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new folder in the temporary folder, named after `tag`; removed with the object.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag) {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("virelda-fuzz-" + tag + "XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        dir = tmpl;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path dir;
};

}  // namespace virelda::fuzz
