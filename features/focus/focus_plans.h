#pragma once
// Focus plans over an orvik's owner routes (/api/v1/focus/...): the request
// bodies of the card and multi-plan commands, and the desktop's one rule of
// its own, about reference files. A saved version may name a file on this
// computer only when the owner picked it in this run, for that orvik and
// plan, with our own picker, or when an earlier saved version of the same
// plan already named it. A path only typed on the page is refused before the
// daemon sees it.

#include "common/json.h"
#include "daemon_link/registry.h"
#include "features/focus/dropped_paths.h"

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::features::focus {

// The compact JSON text of [orvik id, plan reference or null].
std::string focus_material_key(std::string_view orvik_id, std::optional<std::string> const& focus_ref);

// The files picked per orvik and plan, for this run only. One lock guards
// the map and is held for one lookup or one update, never across a request.
class FocusMaterialScope {
public:
    // Adds the path of every picked file; folders and unreadable items count for nothing.
    void remember(std::string const& key, std::vector<DesktopDroppedPath> const& items);
    std::set<std::string> picked_for(std::string const& key) const;
    void forget(std::string const& key);

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::set<std::string>> m_picked;
};

FocusMaterialScope& focus_material_scope();

// The material paths a revision names: each element of its `requested_scope`
// array that is an object with `kind` "material_file" and a text `value`.
std::vector<std::string> focus_revision_materials(common::Json const& revision);

inline constexpr char kFocusHistoryUnreadable[] = "The Focus history couldn't be read.";
inline constexpr std::uint64_t kKnownMaterialsPage = 10;

// The material paths the plan's saved versions already name, read page by
// page from its history; none for a plan not created yet. A page that is not
// answered fails the read; a cursor that does not grow ends it.
std::expected<std::set<std::string>, std::string> focus_multi_known_materials(
    daemon_link::RegistryRecord const& record, std::string const& orvik_id, std::optional<std::string> const& focus_ref);

struct FocusSaveRequest {
    std::string orvik_id;
    std::optional<std::string> focus_ref;
    std::optional<std::uint64_t> expected_generation;
    common::Json revision;
};

// Blocking, under the caller's device-change admission: the materials rule
// against the picks copied before the gate, then the save. An answered save
// forgets the picks of its key.
std::expected<common::Json, std::string> focus_multi_save_blocking(FocusSaveRequest const& request,
                                                                  std::set<std::string> const& picked);

}
