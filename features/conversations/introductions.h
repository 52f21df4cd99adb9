#pragma once
// Teammate introductions between two orviks of the owner: the options read
// (one daemon's verdict on a list of teammates) and the three legs of one
// introduction (open on the orvik the share travels from, accept on the
// teammate, complete on the first). The opaque invite and response the legs
// hand each other stay inside this file's functions.

#include "common/json.h"

#include <expected>
#include <string>

namespace quillmere::features::conversations {

inline constexpr char const* kIntroductionUnfinished = "Quillmere couldn't finish that introduction. Try again in a moment.";

// The text of data.outcome, or "".
std::string introduction_outcome(common::Json const& data);
// A leg's data without `invite` and `response`, with `leg` set.
common::Json introduction_public(common::Json data, std::string const& leg);

// desktop_introduction_options {orvikId, ownerScope, candidates}.
std::expected<common::Json, std::string> desktop_introduction_options_blocking(std::string const& orvik_id,
                                                                               std::string const& owner_scope,
                                                                               common::Json const& candidates);
// desktop_introduce_teammate {fromOrvikId, teammate, ownerScope}.
std::expected<common::Json, std::string> desktop_introduce_teammate_blocking(std::string const& from_orvik_id,
                                                                             common::Json const& teammate,
                                                                             std::string const& owner_scope);

}
