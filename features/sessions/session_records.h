#pragma once
// What AI programs did while they worked as an orvik, as its daemon keeps
// it: the recording switches and their records, the session history with
// the live seats, the release of exactly one seat, and the kept copies of a
// session's words. Each call resolves the orvik in the registry and relays
// one request to its daemon; the daemon's JSON comes back unchanged and
// nothing is kept here between calls. None of them starts a resting orvik.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::sessions {

using TextAnswer = std::expected<common::Json, std::string>;

inline constexpr char kChooseWhatToDelete[] = "Choose what to delete.";

// The status route; the id is percent-encoded so no registry id can end or
// alter the request line.
std::string session_context_status_route(std::string_view orvik_id);

TextAnswer session_context_status(std::string const& orvik_id);
TextAnswer session_context_switch(std::string const& orvik_id, std::string const& kind, bool enabled);

// Absent optionals travel as null; every key is always written.
struct SessionContextDelete {
    std::optional<std::string> kind;
    std::optional<std::string> session_id;
    std::optional<std::string> host_kind;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
};
TextAnswer session_context_delete(std::string const& orvik_id, SessionContextDelete const& request);

TextAnswer session_details_list(std::string const& orvik_id, std::optional<std::string> const& session_id,
                                std::optional<std::string> const& host_kind, std::optional<std::int64_t> limit);
// `generation` is echoed by the daemon as it was sent: any JSON value.
TextAnswer session_release_exact(std::string const& orvik_id, std::string const& connection_ref,
                                 common::Json const& generation, std::optional<std::string> const& request_id);

// One session of one orvik, as the daemon names it.
struct SessionKey {
    std::string orvik_id;
    std::string session_id;
    std::string host_kind;
};

TextAnswer session_archive_create(SessionKey const& session, std::optional<std::string> const& acknowledged_source_sha256,
                                  std::optional<std::string> const& host_version);
TextAnswer session_archive_list(SessionKey const& session);
TextAnswer session_archive_read(SessionKey const& session, std::int64_t revision);

// What a delete of one session takes: its route, its worker label and
// whether the session's kept copies stay. Absent scope is "kept_copies";
// any other word than the three, in any other case, is none.
struct ArchiveDeleteScope {
    char const* route;
    char const* label;
    bool keep_copies;
};
std::optional<ArchiveDeleteScope> archive_delete_scope(std::optional<std::string> const& scope);
TextAnswer session_archive_delete(SessionKey const& session, ArchiveDeleteScope const& scope);

}
