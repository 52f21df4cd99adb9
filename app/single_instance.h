#pragma once
// One instance per user: an exclusive advisory lock on desktop-instance.lock
// in the application's fallback data folder (never the remembered one: the
// lock is taken before the shell exists). The lock is held by an open file
// kept for the life of the process and never released by hand.

#include <filesystem>
#include <string>
#include <variant>

namespace quillmere::app {

enum class InstanceLock { HeldHere, HeldElsewhere };

struct InstanceLockError {
    std::string message;
};

// Creates the folder (and missing ancestors), opens or creates the lock file
// without truncating it and locks it without waiting. The file's content is
// never read or written.
std::variant<InstanceLock, InstanceLockError> acquire_single_instance(std::filesystem::path const& folder);

inline constexpr char const* kInstanceLockName = "desktop-instance.lock";

}
