#include "common/env.h"
#include "common/text.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace quillmere::common {

std::optional<std::string> env_var(char const* name)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_nonempty(char const* name)
{
    auto value = env_var(name);
    if (!value || trim(*value).empty())
        return std::nullopt;
    return value;
}

std::optional<std::filesystem::path> home_from_env()
{
    auto value = env_var("HOME");
    if (!value)
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path system_temp_dir()
{
    if (auto value = env_var("TMPDIR"); value && !value->empty())
        return std::filesystem::path(*value);
    return "/tmp";
}

std::expected<std::filesystem::path, AccountHomeError> account_home()
{
    if (auto seam = env_nonempty("QUILLMERE_TEST_ACCOUNT_HOME")) {
        std::filesystem::path home(*seam);
        if (!home.is_absolute())
            return std::unexpected(AccountHomeError::NoEntry);
        return home;
    }
    std::size_t size = 4096;
    int retries = 0;
    for (;;) {
        std::vector<char> buffer(size);
        struct passwd entry {};
        struct passwd* found = nullptr;
        int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && size < (1u << 20)) {
            size *= 2;
            continue;
        }
        if (rc == EINTR && retries++ < 8)
            continue;
        if (rc != 0)
            return std::unexpected(AccountHomeError::LookupFailed);
        if (!found || !found->pw_dir || found->pw_dir[0] != '/')
            return std::unexpected(AccountHomeError::NoEntry);
        return std::filesystem::path(found->pw_dir);
    }
}

}
