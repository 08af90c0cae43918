// Helpers of the reader and design tests: fixtures, temporary folders, and the whole reading
// path run in-process the way the driver runs it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "input/design.hpp"
#include "input/reader.hpp"
#include "numeric/fatal.hpp"

namespace virelda::testing {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string fixture(const std::string& name) {
    std::string text = readFile(std::filesystem::path(VIRELDA_SOURCE_DIR) / "tests/input/fixtures" / name);
    EXPECT_FALSE(text.empty()) << "fixture " << name;
    return text;
}

// `text` with the one occurrence of `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "not in the fixture: " << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "more than once in the fixture: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline std::string withCrLf(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

inline CharMatrix fileNames(const std::vector<std::string>& names) {
    CharMatrix m = cmatrix(1, static_cast<long>(names.size()), 1L << 20);
    for (std::size_t i = 0; i < names.size(); ++i) m.set(static_cast<long>(i + 1), names[i]);
    return m;
}

inline Dimensions dimensionsFor(int arrays, int channels, int replicates = 1) {
    Dimensions d;
    d.NumArrays = arrays;
    d.NumReplicates = replicates;
    d.NumChannels = channels;
    d.NumCases = channels - 1;
    return d;
}

// A folder of its own under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "virelda-input-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

// The message of the Fatal that `run` throws ("" when it throws none).
inline std::string fatalMessage(const std::function<void()>& run) {
    try {
        run();
    } catch (const Fatal& f) {
        return f.message;
    }
    return "";
}

// Everything the reading phases produce.
struct Reading {
    std::string out;
    Dimensions dims;
    Design design;
    CharMatrix GeneName;
    DArray Intensity;
};

// Runs file check, header, image sections, dyes and data sections over the export texts, as the
// driver does, with `answers` as the console's input, into `r` (r.out gets the console text even
// when a phase throws). Throws what the phases throw.
inline void readAll(Reading& r, const std::vector<std::string>& texts, int channels, const std::string& answers = "") {
    r.dims = dimensionsFor(static_cast<int>(texts.size()), channels);
    std::vector<std::string> names;
    std::vector<std::string_view> views;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        names.push_back("array" + std::to_string(i + 1) + ".txt");
        views.emplace_back(texts[i]);
    }
    CharMatrix DataFileName = fileNames(names);
    std::istringstream in(answers);
    std::ostringstream out;
    Console con(in, out);
    try {
        ExportFiles files = checkExportFiles(con, DataFileName, r.dims.NumArrays, views);
        readHeader(files, r.dims, out);
        r.design = readImageSections(files, r.dims, DataFileName, out);
        settleDyes(con, r.design, r.dims);
        r.Intensity = darray(1, r.dims.NumArrays, 1, r.dims.NumChannels, 1, r.dims.SpotNumber);
        r.GeneName = cmatrix(1, r.dims.SpotNumber, kGeneNameWidth);
        for (int a = 1; a <= r.dims.NumArrays; ++a) readDataSection(files, a, r.dims, r.GeneName, r.Intensity);
    } catch (...) {
        r.out = out.str();
        throw;
    }
    r.out = out.str();
}

// The Fatal message of reading `texts` ("" when the reading succeeds).
inline std::string readingFails(const std::vector<std::string>& texts, int channels, const std::string& answers = "") {
    Reading r;
    return fatalMessage([&] { readAll(r, texts, channels, answers); });
}

}  // namespace virelda::testing
