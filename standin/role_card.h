#pragma once
// The stand-in's role card patch: a preview keeps the patch under its own id
// and answers what the apply step binds to; the confirmed apply writes the
// previewed sections into the orvik's card.json.

#include "common/json.h"

#include <filesystem>

namespace quillmere::standin {

using common::Json;

// orvik_template_apply_preview's payload.
Json card_patch_preview(std::filesystem::path const& data_dir, Json const& arguments);

// Called when the confirmation of orvik_template_apply_confirm settles, with
// the apply call's arguments.
void write_previewed_card(std::filesystem::path const& data_dir, Json const& apply_arguments);

}
