#pragma once
// The process environment and the account's home folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The home folder of the effective user as the account database records it
// (reentrant lookup, growing buffer, retries on EINTR). The home must be an
// absolute path. Tests point it elsewhere with QUILLMERE_TEST_ACCOUNT_HOME,
// the one seam through which code that asks the account database can be kept
// away from the real home folder.
std::expected<std::filesystem::path, AccountHomeError> account_home();

}
