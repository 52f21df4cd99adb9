#pragma once
// The stand-in's public invite links, kept in "reception-links.json" of the
// serving orvik's data folder ({"links": [...]}; a test may edit it):
// pairing_invite_qr ({max_uses, ttl_hours, include_qr_svg}) mints a link with
// the nine fields a daemon reports; pairing_check lists the links minted and
// not revoked under active_links (expired ones, by their expires_at or
// state "expired", under expired_links), revoked ones under revoked_links,
// with the waiting connection requests of "pairing.json" as
// incoming_requests; pairing_revoke ({link_id}) answers "revoked", or
// "revoked_partial" with a hint while the file's "revoke_answer" says so.
// POST /api/v1/pairing/code-create answers a fresh pairing code, or the
// object of "pairing-code.json" when a test put one there.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

// `incoming` is the waiting requests the check reports beside the links.
std::optional<common::Json> reception_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                           common::Json const& arguments, common::Json const& incoming);

// The code-create answer, or nullopt when the route is not this one.
std::optional<common::Json> reception_route(std::filesystem::path const& data_dir, std::string_view method,
                                            std::string_view path);

}
