/*
 * Exercises the permission set from two directions: single calls with a hand-written expected
 * outcome and refusal text, and sweeps over the full lists of granted keys. The hand-written table
 * covers near misses such as changed case, a trailing space or another window, while the sweeps
 * show that the merged table, the two source lists and check_permission agree. The tests share no
 * state and can run in any order.
 */
#include "context/permissions.h"

#include "context/own_commands.h"

#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::context {
namespace {

class PermissionSetTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own TempHome.
    quillmere::testing::TempHome home; // nothing here may reach the real home folder
};

// One row of the table: the three arguments of check_permission and whether the call should pass.
struct Call {
    std::string key;
    std::string label;
    bool local;
    bool allowed;
};

TEST_F(PermissionSetTest, DecidesEachCallByKeyWindowAndOrigin)
{
    std::vector<Call> const calls {
        // own commands
        { "desktop_projection_snapshot", "main", true, true },
        { "desktop_group_list", "main", true, true },
        { "desktop_verify_install", "main", true, true },
        { "desktop_Group_List", "main", true, false }, // names are exact, case included
        { "desktop_group_list ", "main", true, false },
        { "desktop_", "main", true, false },
        { "", "main", true, false },
        { "desktop_group_list", "Main", true, false }, // the pattern has no wildcard
        { "desktop_group_list", "main2", true, false },
        { "desktop_group_list", "", true, false },
        { "desktop_group_list", "main", false, false }, // a page that is not ours
        // facility operations that are granted
        { "plugin:event|listen", "main", true, true },
        { "plugin:event|unlisten", "main", true, true },
        { "plugin:dialog|open", "main", true, true },
        { "plugin:notification|notify", "main", true, true },
        { "plugin:notification|is_permission_granted", "main", true, true },
        { "plugin:notification|request_permission", "main", true, true },
        { "plugin:notification|register_listener", "main", true, true },
        { "plugin:event|listen", "other", true, false },
        { "plugin:dialog|open", "main", false, false },
        // everything else of the shell
        { "plugin:window|show", "main", true, false },
        { "plugin:window|set_focus", "main", true, false },
        { "plugin:window|hide", "main", true, false },
        { "plugin:window|set_size", "main", true, false },
        { "plugin:event|emit", "main", true, false },
        { "plugin:event|emit_to", "main", true, false },
        { "plugin:dialog|save", "main", true, false },
        { "plugin:dialog|message", "main", true, false },
        { "plugin:dialog|ask", "main", true, false },
        { "plugin:autostart|enable", "main", true, false },
        { "plugin:webview|print", "main", true, false },
        { "plugin:app|version", "main", true, false },
        { "plugin:path|resolve_directory", "main", true, false },
    };
    for (auto const& call : calls) {
        // The rows share the same assertion lines, so the trace is what tells which row failed.
        SCOPED_TRACE(call.key + " from " + call.label + (call.local ? " (local)" : " (remote)"));
        auto decision = check_permission(call.key, call.label, call.local);
        EXPECT_EQ(decision.has_value(), call.allowed);
        if (!call.allowed) {
            EXPECT_EQ(decision.error(), "Command " + call.key + " not allowed by ACL");
        }
    }
}

TEST_F(PermissionSetTest, RefusalNamesTheCommand)
{
    auto refused = check_permission("desktop_Group_List", "main", true);
    // Stops the test here if the call was allowed, because error() may be read only when there is
    // no value.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Command desktop_Group_List not allowed by ACL");
}

TEST_F(PermissionSetTest, GrantsEveryOwnCommandToMainOnly)
{
    // Checked before the loop, since a sweep over an empty or shortened list would pass without
    // proving anything.
    ASSERT_EQ(kOwnCommands.size(), 229u);
    for (auto name : kOwnCommands) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(name.starts_with("desktop_"));
        EXPECT_TRUE(check_permission(name, "main", true).has_value());
        // This call and the next each change one argument of the allowed call above, so a refusal
        // can come only from the window or only from the origin.
        EXPECT_FALSE(check_permission(name, "settings", true).has_value());
        EXPECT_FALSE(check_permission(name, "main", false).has_value());
    }
}

TEST_F(PermissionSetTest, GrantsExactly248KeysOf19FacilityOperations)
{
    auto facilities = granted_facility_operations();
    auto keys = granted_keys();
    EXPECT_EQ(facilities.size(), 19u);
    EXPECT_EQ(keys.size(), 248u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // is_sorted accepts equal neighbours, so this search for an equal pair is needed to show that
    // no key appears twice.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    std::size_t notification_ops = 0;
    for (auto key : facilities) {
        SCOPED_TRACE(std::string(key));
        EXPECT_TRUE(key.starts_with("plugin:"));
        EXPECT_TRUE(check_permission(key, "main", true).has_value());
        notification_ops += key.starts_with("plugin:notification|") ? 1 : 0;
    }
    // 19 operations less one for dialogs and two for events leaves 16.
    EXPECT_EQ(notification_ops, 16u);
    for (auto key : keys)
        EXPECT_TRUE(key.starts_with("desktop_") || key.starts_with("plugin:")) << key;
}

}
}
