#pragma once
// Test fixtures of the mutation lease: a valid lease record for a runtime
// root, and writing it the way a removal records a new lease. Test code only.

#include "gateway/mutation_lease.h"
#include "platform/proc.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace quillmere::gateway::testing {

inline MutationLeaseBinding valid_lease(std::filesystem::path const& root,
                                        MutationLeaseStage stage = MutationLeaseStage::LeaseAcquired)
{
    MutationLeaseBinding lease;
    lease.schema = 1;
    lease.generation = "0123456789abcdef0123456789abcdef";
    lease.owner_token = "fedcba9876543210fedcba9876543210";
    lease.operation = "desktop_uninstall";
    lease.mode = "remove";
    lease.plan_digest = std::string(64, 'a');
    lease.report_path = root / ("quillmere-desktop-removal-" + lease.generation) / "result.json";
    lease.created_at_unix_ms = 1'700'000'000'000;
    lease.desktop_pid = static_cast<std::uint32_t>(::getpid());
    lease.desktop_start_identity = platform::process_start_identity(::getpid()).value_or("linux:1:ff");
    lease.stage = stage;
    return lease;
}

// The order a removal uses: exclusive lock, then the write. A device change
// the test just answered may still hold its shared admission on a worker
// thread for a moment, so the lock is tried again for a few seconds before
// the failure is reported (never an endless wait).
inline LeaseResult record_lease(std::filesystem::path const& root, MutationLeaseBinding const& lease)
{
    auto lock = try_acquire_update_lock(root);
    for (int tries = 0; !lock && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock = try_acquire_update_lock(root);
    }
    if (!lock)
        return std::unexpected(lock.error());
    auto written = write_new_binding(root / kLeaseFileName, lease);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

// A removal in progress, as device changes meet it: a lease whose monitor
// was started, with its bundle's request in place.
inline LeaseResult hold_removal_lease()
{
    auto root = canonical_mutation_runtime_root();
    if (!root)
        return std::unexpected(root.error());
    auto lease = valid_lease(*root, MutationLeaseStage::MonitorSpawned);
    if (auto recorded = record_lease(*root, lease); !recorded)
        return recorded;
    std::filesystem::create_directory(lease.report_path.parent_path());
    std::ofstream(lease.report_path.parent_path() / "request.v3.json", std::ios::binary) << "{}";
    return {};
}

// The failure text of an expected, or "<succeeded>".
template<typename T>
std::string failure_of(std::expected<T, std::string> const& result)
{
    return result ? std::string("<succeeded>") : result.error();
}

inline void write_text(std::filesystem::path const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}
