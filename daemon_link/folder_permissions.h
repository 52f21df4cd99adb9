#pragma once
// Brings each orvik's private folder under <orvik root>/bots back to 0700
// and its binding-history lock file to 0600, once at every start and after
// an orvik is created. Only reports what it could not repair.

#include <optional>
#include <string>

namespace quillmere::daemon_link {

// The walk itself; the report when something could not be repaired.
std::optional<std::string> normalize_bot_data_permissions_report();
// The start-up thread's work: the walk under the desktop mutation admission
// (or not at all when it is refused), its report on standard error and in
// the diagnostics log.
void normalize_bot_data_permissions();

}
