/*
 * Turns a transfer id into an opaque file reference, and such a reference back into a path on
 * disk. No table of references is kept: resolving hashes the candidates again and compares, so a
 * reference works for as long as the file keeps its folder and name. A file that can't be found is
 * an ordinary answer with status 200 and a reason; 400 is for a body that is not a JSON object.
 */
#include "standin/local_resources.h"
#include "standin/store.h"
#include "standin/control.h"

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"

#include <array>
#include <optional>
#include <system_error>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

// The order decides which copy is taken when both folders hold the same name: the incoming one.
// The spelling goes into the hash, so changing it changes the references of that folder's files.
constexpr std::array<char const*, 2> kFolders = { "transfers/incoming", "released" };

Json unavailable(char const* reason, char const* message)
{
    return Json { { "status", "unavailable" }, { "reason", reason }, { "message", message } };
}

// The file of that name in the first folder that holds it as a regular file.
std::optional<std::pair<std::string, fs::path>> held_file(fs::path const& data_dir, std::string const& name)
{
    // The name must be a single path component, as it is joined to the folder below: "../x" is
    // refused for its slash, and an empty name would mean the folder itself.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return std::nullopt;
    for (auto const* folder : kFolders) {
        std::error_code error;
        auto path = data_dir / folder / name;
        // symlink_status does not follow links, so a symbolic link is passed over even if it
        // points to a regular file.
        if (fs::is_regular_file(fs::symlink_status(path, error)))
            return std::pair { std::string(folder), path };
    }
    return std::nullopt;
}

// The first row with the id settles the answer, whichever contact it is under; if its file is
// gone, later rows are not tried.
Json transfer_data(fs::path const& data_dir, std::string const& orvik, std::string const& id)
{
    auto store = read_object(data_dir / "transfers.json");
    if (store["transfers"].is_object())
        for (auto const& [contact, rows] : store["transfers"].items()) {
            if (!rows.is_array())
                continue;
            for (auto const& row : rows) {
                // An empty id matches no row, so a request without one ends as unknown_transfer.
                if (id.empty() || text(row, "transfer_id") != id)
                    continue;
                auto name = text(row, "file_name");
                auto held = held_file(data_dir, name);
                if (!held)
                    return unavailable("missing", "That file is no longer on this computer.");
                std::error_code error;
                Json data = Json::object();
                data["status"] = "available";
                // The reference covers the folder where the file was found. If the file later
                // moves from incoming to released, the old reference stops resolving and a new
                // transfer request gives another.
                data["resource_ref"] = local_resource_ref(orvik, held->first, name);
                data["file_name"] = name;
                data["file_size"] = fs::file_size(held->second, error);
                return data;
            }
        }
    return unavailable("unknown_transfer", "That file isn't known on this computer.");
}

Json resolved(fs::path const& path, std::string const& name)
{
    return Json { { "status", "resolved" }, { "path", path.string() }, { "file_name", name } };
}

// A hash can't be turned back into a name, so each entry's reference is worked out until one
// matches. A folder that can't be opened sets the error and is skipped.
Json resolve_data(fs::path const& data_dir, std::string const& orvik, std::string const& ref)
{
    for (auto const* folder : kFolders) {
        std::error_code error;
        for (fs::directory_iterator entry(data_dir / folder, error), end; !error && entry != end;
             entry.increment(error)) {
            auto name = entry->path().filename().string();
            if (local_resource_ref(orvik, folder, name) == ref && entry->is_regular_file(error))
                return resolved(entry->path(), name);
        }
    }
    // A group file card's reference (group_files.h): its file, once landed.
    auto world = read_object(control_dir() / "group_files.json");
    // Here the hash covers the orvik and the share's key, not a file name, so a card can be
    // recognised before its file exists. That is why a known share without a file answers
    // not_downloaded, while a reference that matches nothing answers not_found.
    if (world["shares"].is_object())
        for (auto const& [fanout, share] : world["shares"].items())
            if ("rr-" + common::sha256_hex(orvik + ":" + fanout).substr(0, 24) == ref) {
                auto name = text(share, "file_name");
                auto path = data_dir / "transfers" / "incoming" / name;
                std::error_code error;
                if (!name.empty() && fs::is_regular_file(fs::symlink_status(path, error)))
                    return resolved(path, name);
                return unavailable("not_downloaded", "This file hasn't been downloaded to this computer yet.");
            }
    return unavailable("not_found", "That file is no longer on this computer.");
}

}

// For orvik "o1" and "a.txt" in released, the hashed text is "o1:released/a.txt". The result is 27
// characters long, and the same file under another orvik gets a different one.
std::string local_resource_ref(std::string const& orvik, std::string const& folder, std::string const& name)
{
    return "lr-" + common::sha256_hex(orvik + ":" + folder + "/" + name).substr(0, 24);
}

// False means nothing was written and the caller may try other routes; true means an answer was
// sent, refusals included. The path is compared whole, so one with a query string does not match.
bool local_resource_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string const& method,
                          std::string const& path, std::string const& body)
{
    bool transfer = path == "/api/v1/local-resource/transfer";
    if (method != "POST" || (!transfer && path != "/api/v1/local-resource/resolve"))
        return false;
    auto request = common::parse_json(body);
    if (!request || !request->is_object()) {
        send_json_answer(fd, 400, Json { { "error", Json { { "code", "invalid_json" }, { "message", "The request is not JSON." } } } });
        return true;
    }
    auto data = transfer ? transfer_data(data_dir, orvik, text(*request, "transfer_id"))
                         : resolve_data(data_dir, orvik, text(*request, "resource_ref"));
    send_json_answer(fd, 200, Json { { "data", std::move(data) } });
    return true;
}

}
