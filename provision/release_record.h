#pragma once
// The maker's official release record: fetched afresh over HTTPS for every
// question, trusted only when its Ed25519 signature, made over its own text
// with the signature member cut out, checks out against the release key.

#include "common/json.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::provision {

using common::Json;

struct FetchLimits {
    std::chrono::milliseconds response { std::chrono::seconds(5) }; // until the response head is in
    std::chrono::milliseconds body { std::chrono::seconds(5) }; // then again for the body
};

// The largest record body accepted. The time limit alone would let a fast
// answer grow the body in memory without end (5 s of a local link is
// gigabytes); the signed record is a few kilobytes, so a megabyte turns away
// only an answer that is not the record, as the fetch failure it then is.
inline constexpr std::size_t kMaxReleaseRecordBytes = 1024 * 1024;

// GET `address` with Accept: application/json; the body as text, or one of
// "prepare release record request: ...", "read official release record: ...",
// "official release record returned HTTP <code> <reason>",
// "read official release record body: ...".
std::expected<std::string, std::string> fetch_public_manifest(std::string const& address, FetchLimits limits = {});

// The text that the record's signature covers: `text` with the first
// "signature" member and one adjoining comma cut out, bytes otherwise untouched.
std::string signed_manifest_message(std::string_view text);

// "verified", "unverified" or "absent", against `public_key_hex` (88 hex
// digits of DER SubjectPublicKeyInfo or the bare 64).
std::string classify_manifest_signature(std::string_view text, std::string_view public_key_hex);
// The same against the configured release key.
std::string classify_manifest_signature(std::string_view text);

struct OfficialBundledAgentd {
    std::string version;
    std::string sha256; // lower-case, 64 hex digits
    std::optional<std::string> git_sha; // lower-case, 7 to 40 hex digits

    bool operator==(OfficialBundledAgentd const&) const = default;
};

struct OfficialRows {
    enum class Kind { Unreachable, Untrusted, Rows };
    Kind kind { Kind::Untrusted };
    std::string error; // the fetch's text when unreachable
    std::optional<std::string> desktop_version;
    std::vector<OfficialBundledAgentd> entries;
};

// The desktop version and the official daemon entries of this build's
// platform, from a record already parsed and verified.
OfficialRows bundled_agentd_rows_from_record(Json const& record);
// Fetch, classify, extract: the record at the configured origin.
OfficialRows official_bundled_agentd_rows(FetchLimits limits = {});

}
