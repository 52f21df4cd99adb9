#pragma once
// What a dropped or picked path is, examined on this side: the page only
// ever holds path texts, and a text proves nothing about a file. Each path
// becomes one row of a closed set of kinds carrying only the fields its kind
// may carry.

#include "common/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::features::focus {

enum class DroppedPathKind { File, Directory, Unreadable, NotLocal };

struct DesktopDroppedPath {
    DroppedPathKind kind { DroppedPathKind::Unreadable };
    std::optional<std::string> path; // as given; only for a file or a folder
    std::string name; // the final component, or "file"
    std::optional<std::uint64_t> size_bytes; // only for a file, from the opened file

    bool operator==(DesktopDroppedPath const&) const = default;
};

std::string_view dropped_path_kind_word(DroppedPathKind kind);

// The last normal component of a path text (trailing separators and "."
// do not count) when it is valid UTF-8 and not empty; else "file".
std::string dropped_path_name(std::string_view path);

// One path, examined. Never fails: every problem is a kind. Blocking.
DesktopDroppedPath classify_dropped_path(std::string const& path);

// Each requested path classified when the window's scope matched them;
// otherwise a name-only unreadable row each, so an unmatched request learns
// nothing about the disk beyond the names it sent.
std::vector<DesktopDroppedPath> classify_scoped_dropped_paths(std::vector<std::string> const& paths, bool scope_matched);

// The row as the page reads it: keys in order, absent fields left out.
common::Json dropped_path_json(DesktopDroppedPath const& row);

}
