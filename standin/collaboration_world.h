#pragma once
// The collaboration world as the stand-in's routes read and write it: the
// world file every stand-in of one test shares, the daemon's way of wording
// an answer or a refusal, the chats an orvik may ask about, and the topics
// with their members, threads and status.

#include "common/json.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmere::standin::collaboration {

using common::Json;

// The world file, read whole and written whole under the collaboration lock.
Json read_world();
void write_world(Json const& world);
Json const& at(Json const& object, char const* key);

// A refusal as the daemon words one: an HTTP status and its error object.
struct Refusal {
    int status;
    std::string code;
    std::string message;
    std::string reason {};
};

struct Reply {
    int status { 200 };
    Json body;
};

Reply refused(Refusal const& r);
Reply answered(Json data);
Refusal invalid(std::string message);

struct Chat {
    std::string kind; // "contact" or "group"
    std::string id; // contact id (this orvik's view) or group id
};

std::optional<Chat> read_origin(Json const& origin);
Json origin_json(Chat const& chat);
Json const* group_of(Json const& world, std::string const& group);
bool group_has_orvik(Json const& group, std::string const& orvik);
Json group_fence(Json const& group);
Json selectable_members(Json const& group, std::string const& orvik);
std::optional<Refusal> chat_refusal(Json const& world, std::string const& orvik, Chat const& chat);

// Topics: one collaboration each, with its members as each orvik sees them.
Json* find_topic(Json& world, std::string const& task_id);
Json* member_for(Json& topic, std::string const& orvik);
Json const* member_for(Json const& topic, std::string const& orvik);
Chat chat_of(Json const& topic, std::string const& orvik);
bool same_chat(Chat const& a, Chat const& b);
bool terminal(std::string const& state);
bool arrived(Json const& world, Json const& member);
bool sees(Json const& world, Json const& topic, std::string const& orvik);
std::string coordinator_of(Json const& topic);
Json context_for(Json const& topic, std::string const& orvik);
Json participants_of(Json const& topic);
Json topic_row(Json const& topic, std::string const& orvik);
Json invite_for(Json const& topic, std::string const& orvik);
bool pending_invite(Json const& world, Json const& topic, std::string const& orvik);
std::string next_id(Json& world, char const* prefix);
void add_entry(Json& world, Json& topic, std::string const& author_ref, std::string kind, std::string text,
               bool by_owner = false);
// A new collaboration started by `orvik` in `chat` with the picked member refs.
Json& start_topic(Json& world, std::string const& orvik, Chat const& chat, std::string title,
                  std::optional<std::string> name, std::vector<std::string> const& picked);
bool is_hash(Json const& value);

// A topic's thread, in pages of chunks, and its status as one orvik sees it.
Json thread_items(Json const& world, Json const& topic, std::string const& local_ref);
Json status_for(Json const& world, Json const& topic, std::string const& orvik);

}
