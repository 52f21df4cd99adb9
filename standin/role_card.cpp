/*
 * Changes card.json in two steps, keeping the pending patches between them in
 * standin-card-previews.json, an object keyed by preview id. card_patch_preview stores the patch
 * and answers with digests, leaving the card alone; write_previewed_card finds the patch by its
 * id, merges it into the card as it stands by then and drops the entry. Both merges replace whole
 * top-level sections, so nested values are not combined.
 */
#include "standin/role_card.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

namespace quillmere::standin {

namespace {

std::filesystem::path previews_path(std::filesystem::path const& data_dir)
{
    return data_dir / "standin-card-previews.json";
}

// A missing, unparsable or non-object file reads as an empty object, so callers can index and
// merge without a check.
Json read_object_file(std::filesystem::path const& path)
{
    if (auto text = common::read_file(path))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    return Json::object();
}

}

Json card_patch_preview(std::filesystem::path const& data_dir, Json const& arguments)
{
    Json const* patch = arguments.is_object() && arguments.contains("card_patch") ? &arguments["card_patch"] : nullptr;
    if (!patch || !patch->is_object() || patch->empty()) {
        Json refusal = Json::object();
        refusal["status"] = "error";
        refusal["user_message"] = "Choose a section of the card to change.";
        return refusal;
    }
    auto card_text = common::read_file(data_dir / "card.json").value_or("{}");
    Json card = read_object_file(data_dir / "card.json");
    for (auto const& [key, value] : patch->items())
        card[key] = value;
    auto id = "pv-" + common::random_hex(8);
    {
        // The previews file is rewritten whole, so the read, the insert and the write back belong
        // under one lock.
        ControlLock lock;
        auto previews = read_object_file(previews_path(data_dir));
        previews[id] = *patch;
        (void)common::write_file_atomically(previews_path(data_dir), common::dump_json(previews));
    }
    Json payload = Json::object();
    payload["status"] = "previewed";
    payload["preview_id"] = id;
    payload["destination"] = "card.json";
    payload["payload_digest"] = common::sha256_hex(common::dump_json(*patch));
    // Base values hash the file's own text, result_digest the merged card's dump, so whitespace
    // alone can make them differ.
    payload["base_revision"] = "r-" + common::sha256_hex(card_text).substr(0, 12);
    payload["base_digest"] = common::sha256_hex(card_text);
    payload["result_digest"] = common::sha256_hex(common::dump_json(card));
    payload["destination_name_revision"] = "n-1";
    return payload;
}

void write_previewed_card(std::filesystem::path const& data_dir, Json const& apply_arguments)
{
    auto preview_id = common::string_at(apply_arguments, "preview_id");
    if (!preview_id)
        return;
    auto previews = read_object_file(previews_path(data_dir));
    if (!previews.contains(*preview_id))
        return;
    Json card = read_object_file(data_dir / "card.json");
    for (auto const& [key, value] : previews[*preview_id].items())
        card[key] = value;
    (void)common::write_file_atomically(data_dir / "card.json", common::dump_json_pretty(card));
    // With the entry gone, a repeated apply of this id returns early.
    previews.erase(*preview_id);
    (void)common::write_file_atomically(previews_path(data_dir), common::dump_json(previews));
}

}
