#pragma once
// Readers of disc images that are not ours, for tests: udftools' udfinfo and 7-Zip's UDF reader;
// and byte comparison of what they extract.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace vx::test {

// What a command prints on stdout; empty when it fails. The readers print names in the locale's
// character set.
inline std::string Output(const std::string& command) {
    return CommandOutput("LC_ALL=C.UTF-8 " + command + " 2>/dev/null");
}
inline std::string Quote(const std::string& path) {
    return ShellQuote(path);
}

// Debian's 7-Zip: 7zz from the 7zip package, 7z from p7zip-full.
inline std::string SevenZip() {
    for (const char* name : {"7zz", "7z"})
        if (!Output(std::string("command -v ") + name).empty())
            return name;
    return "";
}

// udfinfo's key=value lines.
inline std::map<std::string, std::string> UdfInfo(const std::string& image) {
    std::map<std::string, std::string> values;
    const std::string out = Output("udfinfo " + Quote(image));
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return values;
}

// Every regular file under folder, by its path relative to folder.
inline std::map<std::string, std::string> FilesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = entry.path().string();
    return files;
}

inline bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

// Every file of expected is in actual with the same bytes, and actual holds no other file.
inline void ExpectSameTree(const std::string& expected, const std::string& actual) {
    const auto want = FilesUnder(expected);
    const auto got = FilesUnder(actual);
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [name, path] : want) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.count(name), 1u);
        EXPECT_TRUE(SameBytes(path, got.at(name)));
    }
}

}  // namespace vx::test
