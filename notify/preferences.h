#pragma once
// The page's notification preferences, kept as one JSON value in
// notification_state.json in the application data folder. Natively only its
// `permission` member is read: a saved "granted" (while the system allows
// notifications) turns presence upkeep on.

#include "common/json.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quillmere::notify {

// The file's path; with `create` the application data folder is made first.
std::expected<std::filesystem::path, std::string> notification_state_path(bool create);

// The stored value; {} when there is no file yet.
std::expected<common::Json, std::string> load_notification_state();

// Replaces the file with `state` (pretty-printed), then sets presence upkeep
// from it; answers `state`. The caller holds the mutation admission.
std::expected<common::Json, std::string> save_notification_state(common::Json const& state);

}
