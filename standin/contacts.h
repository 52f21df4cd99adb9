#pragma once
// The stand-in's contacts. Each orvik's data folder may hold a seed file
// "contacts.json": { "contacts": [ <record>, ... ] }, records as the daemon's
// contact_list tool gives them. The stand-in keeps the owner's alias and
// note in the same records ("alias", "note"), so later lists and the
// conversation listing name the contact by the alias.
//
// Tools: contact_list; contact_set_note (echoes the stored note);
// contact_delete (first turn: "awaiting_user_confirmation" with
// pending_confirmation_id and action_preview_en), whose pending "confirm"
// answers {"status":"deleted","deleted":<id>} and drops the contact (an
// answer other than "yes" cancels).
// Routes: POST /api/v1/contact/set-alias (a tool-result envelope with
// status "saved" and the alias); POST /api/v1/local-delete (the per-id
// report under "data"); POST /api/v1/contact/continuation (the stored
// switch, {contact_id, enabled, generation}).

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmere::standin {

// The whole JSON-RPC answer when the call is one of the contact tools (or
// the confirm of a contact removal), else nothing.
std::optional<common::Json> contact_tool_answer(std::filesystem::path const& data_dir, common::Json const& rpc);

// True when the route is a contact route and its answer was written.
bool contact_route(int fd, std::filesystem::path const& data_dir, std::string_view method, std::string_view path,
                   std::string_view body);

// Gives contact conversation records (kind "contact", keyed by
// "conversation_id" or "contact_id") the owner's alias as display_name.
void apply_contact_aliases(std::filesystem::path const& data_dir, common::Json& conversations);

}
