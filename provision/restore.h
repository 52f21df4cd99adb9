#pragma once
// Putting a deleted managed daemon back from the application's own copy,
// only when this computer was set up by the application and nothing shows
// that the product was removed on purpose.

#include "provision/contract.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::provision {

struct RuntimeRestoreOutcome {
    enum class Kind { AlreadyPresent, Restored, Declined, Failed };
    Kind kind { Kind::AlreadyPresent };
    std::string text; // the decline code or the failure message

    static RuntimeRestoreOutcome declined(std::string code) { return { Kind::Declined, std::move(code) }; }
    static RuntimeRestoreOutcome failed(std::string message) { return { Kind::Failed, std::move(message) }; }
};

std::mutex& restore_lock();
// Set under restore_lock() when the owner confirms a removal; never cleared.
std::atomic<bool>& removal_requested_this_run();

std::optional<RuntimeRestoreOutcome> not_absent(std::filesystem::path const& path);
std::optional<std::string> removed_on_purpose(std::filesystem::path const& managed);
RuntimeRestoreOutcome restore_missing_runtime_at(std::filesystem::path const& bundled, std::filesystem::path const& managed);
std::vector<std::filesystem::path> product_owned_daemon_paths(std::filesystem::path const& path);

struct RestoreSetup {
    std::filesystem::path managed;
    std::optional<std::filesystem::path> bundled;
    std::optional<LockLayout> fences; // nullopt: the contract's fences for this account
};
RestoreSetup default_restore_setup();

// The whole sequence under the restore lock, the mutation admission, the
// install/uninstall exclusion and a try of the provisioning lock.
RuntimeRestoreOutcome restore_managed_runtime(RestoreSetup const& setup);
RuntimeRestoreOutcome restore_managed_runtime();

}
