#pragma once
// The removal worker is the daemon executable run in a removal mode. Before
// the application lets it loose, it proves that the daemon it found is the
// very file the installer recorded: named by the installation record, at the
// same absolute path, private to this user, byte for byte the recorded
// digest, and signed by Quillmere. It also makes the private copies a
// removal runs from.

#include "runtime/agentd_locator.h"
#include "uninstall_protocol/identity.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::removal {

struct TrustedWorkerSource {
    std::filesystem::path worker_path;
    std::filesystem::path manifest_path;
    std::string manifest_sha256;
    std::string worker_sha256;
    uninstall_protocol::ObjectIdentity worker_identity;
};

// The verified worker, or the owner's sentence. Reads; writes nothing.
std::expected<TrustedWorkerSource, std::string>
trusted_controlled_worker_source(runtime::agentd_locator::LocatedAgentd const& located);

std::expected<void, std::string> validate_installed_worker_file(std::filesystem::path const& path);
std::expected<void, std::string> validate_installed_manifest_file(std::filesystem::path const& path);

// A new owner-only copy of the verified worker at `destination` (inside the
// private removal bundle); the copy's identity.
std::expected<uninstall_protocol::ObjectIdentity, std::string>
copy_trusted_worker(TrustedWorkerSource const& source, std::filesystem::path const& destination);

}
