#pragma once
// Desktop entries of ours: the launcher entry of the copy in the
// Applications folder ($XDG_DATA_HOME/applications/<bundle id>.desktop, its
// icon in the user's hicolor theme), and the escaping every Exec line of
// ours goes through (the autostart entry uses it too).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quillmere::provision::desktop_entry {

namespace fs = std::filesystem;

// `path` as one argument of an Exec value, written into the file: quoted,
// with the quoting escapes of Exec (\" \` \$ \\), "%%" for a percent sign,
// then the string escapes of the file (\\ and \t). Nothing when the path
// cannot be written so that every reader gets it back: a line break,
// another control character, or bytes that are not UTF-8.
std::optional<std::string> exec_argument(std::string_view path);

fs::path launcher_entry_path();
// The icon at `size` px in the user's hicolor theme, and at every size drawn.
fs::path launcher_icon_path(int size = 32);
std::vector<fs::path> launcher_icon_paths();

// The launcher entry's text for `executable`; nothing when its path cannot
// be written (see exec_argument).
std::optional<std::string> launcher_entry_text(fs::path const& executable);

// Writes `bytes` at `path` atomically with `mode`, creating the folder
// first: how every entry and icon of ours is put in place.
std::expected<void, std::string> install_file(fs::path const& path, std::string_view bytes, mode_t mode);

// Installs the icons, then the entry pointing at `executable`.
std::expected<void, std::string> write_launcher_entry(fs::path const& executable);

}
