#pragma once
// Changes of the orvik registry through the daemon's command line: name,
// division, icon letters, archive, unarchive and the default orvik. The
// desktop never writes orviks.json; it checks what the owner typed, runs the
// daemon once and shapes its answer. Each blocks until the daemon has
// exited: call on the blocking pool, under the mutation admission.

#include "common/json.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::roster {

using common::Json;
using Answer = std::expected<Json, std::string>;

inline constexpr std::size_t kMaxNameCharacters = 48;
inline constexpr std::size_t kMaxDivisionCharacters = 24;

Answer set_orvik_name(std::string_view orvik_id, std::string_view name);
// No division, or a blank one, clears it.
Answer set_orvik_division(std::string_view orvik_id, std::optional<std::string> const& division);
// No letters, or blank ones, clear the choice; others go to the daemon as
// received, which judges them by the icon-letter rule.
Answer set_orvik_icon_letters(std::string_view orvik_id, std::optional<std::string> const& letters);

Answer orvik_archive(std::string_view orvik_id);
Answer orvik_unarchive(std::string_view orvik_id);
// Succeeds only once the registry read back names the new default.
Answer orvik_default_set(std::string_view orvik_id);

}
