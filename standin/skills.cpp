/*
 * Answers the skill tools from JSON files in one data folder and keeps nothing in memory between
 * calls. skill_tool picks a handler by tool name; a handler that changes something reads a whole
 * file, edits the parsed object and writes the whole file back, holding a ControlLock from the
 * read to the write. An import takes two calls: import_preview stores what it measured under a
 * fresh id, and skill_import_committed later turns that record into a catalog entry. The latter
 * takes no lock itself, since its caller already holds it.
 */
#include "standin/skills.h"
#include "standin/store.h"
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
fs::path skill_previews_path(fs::path const& data_dir) { return data_dir / "standin-skill-previews.json"; }

Json skill_refused(std::string message)
{
    Json payload = Json::object();
    payload["status"] = "error";
    // The text is copied here and moved on the next line. In the other order the first field would
    // be filled from a moved-from string.
    payload["message"] = message;
    payload["user_message"] = std::move(message);
    return payload;
}

// The `name:` line of the front matter, quotes and blanks trimmed.
std::string front_matter_name(std::string const& text)
{
    // The opening marker has to be the very first bytes. A blank line before it means no front
    // matter, and the caller then falls back to the folder's name.
    if (!text.starts_with("---\n") && !text.starts_with("---\r\n"))
        return "";
    // Both accepted openings contain a newline, so find cannot fail here and the scan starts at
    // offset 4, or 5 with a carriage return.
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Without this a file with CRLF endings would give "---\r", and the closing marker would
        // not be recognised.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "---" || line == "...")
            return "";
        // Only an unindented key counts, so a nested "  name:" is passed over. The first match
        // settles the answer, even when its value is empty. For example, `name: " Garden plan "`
        // is cut after the colon, trimmed, stripped of its quotes and trimmed again to give Garden
        // plan.
        if (line.starts_with("name:")) {
            auto value = std::string(common::trim(line.substr(5)));
            // Quotes are not matched in pairs: a whole run of either kind goes from each end, so
            // `"'Plan'"` becomes Plan.
            while (!value.empty() && (value.front() == '"' || value.front() == '\''))
                value.erase(value.begin());
            while (!value.empty() && (value.back() == '"' || value.back() == '\''))
                value.pop_back();
            // The second trim removes blanks that stood inside the quotes.
            return std::string(common::trim(value));
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// Measures a skill folder and stores the result under a new preview id. The catalog is left alone;
// the id in the answer is what the later confirmation has to bring back.
Json import_preview(fs::path const& data_dir, Json const& arguments)
{
    auto path = common::string_at(arguments, "path");
    if (!path || path->empty())
        return skill_refused("Give the folder of the skill to preview.");
    std::error_code error;
    // Resolving first makes the stored path absolute and free of links and dot parts. The name
    // fallback below relies on that: "skills/garden/." resolves to a path whose last part is
    // garden.
    auto folder = fs::canonical(*path, error);
    if (error || !fs::is_directory(folder, error))
        return skill_refused("The stand-in couldn't open that skill folder.");
    auto manifest = common::read_file(folder / "SKILL.md");
    if (!manifest)
        return skill_refused("That folder doesn't contain a SKILL.md.");
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    // The error_code forms keep an unreadable folder from throwing. When the walk itself fails it
    // ends there, and the totals hold what was counted up to that point.
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        // The link test is needed beside the regular-file test because is_regular_file follows
        // links and would accept a link to a file.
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
        // The lock covers just the read, insert and write. Without it two previews made together
        // could each write back a file lacking the other's record. The folder walk is done before,
        // so it holds nobody up.
        ControlLock lock;
        auto previews = read_object(skill_previews_path(data_dir));
        previews[preview["preview_id"].get<std::string>()] = preview;
        (void)common::write_file_atomically(skill_previews_path(data_dir), common::dump_json(previews));
    }
    Json payload = Json::object();
    payload["status"] = "preview_ready";
    payload["preview"] = preview;
    payload["message"] = "Review " + name + " before adding it.";
    return payload;
}

fs::path received_path(fs::path const& data_dir) { return data_dir / "skill-received.json"; }
fs::path pending_subscriptions_path(fs::path const& data_dir) { return data_dir / "skill-subscribe-pending.json"; }
fs::path skill_shares_path(fs::path const& data_dir) { return data_dir / "standin-skill-shares.json"; }

// Makes sure "entries" is an array, replacing any other value with an empty one, and returns a
// reference into the given object. The catalog must outlive that reference, and the repair reaches
// the disk only if the caller writes the catalog.
Json& entries_of(Json& catalog)
{
    if (!catalog.contains("entries") || !catalog["entries"].is_array())
        catalog["entries"] = Json::array();
    return catalog["entries"];
}

Json catalog_remove(fs::path const& data_dir, Json const& arguments)
{
    auto id = common::string_at(arguments, "catalog_id").value_or("");
    ControlLock lock;
    auto catalog = read_object(catalog_path(data_dir));
    auto& entries = entries_of(catalog);
    bool found = false;
    for (auto at = entries.begin(); at != entries.end(); ++at)
        if (common::string_at(*at, "catalog_id") == id) {
            // Erasing invalidates the iterator, so the loop has to stop right here. It also means
            // one call removes at most one entry.
            entries.erase(at);
            found = true;
            break;
        }
    // A repeated removal finds nothing and leaves the file untouched.
    if (found)
        (void)common::write_file_atomically(catalog_path(data_dir), common::dump_json_pretty(catalog));
    return Json { { "status", found ? "removed" : "already_missing" }, { "catalog_id", id }, { "catalog_changed", found },
                  { "files_changed", false } };
}

// Unlike catalog_remove, this goes by name and drops every entry that carries it. With three
// entries, two of them named garden, `before` is 3, `kept` ends at 1, and the answer is
// "uninstalled".
Json uninstall(fs::path const& data_dir, Json const& arguments)
{
    auto name = common::string_at(arguments, "skill_name").value_or("");
    ControlLock lock;
    auto catalog = read_object(catalog_path(data_dir));
    auto& entries = entries_of(catalog);
    // Taken before "entries" is replaced below. The reference would then see the shortened array,
    // and the two sizes would always agree.
    auto before = entries.size();
    Json kept = Json::array();
    for (auto const& entry : entries)
        if (common::string_at(entry, "name") != name)
            kept.push_back(entry);
    catalog["entries"] = kept;
    (void)common::write_file_atomically(catalog_path(data_dir), common::dump_json_pretty(catalog));
    Json payload = Json { { "status", before == kept.size() ? "not_installed" : "uninstalled" }, { "skill_name", name } };
    // The host is echoed as given; it does not narrow which entries are removed.
    if (arguments.contains("host"))
        payload["host"] = arguments["host"];
    return payload;
}

// A repeated operation id is the same share, never a second one.
Json share(fs::path const& data_dir, Json const& arguments)
{
    auto operation = common::string_at(arguments, "operation_id").value_or("");
    auto catalog_id = common::string_at(arguments, "catalog_id").value_or("");
    auto contact_id = common::string_at(arguments, "contact_id").value_or("");
    ControlLock lock;
    auto shares = read_object(skill_shares_path(data_dir));
    Json payload = Json { { "operation_id", operation }, { "contact_id", contact_id }, { "catalog_id", catalog_id } };
    // Checked before the catalog, so a retry still gets its first message id after the skill has
    // left the catalog. Just that id comes from the stored record; the other fields echo the
    // present call.
    if (shares.contains(operation)) {
        payload["status"] = "operation_already_queued";
        payload["message_id"] = shares[operation]["message_id"];
        return payload;
    }
    auto catalog = read_object(catalog_path(data_dir));
    bool known = false;
    for (auto const& entry : entries_of(catalog))
        known = known || common::string_at(entry, "catalog_id") == catalog_id;
    // This refusal is not recorded, so the same operation id can still be queued once the skill is
    // in the catalog.
    if (!known) {
        payload["status"] = "not_in_explicit_catalog";
        return payload;
    }
    payload["status"] = "queued_new";
    payload["message_id"] = "msg-" + common::random_hex(8);
    shares[operation] = payload;
    (void)common::write_file_atomically(skill_shares_path(data_dir), common::dump_json(shares));
    return payload;
}

// The entry a read or write names: a catalog id, a skill name, or the
// message that carried a received skill.
std::optional<Json> content_entry(fs::path const& data_dir, Json const& arguments)
{
    // A message id settles the lookup alone: when no received skill carries it, the catalog is not
    // tried.
    if (auto message = common::string_at(arguments, "message_id")) {
        auto received = read_object(received_path(data_dir));
        if (received.contains("skills") && received["skills"].is_array())
            for (auto const& skill : received["skills"])
                if (common::string_at(skill, "message_id") == message)
                    return skill;
        return std::nullopt;
    }
    auto catalog = read_object(catalog_path(data_dir));
    auto id = common::string_at(arguments, "catalog_id");
    auto name = common::string_at(arguments, "skill_name");
    // The name counts only when no catalog id was given. An unknown id sent with a known name
    // therefore finds nothing, rather than a different skill.
    for (auto const& entry : entries_of(catalog))
        if ((id && common::string_at(entry, "catalog_id") == id) || (!id && name && common::string_at(entry, "name") == name))
            return entry;
    return std::nullopt;
}

Json content_read(fs::path const& data_dir, Json const& arguments)
{
    auto entry = content_entry(data_dir, arguments);
    if (!entry)
        return Json { { "status", "not_found" }, { "message", "That skill is not in this ORvik's catalog." } };
    Json payload = Json::object();
    payload["status"] = "ok";
    // A null body with a reason lets the reader tell a withheld text from one that is merely
    // empty.
    if (auto reason = common::string_at(*entry, "body_omitted_reason")) {
        payload["body"] = nullptr;
        payload["body_omitted_reason"] = *reason;
    } else {
        payload["body"] = entry->value("body", "");
    }
    // The defaults matter for entries made by skill_import_committed, which carry none of
    // source_label, in_sync or files. Such an entry reads as an empty label, in sync, with an
    // empty file list.
    Json summary = Json::object();
    summary["name"] = entry->value("name", "");
    summary["source_label"] = entry->value("source_label", "");
    summary["in_sync"] = entry->value("in_sync", true);
    summary["files"] = entry->contains("files") ? (*entry)["files"] : Json::array();
    payload["catalog"] = std::move(summary);
    return payload;
}

}

