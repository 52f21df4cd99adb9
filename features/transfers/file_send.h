#pragma once
// Sending a file from a conversation: the daemon's estimate of one send and
// the durable send operations it keeps under the page's operation id (keep
// for later, status, resume, cancel). The desktop prices, routes and decides
// nothing here: it names the file and the target, checks that each answer
// is about what was asked, and hands the page a reduced copy of it.
//
// Every call answers one of three things: the reduced answer, the refusal
// object {"error":{"code":...}} of a daemon that turned the request down
// (a success the page tells apart by `error.code`), or an owner-facing
// failure text.

#include "common/json.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::transfers {

using common::Json;

inline constexpr std::chrono::milliseconds kFileSendRequestLimit { 30000 };

inline constexpr char kFileQuoteRoute[] = "/api/v1/local-resource/file-quote";
inline constexpr char kFileSendUnconfirmed[] = "The file result could not be confirmed. Check the saved operation.";
inline constexpr char kFileResponseUnreadable[] = "The file response was not readable. Check the card again.";

// The file and the target as the page named them. An entry counts only when
// it is given and not blank; a path and an id then go on exactly as given,
// a reference trimmed.
struct FileSendChoice {
    std::optional<std::string> file_path;
    std::optional<std::string> resource_ref;
    std::optional<std::string> transfer_id;
    std::optional<std::string> contact_id;
    std::optional<std::string> group_id;
};

// {file_path | resource_ref, contact_id | group_id}: exactly one file and
// one target. The daemon is asked only to turn a transfer id into its
// file's reference, and that before the target is checked.
std::expected<Json, std::string> file_cost_selection_for_record(daemon_link::RegistryRecord const& record,
                                                                FileSendChoice const& choice);

// One POST of `body` on a local-resource route of the record's daemon: the
// parsed 2xx answer, the refusal object for a 400 or 409 with a code of
// lower-case letters and "_" (at most 80), else kFileSendUnconfirmed. The
// daemon's own words never come back.
std::expected<Json, std::string> file_cost_request(daemon_link::RegistryRecord const& record, std::string_view path,
                                                   Json const& body);

// The estimate reduced to its thirteen keys, accepted only when the daemon
// says the route is undetermined and the turn estimate and affordability
// unknown; its figures go on unchanged.
std::expected<Json, std::string> safe_file_quote(Json const& answer);

// The blocking work of desktop_file_send_quote.
std::expected<Json, std::string> desktop_file_send_quote(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         FileSendChoice const& choice);

// One call on a send operation: `action` is "defer", "status", "resume" or
// "cancel"; `body` carries `operation_id`. The answer is checked to be about
// that operation, reduced, and given the operation's allowance view under
// `send_quota` (left out when that read got no usable answer).
std::expected<Json, std::string> file_intent_call_for_record(daemon_link::RegistryRecord const& record,
                                                             std::string_view action, Json const& body);

// The blocking work of desktop_file_send_defer.
std::expected<Json, std::string> desktop_file_send_defer(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                         std::string const& operation_id, FileSendChoice const& choice);

// The blocking work of desktop_file_send_status, _resume and _cancel: the
// ids go to the daemon exactly as given.
std::expected<Json, std::string> desktop_file_send_status(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                          std::string const& operation_id, std::string const& target_kind);
std::expected<Json, std::string> desktop_file_send_resume(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                          std::string const& operation_id, std::string const& target_kind);
std::expected<Json, std::string> desktop_file_send_cancel(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                                          std::string const& operation_id, std::string const& target_kind);

}
