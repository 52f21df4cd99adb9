#pragma once
// Handing a file to the system without handing over the original: a fresh
// copy, marked as downloaded, in a new owner-only folder of its own, is what
// the opener (or revealer) receives. Shared by the owner task files and by
// the received files of conversations.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::features::focus {

inline constexpr char const* kPrivateCopyFailed
    = "Quillmere couldn't make a private copy of that file to open. Try again.";

// A function from a path to success or an owner-facing failure text.
using FileOpener = std::function<std::expected<void, std::string>(std::string const&)>;

// The copy's file name: the display name trimmed of white space, every
// slash, backslash and control character replaced by "_"; "file" when
// nothing usable is left ("", "." or "..").
std::string safe_copy_name(std::string_view display_name);

// Where the private folders go: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path private_copy_temp_root();
// Where they go when that folder refuses `user.` attributes (tmpfs before
// Linux 6.6): $XDG_CACHE_HOME (else ~/.cache) / app.quillmere.desktop/open.
std::filesystem::path private_copy_cache_root();

// Copies `path` into a new folder "quillmere-open-" + 16 hex digits (0700),
// marks the copy, and runs `opener` on the copy. The folder stays when the
// opener succeeded and is removed otherwise; a copy or folder that cannot be
// made answers kPrivateCopyFailed, a failed opener its own text.
std::expected<void, std::string> hand_owner_task_file_to_os(std::filesystem::path const& path,
                                                            std::string_view display_name, FileOpener const& opener);

// Removes, from both roots, the folders of copies that never became whole
// (their open was killed while copying): unlocked and untouched for a
// minute. Each new copy sweeps its own root first; start-up sweeps both.
void remove_abandoned_private_copies();

}