// An empty result means just that the name matched no branch; a refusal is a payload like any
// other. The confirming import tool is not matched here, as its settled answer comes from
// skill_import_committed.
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
    if (tool == "skill_list_received") {
        auto received = read_object(received_path(data_dir));
        return Json { { "skills", received.contains("skills") ? received["skills"] : Json::array() } };
    }
    if (tool == "skill_subscribe_pending") {
        auto pending = read_object(pending_subscriptions_path(data_dir));
        // The stored object is passed on whole, whatever its members; only an empty one is
        // replaced by an empty "pending" list.
        return pending.empty() ? Json { { "pending", Json::array() } } : pending;
    }
    if (tool == "skill_catalog_remove")
        return catalog_remove(data_dir, arguments);
    if (tool == "skill_uninstall")
        return uninstall(data_dir, arguments);
    if (tool == "skill_share")
        return share(data_dir, arguments);
    if (tool == "skill_content_read")
        return content_read(data_dir, arguments);
    return std::nullopt;
}

Json skill_import_committed(fs::path const& data_dir, Json const& arguments)
{
    auto preview_id = common::string_at(arguments, "preview_id").value_or("");
    auto previews = read_object(skill_previews_path(data_dir));
    if (!previews.contains(preview_id))
        return skill_refused("That preview is no longer available. Preview the skill again.");
    // This is a copy, so it stays usable after the stored record is erased on the next line.
    auto preview = previews[preview_id];
    // A preview can be used once. It is taken out and written back before the catalog changes, so
    // confirming the same id again is refused and adds no second entry.
    previews.erase(preview_id);
    (void)common::write_file_atomically(skill_previews_path(data_dir), common::dump_json(previews));
    auto catalog = read_object(catalog_path(data_dir));
    if (!catalog.contains("entries") || !catalog["entries"].is_array())
        catalog["entries"] = Json::array();
    Json entry = Json::object();
    entry["catalog_id"] = "cat-" + common::random_hex(6);
    // Name and counts come from the stored preview. The folder is not read again, so the entry
    // shows what was previewed even if the files have changed since.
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

namespace quillmere::standin {

Json skill_content_committed(fs::path const& data_dir, Json const& arguments)
{
    auto id = common::string_at(arguments, "catalog_id").value_or("");
    auto catalog = read_object(catalog_path(data_dir));
    // Entries are taken by reference so that the edits land in the catalog object written out
    // below.
    for (auto& entry : entries_of(catalog)) {
        if (common::string_at(entry, "catalog_id") != id)
            continue;
        // A skill that follows a contact becomes the owner's own version
        // only with the owner's consent.
        if (entry.contains("subscription") && arguments.value("acknowledge_fork", false) != true) {
            auto from = common::string_at(entry["subscription"], "contact_name").value_or("the sender");
            // Returned before anything is altered, so the followed skill keeps its text and its
            // subscription until the call comes back with the acknowledgment.
            return Json { { "status", "fork_acknowledgment_required" },
                          { "hint", "Saving turns this into your own version, and updates from " + from + " stop." },
                          { "subscription", entry["subscription"] } };
        }
        // Erasing an absent key does nothing, so a skill that follows nobody takes the same path.
        entry.erase("subscription");
        entry["body"] = arguments.value("body", "");
        entry["in_sync"] = true;
        (void)common::write_file_atomically(catalog_path(data_dir), common::dump_json_pretty(catalog));
        return Json { { "status", "saved" }, { "catalog_id", id } };
    }
    return skill_refused("That skill is not in this ORvik's catalog.");
}

}
