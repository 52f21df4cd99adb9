#pragma once
// The stand-in's routes for the projection: the owner-line duty question,
// the owner-device list, the device-sync projection post (each body is
// logged as a "device_sync_project" line), and a server-sent event stream
// scripted line by line.
//
// Script: a rule with "sse_lines": ["id: 7", "event: status", "data: {}", "",
// ": comment", ...] answers the event stream with those lines, each ended by
// a line feed, then holds the stream open until the peer hangs up, unless
// "close_after_events" is true.

#include "common/json.h"

#include <string>
#include <string_view>

namespace quillmere::standin {

// True when the rule was one of these actions and the answer was written.
bool projection_rule_action(int fd, common::Json const& rule);
// True when the route is one of these and its plain answer was written.
bool projection_default_route(int fd, std::string_view orvik, std::string_view method, std::string_view path,
                              std::string const& body);

}
