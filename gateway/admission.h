#pragma once
// The mutation admission: the gate every device change passes. It refuses
// with a sentence for the owner while a controlled removal holds the lease,
// or hands back a guard holding a shared lock on the lease's update-lock
// file until it is dropped, so a removal cannot record its lease meanwhile.

#include "gateway/mutation_lease.h"
#include "gateway/removal_services.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::gateway {

inline constexpr char const* kRemovalStillRunning =
    "Removal is still running. Wait for its saved report before starting another device change.";
inline constexpr char const* kRemovalBeingPrepared =
    "Removal is still being prepared. Wait for its saved report before starting another device change.";

class MutationAdmissionGuard {
public:
    MutationAdmissionGuard(MutationAdmissionGuard&&) noexcept = default;
    MutationAdmissionGuard& operator=(MutationAdmissionGuard&&) noexcept = default;
    ~MutationAdmissionGuard();
    PrivateFileIdentity const& identity() const { return m_file.identity; }

private:
    friend std::expected<MutationAdmissionGuard, std::string> acquire_native_mutation_admission();
    explicit MutationAdmissionGuard(PinnedFile file) : m_file(std::move(file)) {}
    PinnedFile m_file;
};

// Waits for the shared lock; refuses while a removal holds the lease.
std::expected<MutationAdmissionGuard, std::string> acquire_native_mutation_admission();

// Looks at an existing lease and the removal it names; clears a lease whose
// removal never got started. Takes no lock itself except the exclusive one
// of that clearing.
std::expected<void, std::string> ensure_mutation_admission_available_at_root(std::filesystem::path const& root);

// A lease whose removal folder holds neither a bundle request nor an older
// desktop's metadata: its writer still prepares it, or (the writer gone at
// an early stage) it is released as stale, or neither can be said.
enum class UnstartedRemovalLease { WriterAlive, Released, Undecided };
std::expected<UnstartedRemovalLease, std::string> settle_unstarted_removal_lease(std::filesystem::path const& root,
                                                                                 MutationLeaseBinding const& lease);

MutationLeaseBinding mutation_lease_binding_from_metadata(std::filesystem::path const& report_path,
                                                          DetachedUninstallMetadata const& metadata);

}
