#pragma once
// The stand-in's connection requests, invites, teammate introductions,
// message search and offline holding setting, each kept in a small file of
// the serving orvik's data folder so a test can seed it and read it back.
//
// "pairing.json" (every key optional):
//   { "incoming_requests": [...], "outgoing_requests": [...],
//     "recent_outgoing_requests": [...], "recent_incoming_requests": [...],
//     "confirming_pairings": [...], "completed_pairings": [...] }
// Tools: pairing_request_list (the four lists), pairing_request_decline and
// pairing_request_get ({request_id}), contact_get ({contact_id}, from the
// contact book "contacts.json", where an approval adds the new contact as
// "paired"). Routes:
// POST /api/v1/pairing/owner-approve ({request_id}; answers
// {"data":{"approved":true}}), POST /api/v1/pairing/accept ({input}: an
// invite "quillmere://invite/<code>" or a pairing code of letters, digits
// and hyphens adds an outgoing request, anything else is rejected), GET
// /api/v1/pairing/check. The first decision on a request is kept; a later
// one changes nothing and answers "not_waiting". A stand-in-only POST
// /api/v1/standin/pairing/incoming ({name, request_id?}) makes a peer ask to
// connect.
//
// "messages.json" ({"messages": [...]}, or the list alone), the contact
// conversations: the tool message_search ({query, limit}) answers the
// messages whose body (else text) holds the query, ignoring ASCII case,
// newest first. "offline-storage.json": the offline_storage tool's payload,
// {"status":"ok","enabled":true} when absent.
//
// "introductions.json": the introductions this orvik offered and the
// teammates it is connected to. POST /api/v1/introduction/options, /open,
// /accept and /complete work between two stand-ins: the invite and the
// response are opaque texts naming the two orviks.
//
// "events.jsonl": one {event, id, data} per line; GET /api/v1/events streams
// every line appended after the stream opened as "event:", "id:" and
// "data:" lines. Requests arriving and decisions taken append
// "friend_request" and "pairing_decision" with the request id as id.

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

// The payload of one of these tools, or nullopt when the tool is not one.
std::optional<common::Json> pairing_tool(std::filesystem::path const& data_dir, std::string const& tool,
                                         common::Json const& arguments);

// True when the route is one of these and its answer was written.
bool pairing_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik, std::string_view method,
                   std::string_view path, std::string const& body);

// The event stream of the data folder's events.jsonl, until the peer hangs up.
void stream_data_events(int fd, std::filesystem::path const& data_dir);

// Appends one {event, id, data} line to the data folder's events.jsonl.
void append_data_event(std::filesystem::path const& data_dir, std::string const& event, std::string const& id,
                       common::Json const& data);

}
