#pragma once
// What every part of the stand-in keeps its state and shapes its answers
// with: the JSON files in an orvik's data folder or the control folder, the
// lock each store's changes take, and the answer forms its routes and tools
// share. Written once here so that each part holds only what is its own.

#include "standin/control.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillmere::standin {

// Wall-clock milliseconds since the epoch, as the daemon stamps its records.
std::int64_t now_ms();
std::int64_t now_seconds();

// The object a file holds; an empty object when it is missing, does not
// parse or holds something else.
Json read_object(std::filesystem::path const& path);
// Writes a value atomically, readable by a person poking at a test's folder.
void write_object(std::filesystem::path const& path, Json const& value);

// A string member, or "" when the object has none.
std::string text(Json const& object, char const* key);

// The array (object) under `key`, made empty first when the key holds
// anything else.
Json& list_in(Json& object, char const* key);
Json& object_in(Json& object, std::string const& key);

// A route's refusal: {"error": {"code": ..., "message": ...}} with the status.
void send_error(int fd, int status, std::string const& code, std::string const& message);

// A tool's refusal payload: {"error": ..., "hint": ...}.
Json refusal(char const* error, std::string hint);

// One state file and the control folder's lock its changes take. A store
// read where it does not exist yet is an empty object.
struct Store {
    char const* file;
    char const* lock;

    std::filesystem::path path(std::filesystem::path const& dir) const { return dir / file; }
    Json read(std::filesystem::path const& dir) const { return read_object(path(dir)); }
    void write(std::filesystem::path const& dir, Json const& value) const { write_object(path(dir), value); }
};

// The group rooms every stand-in daemon shares, in the control folder.
constexpr Store kGroupRooms { "groups.json", "groups.lock" };

// A data folder's event lines, appended (and the stream's offset read) under
// its lock so a reader never sees half a line.
constexpr Store kEvents { "events.jsonl", "events.lock" };

}
