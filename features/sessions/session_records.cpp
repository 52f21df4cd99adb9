/*
 * Turns each session request into one JSON call to the daemon of the orvik it names. The public
 * functions only build a body and choose a route, a time limit and an error style; `send` does the
 * registry lookup, the encoding and the call. Failures come back as the error side of the result,
 * and a failed lookup ends the call before anything is sent. Deleting one session takes two steps:
 * `archive_delete_scope` turns the chosen word into a scope, and `session_archive_delete` sends
 * it.
 */
#include "features/sessions/session_records.h"
#include "common/query.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <chrono>

namespace quillmere::features::sessions {

namespace {

using common::Json;
using namespace std::chrono_literals;

// The recording routes report a refusal by its status alone, so the page
// can read 4xx (refused) apart from 5xx (unknown outcome).
enum class DaemonText { StatusOnly, DaemonMessage };

// The one path to the daemon for this group of calls. `limit` is handed to the transport as given,
// and `words` selects which transport function runs and so what a failure says.
TextAnswer send(std::string const& orvik_id, std::string_view method, std::string const& route,
                std::optional<Json> const& body, std::chrono::milliseconds limit, DaemonText words)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    std::optional<std::string> text;
    if (body)
        text = common::dump_json(*body);
    // The view points into `text`, so `text` has to outlive the request. Without a body both stay
    // empty, which the transport sees as no body rather than as an empty string.
    std::optional<std::string_view> view;
    if (text)
        view = *text;
    if (words == DaemonText::StatusOnly)
        return daemon_link::request_json(*record, method, route, view, limit);
    return daemon_link::request_json_with_daemon_message(*record, method, route, view, limit);
}

// Writes an absent value as JSON null, so a key stays in the body: a missing `limit` becomes
// `"limit": null`, while a limit of 0 stays 0.
template<typename T>
Json or_null(std::optional<T> const& value)
{
    return value ? Json(*value) : Json(nullptr);
}

// The three fields that name a session, shared by the archive calls so that create, list, read and
// delete address it the same way.
Json session_body(SessionKey const& session)
{
    Json body = Json::object();
    body["orvik_id"] = session.orvik_id;
    body["session_id"] = session.session_id;
    body["host_kind"] = session.host_kind;
    return body;
}

}

std::string session_context_status_route(std::string_view orvik_id)
{
    return "/api/v1/session-context/status?orvik_id=" + common::percent_encode(orvik_id);
}

// The only GET here; the orvik id travels in the route because there is no body.
TextAnswer session_context_status(std::string const& orvik_id)
{
    return send(orvik_id, "GET", session_context_status_route(orvik_id), std::nullopt, 4s, DaemonText::StatusOnly);
}

TextAnswer session_context_switch(std::string const& orvik_id, std::string const& kind, bool enabled)
{
    Json body = Json::object();
    body["orvik_id"] = orvik_id;
    body["kind"] = kind;
    body["enabled"] = enabled;
    return send(orvik_id, "POST", "/api/v1/session-context/switch", body, 4s, DaemonText::StatusOnly);
}

// Filters that are not set go out as null, so a request with only `kind` filled still sends the
// other four keys.
TextAnswer session_context_delete(std::string const& orvik_id, SessionContextDelete const& request)
{
    Json body = Json::object();
    body["orvik_id"] = orvik_id;
    body["kind"] = or_null(request.kind);
    body["session_id"] = or_null(request.session_id);
    body["host_kind"] = or_null(request.host_kind);
    body["since"] = or_null(request.since);
    body["until"] = or_null(request.until);
    return send(orvik_id, "POST", "/api/v1/session-context/delete", body, 10s, DaemonText::StatusOnly);
}

TextAnswer session_details_list(std::string const& orvik_id, std::optional<std::string> const& session_id,
                                std::optional<std::string> const& host_kind, std::optional<std::int64_t> limit)
{
    Json body = Json::object();
    body["orvik_id"] = orvik_id;
    body["session_id"] = or_null(session_id);
    body["host_kind"] = or_null(host_kind);
    body["limit"] = or_null(limit);
    return send(orvik_id, "POST", "/api/v1/session-details/list", body, 4s, DaemonText::DaemonMessage);
}

// `generation` is placed in the body without checking or conversion, so a number stays a number
// and a string stays a string.
TextAnswer session_release_exact(std::string const& orvik_id, std::string const& connection_ref, Json const& generation,
                                 std::optional<std::string> const& request_id)
{
    Json body = Json::object();
    body["orvik_id"] = orvik_id;
    body["connection_ref"] = connection_ref;
    body["generation"] = generation;
    body["request_id"] = or_null(request_id);
    return send(orvik_id, "POST", "/api/v1/session-release/exact", body, 8s, DaemonText::DaemonMessage);
}

// Has the longest limit of these calls, 60 seconds against 4 for listing the copies.
TextAnswer session_archive_create(SessionKey const& session, std::optional<std::string> const& acknowledged_source_sha256,
                                  std::optional<std::string> const& host_version)
{
    auto body = session_body(session);
    body["acknowledged_source_sha256"] = or_null(acknowledged_source_sha256);
    body["host_version"] = or_null(host_version);
    return send(session.orvik_id, "POST", "/api/v1/session-archive/create", body, 60s, DaemonText::DaemonMessage);
}

TextAnswer session_archive_list(SessionKey const& session)
{
    return send(session.orvik_id, "POST", "/api/v1/session-archive/list", session_body(session), 4s,
                DaemonText::DaemonMessage);
}

TextAnswer session_archive_read(SessionKey const& session, std::int64_t revision)
{
    auto body = session_body(session);
    body["revision"] = revision;
    return send(session.orvik_id, "POST", "/api/v1/session-archive/read", body, 30s, DaemonText::DaemonMessage);
}

// Matches the words exactly: "activity" gives the session-context route with copies kept, no scope
// at all gives the same result as "kept_copies", and "Activity" gives nothing. Callers must handle
// the empty result before deleting. The route and label point to string literals, so a scope can
// be copied and kept freely.
std::optional<ArchiveDeleteScope> archive_delete_scope(std::optional<std::string> const& scope)
{
    if (!scope || *scope == "kept_copies")
        return ArchiveDeleteScope { "/api/v1/session-archive/delete", "delete kept copies", false };
    if (*scope == "activity")
        return ArchiveDeleteScope { "/api/v1/session-context/delete", "delete session activity", true };
    if (*scope == "everything")
        return ArchiveDeleteScope { "/api/v1/session-history/forget", "delete session history", false };
    return std::nullopt;
}

TextAnswer session_archive_delete(SessionKey const& session, ArchiveDeleteScope const& scope)
{
    auto body = session_body(session);
    // The key is written only when true. The other two scopes send just the session fields, so
    // nothing in their body mentions copies.
    if (scope.keep_copies)
        body["keep_copies"] = true;
    return send(session.orvik_id, "POST", scope.route, body, 10s, DaemonText::DaemonMessage);
}

}
