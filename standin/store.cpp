/*
 * Loads and saves JSON state files as whole objects and builds small shapes that answers share. A
 * change is a read, an edit of the returned copy and a write of the whole object; nothing here
 * takes a lock, so the caller must hold one across all three steps.
 */
#include "standin/store.h"

#include "common/files.h"

#include <chrono>

namespace quillmere::standin {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t now_seconds() { return now_ms() / 1000; }

Json read_object(std::filesystem::path const& path)
{
    if (auto text = common::read_file(path))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    return Json::object();
}

void write_object(std::filesystem::path const& path, Json const& value)
{
    (void)common::write_file_atomically(path, common::dump_json_pretty(value));
}

std::string text(Json const& object, char const* key) { return common::string_at(object, key).value_or(""); }

Json& list_in(Json& object, char const* key)
{
    // Indexing adds a missing key as null, which fails this test too, so absent and wrongly typed
    // members are replaced alike.
    if (!object[key].is_array())
        object[key] = Json::array();
    return object[key];
}

Json& object_in(Json& object, std::string const& key)
{
    if (!object[key].is_object())
        object[key] = Json::object();
    return object[key];
}

void send_error(int fd, int status, std::string const& code, std::string const& message)
{
    send_json_answer(fd, status, Json { { "error", Json { { "code", code }, { "message", message } } } });
}

Json refusal(char const* error, std::string hint) { return Json { { "error", error }, { "hint", std::move(hint) } }; }

}
