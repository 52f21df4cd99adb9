/*
 * Sends the owner-line requests to one orvik's daemon, each as a POST with a JSON body, and blocks
 * the calling thread until the exchange ends. Each call looks up the orvik's registry record
 * afresh and keeps no state between calls. Tell and operation status go through answered_request,
 * which turns a refusal or a lost exchange into an ordinary value with an "outcome"; the others
 * hand such failures back as error text. A tell's files argument is first read by
 * owner_line_attachments, then written out again by owner_line_tell_body.
 */
#include "features/focus/owner_line.h"
#include "common/text.h"
#include "daemon_link/transport.h"
#include "features/focus/owner_route.h"

#include <algorithm>
#include <chrono>

namespace quillmere::features::focus {

namespace {

using common::Json;
using std::chrono::seconds;

// The reading routes are POSTs as well, with their arguments in the JSON body.
constexpr char kTellRoute[] = "/api/v1/owner-line/tell";
constexpr char kSinceRoute[] = "/api/v1/owner-line/since";
constexpr char kPendingRoute[] = "/api/v1/owner-line/pending";
constexpr char kCancelRoute[] = "/api/v1/owner-line/cancel";
constexpr char kConfirmRoute[] = "/api/v1/owner-line/confirm";
constexpr char kOperationStatusRoute[] = "/api/v1/owner-line/operation-status";

// An owner-line exchange answered as an OwnerLineAnswer naming the orvik.
std::expected<Json, std::string> answered_request(std::string const& orvik_id, char const* route, Json const& body,
                                                  std::chrono::milliseconds timeout)
{
    // A failed lookup is the one case that comes back as an error. After it a caller must read
    // "outcome", because a refusal or a lost exchange also arrives as a value.
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto answer = owner_line_answer(owner_line_request(*record, "POST", route, common::dump_json(body), timeout));
    // Set last, so it replaces an "orvik_id" the daemon may have put in its own answer.
    // owner_line_answer always returns an object, so the member can be added whatever the outcome.
    answer["orvik_id"] = orvik_id;
    return answer;
}

// Passes on the result of request_json as it is: no "outcome" and no "orvik_id" are added, unlike
// answered_request.
std::expected<Json, std::string> plain_request(std::string const& orvik_id, char const* route, Json const& body,
                                               std::chrono::milliseconds timeout)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    return daemon_link::request_json(*record, "POST", route, common::dump_json(body), timeout);
}

}

// All or nothing: the first bad element fails the whole list, and order and duplicates are kept.
// For example [["/a"], {"path": "/b"}] gives the two paths /a and /b, while ["/a"] fails because a
// bare text is neither form.
std::expected<std::vector<OwnerLineFileAttachment>, std::string> owner_line_attachments(Json const& files)
{
    std::vector<OwnerLineFileAttachment> out;
    // Null counts as no files, but any other value that is not an array fails, even an empty
    // object.
    if (files.is_null())
        return out;
    if (!files.is_array())
        return std::unexpected(std::string("invalid type: expected a sequence"));
    for (auto const& file : files) {
        if (file.is_array()) {
            // The size is tested first, so file[0] is read only when that element exists.
            if (file.size() != 1 || !file[0].is_string())
                return std::unexpected(std::string("invalid length: expected a tuple of one path"));
            out.push_back({ file[0].get<std::string>() });
        } else if (file.is_object()) {
            auto path = file.find("path");
            if (path == file.end())
                return std::unexpected(std::string("missing field `path`"));
            if (!path->is_string())
                return std::unexpected(std::string("invalid type: expected a string path"));
            out.push_back({ path->get<std::string>() });
        } else {
            return std::unexpected(std::string("invalid type: expected a file attachment"));
        }
    }
    return out;
}

Json owner_line_tell_body(std::string const& body, std::optional<std::string> const& kind,
                          std::vector<OwnerLineFileAttachment> const& files,
                          std::optional<std::string> const& operation_id)
{
    Json out = Json::object();
    // Only an absent kind becomes "agenda"; an empty text is sent as an empty text.
    out["kind"] = kind.value_or("agenda");
    out["body"] = body;
    // Set before the loop so that a tell without files still carries an empty array.
    out["files"] = Json::array();
    for (auto const& file : files)
        out["files"].push_back(Json { { "path", file.path } });
    // An id of spaces alone is treated like an absent one: " a1 " is sent as "a1", while "  "
    // leaves the member out.
    if (operation_id) {
        auto trimmed = common::trim(*operation_id);
        if (!trimmed.empty())
            out["client_operation_id"] = std::string(trimmed);
    }
    return out;
}

std::uint64_t owner_line_limit(std::optional<std::uint64_t> limit)
{
    // The type is named because the int literals would otherwise clash with the 64-bit value when
    // the template type is deduced.
    return std::clamp<std::uint64_t>(limit.value_or(50), 1, 200);
}

std::expected<Json, std::string> owner_line_tell_blocking(std::string const& orvik_id, std::string const& body,
                                                          std::optional<std::string> const& kind,
                                                          std::vector<OwnerLineFileAttachment> const& files,
                                                          std::optional<std::string> const& operation_id)
{
    // A daemon takes longer over a tell that must look at files.
    auto timeout = files.empty() ? seconds(2) : seconds(30);
    return answered_request(orvik_id, kTellRoute, owner_line_tell_body(body, kind, files, operation_id), timeout);
}

std::expected<Json, std::string> owner_line_since_blocking(std::string const& orvik_id,
                                                           std::optional<std::int64_t> last_check_at,
                                                           std::optional<std::uint64_t> limit)
{
    Json body = Json::object();
    // With no earlier check the request asks from time 0; a given value is sent unchanged.
    body["last_check_at"] = last_check_at.value_or(0);
    body["limit"] = owner_line_limit(limit);
    return plain_request(orvik_id, kSinceRoute, body, seconds(2));
}

std::expected<Json, std::string> owner_line_pending_blocking(std::string const& orvik_id,
                                                             std::optional<std::uint64_t> limit)
{
    return plain_request(orvik_id, kPendingRoute, Json { { "limit", owner_line_limit(limit) } }, seconds(2));
}

std::expected<Json, std::string> owner_line_cancel_blocking(std::string const& orvik_id, std::string const& note_id)
{
    // The lookup is repeated here because plain_request ends in request_json, and this route needs
    // the call that keeps the daemon's message.
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    // A refusal fails with the daemon's own sentence, which the owner reads.
    return daemon_link::request_json_with_daemon_message(*record, "POST", kCancelRoute,
                                                         common::dump_json(Json { { "note_id", note_id } }), seconds(6));
}

std::expected<Json, std::string> owner_line_confirm_blocking(std::string const& orvik_id,
                                                             std::string const& pending_id, std::string const& choice)
{
    return plain_request(orvik_id, kConfirmRoute, Json { { "pending_id", pending_id }, { "choice", choice } },
                         seconds(4));
}

// Asks about a tell by the id that tell sent as client_operation_id, which is useful when the tell
// itself ended as transport_lost. Here too a refusal is a value to be read through "outcome".
std::expected<Json, std::string> owner_line_operation_status_blocking(std::string const& orvik_id,
                                                                      std::string const& operation_id)
{
    return answered_request(orvik_id, kOperationStatusRoute, Json { { "client_operation_id", operation_id } },
                            seconds(4));
}

}
