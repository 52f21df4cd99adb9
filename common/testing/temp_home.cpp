/*
 * Builds a throwaway directory tree, points the process environment into it, and undoes both on
 * destruction. The constructor records each variable's earlier state just before overwriting it,
 * and the destructor replays that record before it deletes the tree. The single-variable guard
 * uses the same read and write helpers, in which an empty optional means "unset" and stays
 * distinct from an empty string. The environment belongs to the whole process, so guards over the
 * same variable must end in the reverse of the order they began.
 */
#include "common/testing/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace quillmere::testing {

namespace {
std::optional<std::string> get(char const* name)
{
    // The pointer refers to the environment itself and a later setenv may invalidate it, so the
    // value is copied out at once.
    char const* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
void put(std::string const& name, std::optional<std::string> const& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}
}

TempHome::TempHome()
{
    auto base = std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer of its own.
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    // Resolves links in the temporary directory's own path, so that m_path compares equal to paths
    // the tested code has resolved.
    m_path = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(data_home());
    std::filesystem::create_directories(m_path / ".config");
    std::filesystem::create_directories(m_path / ".cache");
    std::filesystem::create_directories(m_path / "run");
    // The XDG specification wants the runtime directory to be accessible by its owner alone
    // (0700).
    std::filesystem::permissions(m_path / "run", std::filesystem::perms::owner_all);
    std::pair<char const*, std::filesystem::path> values[] = {
        { "HOME", m_path },
        { "XDG_DATA_HOME", data_home() },
        { "XDG_CONFIG_HOME", m_path / ".config" },
        { "XDG_CACHE_HOME", m_path / ".cache" },
        { "XDG_RUNTIME_DIR", m_path / "run" },
        { "QUILLMERE_TEST_ACCOUNT_HOME", m_path },
    };
    for (auto const& [name, value] : values) {
        m_saved.emplace_back(name, get(name));
        put(name, value.string());
    }
}

TempHome::~TempHome()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        put(it->first, it->second);
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored))
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
    , m_old(get(m_name.c_str()))
{
    put(m_name, value);
}

ScopedEnv::~ScopedEnv() { put(m_name, m_old); }

std::filesystem::path bin_dir()
{
    auto value = get("QUILLMERE_BIN_DIR");
    return value ? std::filesystem::path(*value) : std::filesystem::path("build/bin");
}

std::filesystem::path source_dir()
{
    auto value = get("QUILLMERE_SOURCE_DIR");
    return value ? std::filesystem::path(*value) : std::filesystem::path(".");
}

}
