#pragma once
// The removal worker's signature: a trailer appended to the executable (the
// loader ignores bytes past what its headers name), so the copies, their
// recorded digests and identities all carry it. The trailer holds the
// signing identifier, the team identifier and an Ed25519 signature over the
// SHA-256 of every byte before the trailer followed by both identifiers:
//
//   body | identifier | team | signature (64) | identifier length (1) |
//   team length (1) | "QMWSIG01"
//
// The verifying key is fixed when the application is built, never read from
// the environment: the point of the check is that nothing around the
// application can choose which program removes it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::removal {

inline constexpr std::string_view kWorkerSigningIdentifier = "io.quillmere.agentd";
inline constexpr std::string_view kWorkerTeamIdentifier = "Q7M3RE2D8K";
inline constexpr std::string_view kSignatureMagic = "QMWSIG01";

// Nothing, or the owner's sentence.
std::expected<void, std::string> verify_controlled_worker_signature(std::filesystem::path const& path);

// Appends a trailer signed with `seed` (the 32-byte Ed25519 seed) to the
// file; a build step and tests use it.
std::expected<void, std::string> sign_worker_file(std::filesystem::path const& path, std::string_view seed,
                                                  std::string_view identifier = kWorkerSigningIdentifier,
                                                  std::string_view team = kWorkerTeamIdentifier);

}
