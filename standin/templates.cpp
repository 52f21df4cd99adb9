/*
 * Keeps shared template offers and their open previews in two JSON files of a data folder. A
 * preview ties a fresh preview_id to an import_id, and both the owner diff and the commit go back
 * through that id to find the offer. Committing removes the preview, so an id can be committed
 * once. The helper that changes an offer's state takes no lock itself: preview and reject hold
 * ControlLock around it, and the commit relies on its caller's.
 */
#include "standin/templates.h"
#include "standin/store.h"
#include "standin/control.h"

#include "common/files.h"
#include "common/text.h"

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

fs::path offers_path(fs::path const& data_dir) { return data_dir / "team-templates.json"; }
fs::path template_previews_path(fs::path const& data_dir) { return data_dir / "standin-template-previews.json"; }

// The inbox copies these members and no others, so review fields such as sections stay out of its
// items.
constexpr char const* kInboxFields[] = { "import_id", "source_contact_id", "state", "trust_label", "expires_at",
                                         "received_at" };

Json inbox(fs::path const& data_dir, Json const& arguments)
{
    auto file = read_object(offers_path(data_dir));
    auto wanted = common::string_at(arguments, "state");
    // A limit that is negative, fractional or not a number is ignored and 100 applies.
    std::size_t limit = arguments.contains("limit") && arguments["limit"].is_number_unsigned()
        ? arguments["limit"].get<std::size_t>() : 100;
    Json items = Json::array();
    if (file.contains("items") && file["items"].is_array())
        for (auto const& offer : file["items"]) {
            // An offer without a state compares unequal to any wanted state, so a filtered inbox
            // leaves it out.
            if (wanted && common::string_at(offer, "state") != wanted)
                continue;
            // Tested after the filter, so the limit counts matching offers only, and before the
            // push, so a limit of 0 gives an empty list.
            if (items.size() >= limit)
                break;
            Json item = Json::object();
            for (auto field : kInboxFields)
                if (offer.contains(field))
                    item[field] = offer[field];
            items.push_back(std::move(item));
        }
    return Json { { "items", std::move(items) } };
}

// Changes the offer's state under the control lock; false for an unknown offer.
bool set_offer_state(fs::path const& data_dir, std::string const& import_id, char const* state)
{
    auto file = read_object(offers_path(data_dir));
    if (!file.contains("items") || !file["items"].is_array())
        return false;
    for (auto& offer : file["items"])
        if (common::string_at(offer, "import_id") == import_id) {
            // The loop variable refers into the loaded file, so this edit is part of what is
            // written next. The first match ends the search; a later offer with the same import_id
            // keeps its state.
            offer["state"] = state;
            (void)common::write_file_atomically(offers_path(data_dir), common::dump_json_pretty(file));
            return true;
        }
    return false;
}

// Hands out a copy, which outlives the loaded file; editing it does not change the stored offer.
std::optional<Json> find_offer(fs::path const& data_dir, std::string const& import_id)
{
    auto file = read_object(offers_path(data_dir));
    if (file.contains("items") && file["items"].is_array())
        for (auto const& offer : file["items"])
            if (common::string_at(offer, "import_id") == import_id)
                return offer;
    return std::nullopt;
}

