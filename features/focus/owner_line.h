#pragma once
// The owner line ("Direct line" on screen): the seven requests the page
// makes of one orvik's /api/v1/owner-line/ routes. Tell and operation status
// answer an OwnerLineAnswer whatever the daemon did; the others answer the
// daemon's JSON or a failure text. No request body carries the orvik id:
// the socket already belongs to the orvik.

#include "common/json.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::focus {

// One attachment of a tell: a local path passed to the daemon unchanged.
struct OwnerLineFileAttachment {
    std::string path;
};

// Reads the tell's `files` argument: each element an object with a text
// `path` (other keys ignored) or an array holding exactly one text.
std::expected<std::vector<OwnerLineFileAttachment>, std::string> owner_line_attachments(common::Json const& files);

// {kind, body, files, client_operation_id?}: kind as given ("agenda" when
// absent), the operation id trimmed and sent only when not empty.
common::Json owner_line_tell_body(std::string const& body, std::optional<std::string> const& kind,
                                  std::vector<OwnerLineFileAttachment> const& files,
                                  std::optional<std::string> const& operation_id);

// A page limit for since and pending: 50 when absent, at most 200, 0 is 1.
std::uint64_t owner_line_limit(std::optional<std::uint64_t> limit);

std::expected<common::Json, std::string> owner_line_tell_blocking(std::string const& orvik_id, std::string const& body,
                                                                  std::optional<std::string> const& kind,
                                                                  std::vector<OwnerLineFileAttachment> const& files,
                                                                  std::optional<std::string> const& operation_id);
std::expected<common::Json, std::string> owner_line_since_blocking(std::string const& orvik_id,
                                                                   std::optional<std::int64_t> last_check_at,
                                                                   std::optional<std::uint64_t> limit);
std::expected<common::Json, std::string> owner_line_pending_blocking(std::string const& orvik_id,
                                                                     std::optional<std::uint64_t> limit);
std::expected<common::Json, std::string> owner_line_cancel_blocking(std::string const& orvik_id,
                                                                    std::string const& note_id);
std::expected<common::Json, std::string> owner_line_confirm_blocking(std::string const& orvik_id,
                                                                     std::string const& pending_id,
                                                                     std::string const& choice);
std::expected<common::Json, std::string> owner_line_operation_status_blocking(std::string const& orvik_id,
                                                                              std::string const& operation_id);

}
