/*
 * Reads the environment and the account database, handing back copies rather than pointers into C
 * library storage. The environment readers go through env_var, and account_home asks account_entry
 * about the effective user and passes its error on unchanged.
 */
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
    // The value goes back untrimmed: " a " keeps its spaces, while a value of spaces alone counts
    // as unset.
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

std::expected<AccountEntry, AccountHomeError> account_entry(uid_t uid)
{
    std::vector<char> buffer(4096, '\0');
    int interruptions = 0;
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == EINTR) {
            if (++interruptions >= 9)
                return std::unexpected(AccountHomeError::LookupFailed);
            continue;
        }
        if (rc == ERANGE) {
            // Sizes run 4096, 8192 and on to 1048576; that last size is still tried, and ERANGE
            // there ends the look-up.
            if (buffer.size() > 1048575)
                return std::unexpected(AccountHomeError::LookupFailed);
            buffer.resize(buffer.size() * 2, '\0');
            continue;
        }
        if (rc != 0)
            return std::unexpected(AccountHomeError::LookupFailed);
        // A missing record is reported as rc 0 with `found` null, so it is told apart here and not
        // by the check above.
        if (!found || !found->pw_dir || found->pw_dir[0] != '/')
            return std::unexpected(AccountHomeError::NoEntry);
        // `pw_dir` points into `buffer`, so the path is copied before the buffer goes.
        return AccountEntry { std::filesystem::path(found->pw_dir), found->pw_gid };
    }
}

std::expected<std::filesystem::path, AccountHomeError> account_home()
{
    auto entry = account_entry(::geteuid());
    if (!entry)
        return std::unexpected(entry.error());
    return std::move(entry->home);
}
}
