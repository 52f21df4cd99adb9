#include "standin/skills.h"
#include "standin/control.h"

#include "common/files.h"
#include "common/text.h"

#include <chrono>
#include <system_error>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

fs::path catalog_path(fs::path const& data_dir) { return data_dir / "skill-catalog.json"; }
fs::path previews_path(fs::path const& data_dir) { return data_dir / "standin-skill-previews.json"; }

Json read_object(fs::path const& path)
{
    if (auto text = common::read_file(path))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    return Json::object();
}

Json refused(std::string message)
{
    Json payload = Json::object();
    payload["status"] = "error";
    payload["message"] = message;
    payload["user_message"] = std::move(message);
    return payload;
}

// The `name:` line of the front matter, quotes and blanks trimmed.
std::string front_matter_name(std::string const& text)
{
    if (!text.starts_with("---\n") && !text.starts_with("---\r\n"))
        return "";
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "---" || line == "...")
            return "";
        if (line.starts_with("name:")) {
            auto value = std::string(common::trim(line.substr(5)));
            while (!value.empty() && (value.front() == '"' || value.front() == '\''))
                value.erase(value.begin());
            while (!value.empty() && (value.back() == '"' || value.back() == '\''))
                value.pop_back();
            return std::string(common::trim(value));
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

Json import_preview(fs::path const& data_dir, Json const& arguments)
{
    auto path = common::string_at(arguments, "path");
    if (!path || path->empty())
        return refused("Give the folder of the skill to preview.");
    std::error_code error;
    auto folder = fs::canonical(*path, error);
    if (error || !fs::is_directory(folder, error))
        return refused("The stand-in couldn't open that skill folder.");
    auto manifest = common::read_file(folder / "SKILL.md");
    if (!manifest)
        return refused("That folder doesn't contain a SKILL.md.");
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        if (walk->is_symlink(error) || !walk->is_regular_file(error) || walk->path().filename() == ".quillmere-origin")
            continue;
        ++files;
        bytes += walk->file_size(error);
    }
    auto name = front_matter_name(*manifest);
    if (name.empty())
        name = folder.filename().string();
    Json preview = Json::object();
    preview["preview_id"] = "skp-" + common::random_hex(8);
    preview["canonical_path"] = folder.string();
    preview["skill_name"] = name;
    preview["file_count"] = files;
    preview["content_bytes"] = bytes;
    {
        ControlLock lock;
        auto previews = read_object(previews_path(data_dir));
        previews[preview["preview_id"].get<std::string>()] = preview;
        (void)common::write_file_atomically(previews_path(data_dir), common::dump_json(previews));
    }
    Json payload = Json::object();
    payload["status"] = "preview_ready";
    payload["preview"] = preview;
    payload["message"] = "Review " + name + " before adding it.";
    return payload;
}

}

std::optional<Json> skill_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "skill_catalog") {
        auto catalog = read_object(catalog_path(data_dir));
        Json payload = Json::object();
        payload["entries"] = catalog.contains("entries") ? catalog["entries"] : Json::array();
        return payload;
    }
    if (tool == "skill_catalog_import_preview")
        return import_preview(data_dir, arguments);
    return std::nullopt;
}

Json skill_import_committed(fs::path const& data_dir, Json const& arguments)
{
    auto preview_id = common::string_at(arguments, "preview_id").value_or("");
    auto previews = read_object(previews_path(data_dir));
    if (!previews.contains(preview_id))
        return refused("That preview is no longer available. Preview the skill again.");
    auto preview = previews[preview_id];
    previews.erase(preview_id);
    (void)common::write_file_atomically(previews_path(data_dir), common::dump_json(previews));
    auto catalog = read_object(catalog_path(data_dir));
    if (!catalog.contains("entries") || !catalog["entries"].is_array())
        catalog["entries"] = Json::array();
    Json entry = Json::object();
    entry["catalog_id"] = "cat-" + common::random_hex(6);
    entry["name"] = preview["skill_name"];
    entry["host"] = "";
    entry["provenance_kind"] = "local_import";
    entry["reviewed_at"] = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
    entry["file_count"] = preview["file_count"];
    entry["content_bytes"] = preview["content_bytes"];
    catalog["entries"].push_back(entry);
    (void)common::write_file_atomically(catalog_path(data_dir), common::dump_json_pretty(catalog));
    Json payload = Json::object();
    payload["status"] = "included";
    payload["catalog_id"] = entry["catalog_id"];
    payload["message"] = "The skill " + entry["name"].get<std::string>() + " was added to the catalog.";
    return payload;
}

}