Json preview(fs::path const& data_dir, Json const& arguments)
{
    auto import_id = common::string_at(arguments, "import_id").value_or("");
    auto offer = find_offer(data_dir, import_id);
    if (!offer)
        return refusal("import_not_found", "That shared template is no longer here.");
    auto action = common::string_at(*offer, "import_action").value_or("create_new");
    // These fields go both into the answer and into the previews file. The id and the digests are
    // random, so two previews of one offer differ and a digest says nothing about the content.
    Json bind = Json::object();
    bind["preview_id"] = "tpv-" + common::random_hex(8);
    bind["import_action"] = action;
    bind["destination"] = "team_templates";
    bind["result_template_id"] = "custom-" + import_id;
    bind["payload_digest"] = "sha256:" + common::random_hex(16);
    bind["base_revision"] = 1;
    bind["result_digest"] = "sha256:" + common::random_hex(16);
    bind["catalog_revision"] = 3;
    bind["trust_revision"] = 1;
    bind["capability_revision"] = 1;
    {
        // Both files change under one lock, so another holder never finds the preview parked while
        // the offer's state is still to be updated.
        ControlLock lock;
        auto previews = read_object(template_previews_path(data_dir));
        previews[bind["preview_id"].get<std::string>()] = Json { { "import_id", import_id }, { "bind", bind } };
        (void)common::write_file_atomically(template_previews_path(data_dir), common::dump_json(previews));
        set_offer_state(data_dir, import_id, "previewable");
    }
    // Status and import_id go on a copy; the stored bind is already written and keeps only the
    // fields above.
    Json payload = bind;
    payload["status"] = "preview_ready";
    payload["import_id"] = import_id;
    return payload;
}

Json reject(fs::path const& data_dir, Json const& arguments)
{
    auto import_id = common::string_at(arguments, "import_id").value_or("");
    ControlLock lock;
    // False stands for a missing offer list as well as an unknown id, and both get the same
    // refusal.
    if (!set_offer_state(data_dir, import_id, "rejected"))
        return refusal("import_not_found", "That shared template is no longer here.");
    return Json { { "status", "rejected" }, { "import_id", import_id } };
}

Json owner_diff(fs::path const& data_dir, Json const& body)
{
    auto previews = read_object(template_previews_path(data_dir));
    auto preview_id = common::string_at(body, "preview_id").value_or("");
    if (!previews.contains(preview_id))
        return Json { { "available", false } };
    // The diff comes from the offer as it is now, not from the parked preview, so an offer edited
    // or removed since then shows that here.
    auto offer = find_offer(data_dir, common::string_at(previews[preview_id], "import_id").value_or(""));
    if (!offer)
        return Json { { "available", false } };
    Json diff = Json::object();
    for (auto field : { "display_name", "description", "import_action", "sections" })
        if (offer->contains(field))
            diff[field] = (*offer)[field];
    return Json { { "available", true }, { "full_diff", std::move(diff) } };
}

}

std::optional<Json> template_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "orvik_template_inbox")
        return inbox(data_dir, arguments);
    if (tool == "orvik_template_preview")
        return preview(data_dir, arguments);
    if (tool == "orvik_template_reject")
        return reject(data_dir, arguments);
    // No value means the tool is not one of these; a refusal is a value, so the two cannot be
    // confused.
    return std::nullopt;
}

Json template_import_committed(fs::path const& data_dir, Json const& bind)
{
    auto preview_id = common::string_at(bind, "preview_id").value_or("");
    auto previews = read_object(template_previews_path(data_dir));
    if (!previews.contains(preview_id))
        return Json { { "status", "error" }, { "user_message", "That review is no longer available. Open it again." } };
    // Must be read before the erase below, which drops the only link from the preview to its
    // offer.
    auto import_id = common::string_at(previews[preview_id], "import_id").value_or("");
    previews.erase(preview_id);
    (void)common::write_file_atomically(template_previews_path(data_dir), common::dump_json(previews));
    set_offer_state(data_dir, import_id, "accepted");
    // The template id is built as preview built result_template_id, so the two agree for one
    // import_id.
    return Json { { "status", "accepted" }, { "import_id", import_id }, { "template_id", "custom-" + import_id } };
}

bool template_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path,
                    std::string_view body)
{
    if (method != "POST" || path != "/api/v1/owner/template-preview-diff")
        return false;
    auto parsed = common::parse_json(body);
    // A body that is no JSON object is treated as an empty one, so it still gets a 200 answer from
    // the diff and not an error status.
    send_json_answer(fd, 200, owner_diff(data_dir, parsed && parsed->is_object() ? *parsed : Json::object()));
    return true;
}

}
