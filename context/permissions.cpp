/*
 * Answers whether a call may run by looking its key up in one table built while compiling. The own
 * commands and the facility operations, both sorted, are merged into a single array, and static
 * assertions stop the build when a list is out of order or repeats a name. check_permission
 * searches that array and then checks the window and the origin. The data is constant, so no
 * set-up call or lock is needed.
 */
#include "context/permissions.h"

#include "context/own_commands.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace quillmere::context {
namespace {

// The dialog facility's open, the event facility's listen and unlisten, and
// the notification facility's whole default set. Sorted.
constexpr std::array<std::string_view, 19> kFacilityOperations {
    "plugin:dialog|open",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
};

constexpr std::size_t kGrantCount = kOwnCommands.size() + kFacilityOperations.size();

// Compares neighbours with <, so two equal names fail just as misplaced ones do.
template <std::size_t N>
constexpr bool strictly_sorted(std::array<std::string_view, N> const& names)
{
    for (std::size_t i = 1; i < N; ++i) {
        if (!(names[i - 1] < names[i]))
            return false;
    }
    return true;
}

static_assert(strictly_sorted(kOwnCommands), "own command names must be sorted and unique");
static_assert(strictly_sorted(kFacilityOperations), "facility operations must be sorted and unique");
// Pinned totals, 229 + 19 = 248: adding or dropping a command stops the build here until the
// numbers follow.
static_assert(kOwnCommands.size() == 229);
static_assert(kGrantCount == 248);

// The grant map, resolved at compile time: every granted key once, sorted.
constexpr std::array<std::string_view, kGrantCount> merged_grants()
{
    std::array<std::string_view, kGrantCount> all {};
    std::size_t a = 0, b = 0, out = 0;
    while (a < kOwnCommands.size() || b < kFacilityOperations.size()) {
        // The first test keeps the facility list from being read past its end. On equal keys the
        // facility entry is taken first and the own one next, so a duplicate ends up side by side,
        // where the assertion on kGrants finds it.
        if (b == kFacilityOperations.size()
            || (a < kOwnCommands.size() && kOwnCommands[a] < kFacilityOperations[b]))
            all[out++] = kOwnCommands[a++];
        else
            all[out++] = kFacilityOperations[b++];
    }
    return all;
}

constexpr std::array<std::string_view, kGrantCount> kGrants = merged_grants();
static_assert(strictly_sorted(kGrants), "a key may be granted only once");

std::string refusal(std::string_view key)
{
    std::string text = "Command ";
    text.append(key);
    text.append(" not allowed by ACL");
    return text;
}

}

std::expected<void, std::string> check_permission(std::string_view key, std::string_view window_label,
                                                  bool origin_is_local)
{
    // Every grant carries the same window pattern (exactly "main", no
    // wildcard) and demands our own page, so those two are checked once.
    bool const granted = std::binary_search(kGrants.begin(), kGrants.end(), key);
    // An unknown key, a wrong window and a foreign page get the same text, so a caller cannot tell
    // which test failed.
    if (!granted || window_label != kMainWindowLabel || !origin_is_local)
        return std::unexpected(refusal(key));
    return {};
}

std::span<std::string_view const> granted_facility_operations()
{
    // The span views an array with static storage and stays valid for the whole run.
    return kFacilityOperations;
}

std::span<std::string_view const> granted_keys()
{
    return kGrants;
}

}
