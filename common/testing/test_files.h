#pragma once
// Helpers that many test files share: whole files read and written, a
// file's permission bits and lines, an object's keys, and a JSON text parsed
// with the test failing when it is not JSON. Test files compile several to
// one unit, so a helper they all need lives here once, not once a file.

#include "common/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace quillmere::testing {

// The whole file, or nothing when it cannot be read.
inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file whole, making its folders first.
inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The permission bits of the path itself (a link is not followed); 0 when
// nothing is there.
inline unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

inline std::vector<std::string> lines_of(std::filesystem::path const& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// An object's keys in their order.
inline std::vector<std::string> keys_of(common::Json const& object)
{
    std::vector<std::string> out;
    for (auto const& [key, value] : object.items())
        out.push_back(key);
    return out;
}

inline common::Json parse(std::string_view text)
{
    auto value = common::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(common::Json());
}

}
