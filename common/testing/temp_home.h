#pragma once
// A private, temporary home for one test: HOME, the XDG folders and the
// home the test account database records for this user
// (QUILLMERE_TEST_ACCOUNT_HOME, fake_account_home.cpp) all point inside it,
// and everything is restored and removed when the object goes away.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(TempHome const&) = delete;
    TempHome& operator=(TempHome const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path data_home() const { return m_path / ".local" / "share"; }

private:
    std::filesystem::path m_path;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Where the built executables are (the stand-in daemon, tools).
std::filesystem::path bin_dir();
std::filesystem::path source_dir();

}
