#pragma once
// The install/uninstall exclusion: an exclusive advisory lock on a small
// fence file plus a durable generation counter in it, so installs, repairs
// and removals of one account never overlap, across programs. A shared fence
// in a root-owned folder wins; without one the account takes its own fence
// in the sticky shared temporary folder.

#include "provision/contract.h"
#include "platform/fs.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace quillmere::provision {

enum class InstallLockKind { Active = 0, Transitional = 1, Untrusted = 2, Corrupt = 3, Failed = 4 };

struct InstallLockError {
    std::string message;
    InstallLockKind kind { InstallLockKind::Active };
    static InstallLockError make(std::string message) { return { std::move(message), InstallLockKind::Active }; }
};

struct ParentPolicy {
    std::uint32_t owner_uid { 0 }, owner_gid { 0 };
    std::uint32_t mode { 0755 };
    bool create_parent { false };
    bool create_leaf { false };
};

class InstallUninstallExclusionGuard {
public:
    InstallUninstallExclusionGuard(std::filesystem::path path, std::uint64_t generation, platform::FileDescriptor file,
                                   bool created_leaf);
    InstallUninstallExclusionGuard(InstallUninstallExclusionGuard&&) noexcept = default;
    InstallUninstallExclusionGuard& operator=(InstallUninstallExclusionGuard&&) noexcept = default;
    ~InstallUninstallExclusionGuard();

    std::filesystem::path const& path() const { return m_path; }
    std::uint64_t generation() const { return m_generation; }
    bool created_leaf() const { return m_created_leaf; }
    int fd() const { return m_file.get(); }

private:
    std::filesystem::path m_path;
    std::uint64_t m_generation { 0 };
    platform::FileDescriptor m_file;
    bool m_created_leaf { false };
};

struct FenceMissing {};
using FenceOutcome = std::variant<InstallUninstallExclusionGuard, FenceMissing, InstallLockError>;

// Slot encoding, shared by every program that reads or writes fences.
inline constexpr std::size_t kFenceSlotSize = 24;
inline constexpr std::size_t kFenceFileSize = 48;
std::string encode_fence_slot(std::uint64_t generation);
std::optional<std::uint64_t> decode_fence_slot(std::string_view slot);

FenceOutcome acquire_install_uninstall_exclusion_with_parent(std::filesystem::path const& parent, std::string const& leaf,
                                                             std::uint32_t uid, std::uint32_t gid, ParentPolicy policy);
std::expected<bool, InstallLockError> account_lock_is_held(LockLayout const& layout, std::uint32_t uid);
std::expected<std::uint64_t, std::string> read_exclusion_generation_record(int fd);

// For the account `uid`/`gid`, with the contract's fences.
std::expected<InstallUninstallExclusionGuard, InstallLockError> acquire_install_uninstall_exclusion(std::uint32_t uid,
                                                                                                    std::uint32_t gid);
// The same with a given layout (tests use their own fence folders) and an
// explicit answer to "is this process root".
std::expected<InstallUninstallExclusionGuard, InstallLockError>
acquire_install_uninstall_exclusion_in(LockLayout const& layout, std::uint32_t uid, std::uint32_t gid, bool as_root);

}
