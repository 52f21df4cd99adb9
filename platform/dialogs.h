#pragma once
// The shell's dialogs: the file/folder picker behind `plugin:dialog|open`
// and the information message. Both run on the main thread and never block
// it: the answer comes back through a callback when the owner closes them.

#include "platform/invoke.h"

#include <optional>
#include <string>

namespace quillmere::platform {

// `options`: {multiple, directory, title, defaultPath, filters: [{name,
// extensions: [...]}]}. Replies with the picked path, a list of paths when
// `multiple`, or null when cancelled. Paths that are not valid UTF-8 have the
// bad bytes replaced.
void open_file_dialog(Json const& options, Reply reply);

// The local path of a `file:` URI, or nullopt when it names another host
// (anything but none or "localhost") or is not a file URI at all.
std::optional<std::string> path_from_file_uri(std::string const& uri);

void show_information_dialog(std::string const& title, std::string const& message);

}
