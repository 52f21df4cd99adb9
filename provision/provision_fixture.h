#pragma once
// Test fixture of provisioning: a private HOME, a folder holding stand-in
// daemon copies that play the application's bundled daemon (variants differ
// in the identity baked into their bytes), the stand-in's script, and a
// login shell that sees the test's PATH. Test code only.

#include "common/json.h"
#include "common/testing/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>

namespace quillmere::provision::testing {

namespace fs = std::filesystem;

inline std::string read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(fs::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A copy of the built stand-in at `dest` whose --version names `version`
// and `git` (empty: no revision).
inline void make_standin_variant(fs::path const& dest, std::string const& version, std::string const& git)
{
    auto bytes = read_bytes(quillmere::testing::bin_dir() / "quillmere-agentd");
    std::string const marker = "@@QM-STANDIN-IDENTITY@@";
    auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos) << "stand-in carries no identity block";
    std::string field = git.empty() ? version : version + " " + git;
    field.resize(64, '\0');
    bytes.replace(at + marker.size(), 64, field);
    fs::create_directories(dest.parent_path());
    write_bytes(dest, bytes);
    fs::permissions(dest, fs::perms(0755));
}

class ProvisionHome {
public:
    ProvisionHome()
        : control(home.path() / "standin-control"),
          app_dir(home.path() / "app"),
          bundled(app_dir / "quillmere-agentd"),
          bin(home.path() / ".local" / "bin"),
          managed(bin / "quillmere-agentd"),
          standin_dir("QUILLMERE_STANDIN_DIR", control.string()),
          shell("SHELL", (home.path() / "login-shell").string()),
          path("PATH", bin.string() + ":/usr/bin:/bin")
    {
        fs::create_directories(control);
        fs::create_directories(app_dir);
        // The login shell of this account: runs the command with the test's
        // PATH, which a real profile script would otherwise reset.
        write_bytes(home.path() / "login-shell", "#!/bin/sh\nshift\nexec /bin/sh -c \"$1\"\n");
        fs::permissions(home.path() / "login-shell", fs::perms(0755));
        fs::create_directories(home.path() / ".quillmere");
    }

    void script(common::Json const& value) { write_bytes(control / "script.json", common::dump_json(value)); }

    quillmere::testing::TempHome home;
    fs::path control, app_dir, bundled, bin, managed;
    quillmere::testing::ScopedEnv standin_dir, shell, path;
};

}
