#pragma once
// The desktop mutation lease: the one record saying that a controlled removal
// is under way and no other device change may start. It lives in the
// account's private runtime root beside the update-lock file whose advisory
// lock every device change holds shared and every lease change exclusive.

#include "gateway/lock_context.h"
#include "gateway/private_files.h"
#include "common/json.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::gateway {

inline constexpr std::string_view kLeaseFileName = "active-mutation-lease.json";
inline constexpr std::string_view kUpdateLockFileName = ".active-mutation-lease.update-lock";
inline constexpr std::string_view kUpdateLockContent = "mutation-lease-update-lock-v1";
inline constexpr std::string_view kRuntimeRootName = ".quillmere-desktop-runtime";
inline constexpr std::string_view kRemovalBundlePrefix = "quillmere-desktop-removal-";

// The one sentence for every failure of the lease machinery.
std::string mutation_admission_uncertain();

enum class MutationLeaseStage {
    LeaseAcquired,
    ReportCreated,
    MonitorSpawnIntent,
    MonitorSpawned,
    IdentityPublished,
    CancelRequested,
};
std::string_view stage_name(MutationLeaseStage stage);
std::optional<MutationLeaseStage> stage_from_name(std::string_view name);

enum class MutationExecutorKind { DetachedErase };

struct MutationLeaseBinding {
    std::uint8_t schema { 1 };
    std::string generation;
    std::string owner_token;
    std::string operation;
    std::string mode;
    std::string plan_digest;
    std::filesystem::path report_path;
    std::uint64_t created_at_unix_ms { 0 };
    std::uint32_t desktop_pid { 0 };
    std::string desktop_start_identity;
    MutationExecutorKind executor_kind { MutationExecutorKind::DetachedErase };
    MutationLeaseStage stage { MutationLeaseStage::LeaseAcquired };

    bool operator==(MutationLeaseBinding const&) const = default;
};

// Compact JSON with the keys in declared order; fails on a report path that
// is not valid UTF-8.
std::expected<std::string, std::string> lease_to_json_text(MutationLeaseBinding const& binding);
// Exactly the twelve keys, once each, of their types; only white space after.
std::expected<MutationLeaseBinding, std::string> lease_from_json_text(std::string_view text);

// Same removal: every field but stage and executor kind.
bool mutation_lease_binding_matches(MutationLeaseBinding const& a, MutationLeaseBinding const& b);

// The runtime root in canonical form, created 0700 when missing; an existing
// root that is not private is refused, never repaired.
std::expected<std::filesystem::path, std::string> canonical_mutation_runtime_root();

LeaseResult validate_binding_for_root(std::filesystem::path const& root, MutationLeaseBinding const& binding);

// The open lock file and its identity, not locked; created on first use.
std::expected<PinnedFile, std::string> open_update_lock_file(std::filesystem::path const& root);

// The lock file held exclusively; unlocked and closed when dropped. While it
// lives, the owning thread is marked as holding the lock exclusively.
class UpdateLock {
public:
    UpdateLock(UpdateLock&&) noexcept = default;
    UpdateLock& operator=(UpdateLock&&) noexcept = default;
    ~UpdateLock();
    PrivateFileIdentity const& identity() const { return m_file.identity; }

private:
    friend std::expected<UpdateLock, std::string> lock_exclusively(std::filesystem::path const&, bool);
    explicit UpdateLock(PinnedFile file);
    PinnedFile m_file;
    std::unique_ptr<ThreadLockScope> m_scope;
};

// Waits for the exclusive lock.
std::expected<UpdateLock, std::string> acquire_update_lock(std::filesystem::path const& root);
inline constexpr char const* kUpdateLockBusy =
    "Another device change is still in progress. Finish it, then try removing Quillmere again.";
// Takes the exclusive lock only when nobody holds the lock at all; used when
// a removal records a new lease, which must refuse while any device change
// runs (kUpdateLockBusy).
std::expected<UpdateLock, std::string> try_acquire_update_lock(std::filesystem::path const& root);

struct ReadBinding {
    MutationLeaseBinding binding;
    PrivateFileIdentity identity;
    UniqueFd file;
};
std::expected<ReadBinding, std::string> read_binding(std::filesystem::path const& root);

// Writes a new lease at `path`, which must not exist. The record goes to a
// private temporary file first and is moved into place without replacing, so
// a crash mid-write never leaves a partial lease behind.
std::expected<UniqueFd, std::string> write_new_binding(std::filesystem::path const& path,
                                                       MutationLeaseBinding const& binding);

// No lease (nullopt) or the active lease.
std::expected<std::optional<MutationLeaseBinding>, std::string>
inspect_active_mutation_lease(std::filesystem::path const& root);

std::expected<MutationLeaseBinding, std::string>
advance_active_mutation_lease(std::filesystem::path const& root, MutationLeaseBinding const& expected);

LeaseResult release_active_mutation_lease(std::filesystem::path const& root, MutationLeaseBinding const& expected);

}
