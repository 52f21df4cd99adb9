#pragma once
// How an AI program attaches to an orvik: its one-use connect codes, the
// standing seat rules of this computer and the press that opens a program
// already connected. The daemon decides all of it; these calls relay one
// request each to the orvik named by the page, found in the registry, and
// answer the daemon's object with the runtime_acquisition block added.
// Reads never start a resting orvik; the owner's presses may.

#include "common/json.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <string>

namespace quillmere::features::sessions {

using Answer = std::expected<common::Json, gateway::RuntimeSurfaceError>;

// The sentence for a connect code id that cannot be put on the wire.
inline constexpr char kUnreadableConnectCodeId[]
    = "Quillmere could not read this connect code's status. Make a new code and try again.";

// The id trimmed of white space when it is 1 to 64 ASCII letters, digits,
// '-' or '_' (nothing in it then needs escaping in a query), else nothing.
std::optional<std::string> checked_connect_code_id(std::string_view id);

Answer connect_code_create(std::string const& orvik_id);
Answer connect_code_status(std::string const& orvik_id, std::string const& connect_code_id);
// Sends the id exactly as received: the daemon judges it.
Answer connect_code_revoke(std::string const& orvik_id, std::string const& connect_code_id);
Answer connect_code_revoke_unused(std::string const& orvik_id, std::string const& connect_code_id);

Answer seat_rules_list(std::string const& orvik_id);
// `app` travels as received; `route` is "allow", "switch" or "remove".
Answer seat_rule_edit(std::string const& orvik_id, std::string const& route, common::Json body);

Answer launch_apps_list(std::string const& orvik_id);
// The daemon's answer, with a terminal it handed back opened through
// `opener` (see terminal_launch.h) and `desktop_terminal` telling how.
Answer launch_app(std::string const& orvik_id, std::string const& app, std::string const& opener);

}
