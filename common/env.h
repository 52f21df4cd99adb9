#pragma once
// The process environment and the account's home folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillmere::common {

// The value of an environment variable; an empty value counts as set.
std::optional<std::string> env_var(char const* name);
// Set and not empty after trimming.
std::optional<std::string> env_nonempty(char const* name);

// $HOME, or nullopt when unset.
std::optional<std::filesystem::path> home_from_env();

// The system temporary folder: $TMPDIR when set and not empty, else /tmp.
// Never checked and never a failure: a TMPDIR naming no folder is the
// caller's to meet when it uses the path, not a reason to stop.
std::filesystem::path system_temp_dir();

enum class AccountHomeError { NoEntry, LookupFailed };

struct AccountEntry {
    std::filesystem::path home; // absolute
    gid_t group;                // the primary group
};

// A user's record in the account database: the reentrant look-up with a
// buffer of its own, from 4 KiB doubled up to 1 MiB while too small, called
// again on an interruption up to the ninth. No record, or a home folder that
// is not an absolute path, is NoEntry; any other failure LookupFailed. The
// environment plays no part (tests give the process an account database of
// their own, common/testing/fake_account_home.cpp).
std::expected<AccountEntry, AccountHomeError> account_entry(uid_t uid);

// The effective user's home folder, from its record.
std::expected<std::filesystem::path, AccountHomeError> account_home();

}
