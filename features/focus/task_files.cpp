/*
 * Lists a task's files and resolves one of them for an action, both by asking the daemon. The two
 * calls share one path: find the orvik's record, trim and check the arguments, POST a JSON body
 * under kTaskFileLimit, then test the answer's shape before reading it. Listed rows go through
 * owner_task_file_row_json, which drops what the page is not told; a resolve returns a resolution
 * instead of page JSON. Failures come back as texts, and nothing is kept between calls.
 */
#include "features/focus/task_files.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <array>

namespace quillmere::features::focus {

namespace {

using common::Json;

constexpr char kFilesRoute[] = "/api/v1/owner-line/task-files";
constexpr char kResolveRoute[] = "/api/v1/owner-line/task-file/resolve";
constexpr std::array<char const*, 9> kRowKeys
    = { "ref_id", "task_id", "role", "file_name", "size_bytes", "status", "message", "actions", "added_by" };

// A missing text and one of white space alone both become "", so the caller has a single case to
// test.
std::string trimmed(std::optional<std::string> const& text)
{
    return text ? std::string(daemon_link::trim_unicode(*text)) : std::string();
}

}

Json owner_task_file_row_json(Json const& row)
{
    Json out = Json::object();
    for (auto const* key : kRowKeys) {
        // A row that is no object still yields all nine keys, each null, so the rows of a list
        // keep one shape.
        auto found = row.is_object() ? row.find(key) : row.end();
        out[key] = row.is_object() && found != row.end() ? *found : Json(nullptr);
    }
    return out;
}

std::expected<std::string, std::string> owner_task_file_action_word(std::string_view action)
{
    // The match is exact after trimming: " open " passes as "open", while "Open" is refused.
    std::string word(daemon_link::trim_unicode(action));
    if (word != "open" && word != "reveal" && word != "save_a_copy")
        return std::unexpected(std::string(kChooseTaskFileAction));
    return word;
}

std::expected<Json, std::string> desktop_owner_task_files(std::string const& orvik_id,
                                                          std::optional<std::string> const& task_id,
                                                          std::optional<std::string> const& ref_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto task = trimmed(task_id);
    auto ref = trimmed(ref_id);
    // Equal emptiness means both or neither. Task "t1" with reference "  " goes on, since the
    // blank one trims to ""; "t1" with "r1" is refused, as are two blanks.
    if (task.empty() == ref.empty())
        return std::unexpected(std::string(kChooseTaskOrFile));
    Json body = Json::object();
    if (!task.empty())
        body["task_id"] = task;
    else
        body["ref_id"] = ref;
    auto answer = daemon_link::request_json_with_daemon_message(*record, "POST", kFilesRoute, common::dump_json(body),
                                                                kTaskFileLimit);
    if (!answer)
        return std::unexpected(answer.error());
    auto files = answer->is_object() ? answer->find("files") : answer->end();
    if (!answer->is_object() || files == answer->end() || !files->is_array())
        return std::unexpected(std::string("The file list was not readable. Try again."));
    Json rows = Json::array();
    for (auto const& row : *files)
        rows.push_back(owner_task_file_row_json(row));
    // Taken before the rows are moved into `out`, since the moved-from array can no longer be
    // relied on for its size.
    auto count = rows.size();
    Json out = Json::object();
    out["files"] = std::move(rows);
    out["count"] = count;
    return out;
}

std::expected<transfers::LocalResourceResolution, std::string> resolve_owner_task_file(std::string const& orvik_id,
                                                                                       std::string_view ref_id,
                                                                                       std::string_view task_id,
                                                                                       std::string const& action)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    auto ref = transfers::local_resource_ref_arg(ref_id);
    if (!ref)
        return std::unexpected(ref.error());
    std::string task(daemon_link::trim_unicode(task_id));
    if (task.empty())
        return std::unexpected(std::string("Choose one exact task to act on."));
    Json body = Json::object();
    body["ref_id"] = *ref;
    body["task_id"] = task;
    // Sent as given: the word is not checked here, so it should already have passed
    // owner_task_file_action_word.
    body["action"] = action;
    auto answer = daemon_link::request_json_with_daemon_message(*record, "POST", kResolveRoute, common::dump_json(body),
                                                                kTaskFileLimit);
    if (!answer)
        return std::unexpected(answer.error());
    auto data = answer->is_object() ? answer->find("data") : answer->end();
    if (!answer->is_object() || data == answer->end() || !data->is_object())
        return std::unexpected(std::string("The file response was not readable. Check the card again."));
    // The file is only ever read into a copy: a path whose file is gone is
    // said by the open or the save that reads it.
    auto resolution = transfers::local_resource_resolution(*data, transfers::ResolvedPathRule::AbsolutePath);
    if (!resolution)
        return std::unexpected(std::string("The file response was not readable. Open the task again."));
    return std::move(*resolution);
}

}
