/*
 * Checks the generated command tables against each other and then the gates that consult them. The
 * table tests compare counts, set relations and exact lookup without any file system state. The
 * gate tests run under a temporary home, where a recorded removal lease makes the admission
 * refuse. They tell a refusal by the tables from a refusal by the admission through the message
 * each one carries.
 */
#include "gateway/command_gates.h"
#include "gateway/lease_fixture.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace quillmere::gateway {
namespace {

namespace fs = std::filesystem;

// The set holds views into the table, and it drops duplicates, so the size checks on the tables
// themselves are needed beside the set comparisons.
std::set<std::string_view> as_set(std::span<std::string_view const> table) { return { table.begin(), table.end() }; }

TEST(CommandTables, HoldTheRegistryCountsAndRules)
{
    // Exact counts make any added or dropped command show up here, so they change together with
    // the registry.
    EXPECT_EQ(DESKTOP_MUTATING_COMMANDS.size(), 128u);
    EXPECT_EQ(kReadCommandTable.size(), 93u);
    EXPECT_EQ(kCommandNameTable.size(), 226u);
    EXPECT_EQ(kRuntimeAcquisitionCommandTable.size(), 28u);
    EXPECT_EQ(generated::kShellCommands.size(), 229u);

    auto mutating = as_set(DESKTOP_MUTATING_COMMANDS);
    auto reads = as_set(kReadCommandTable);
    auto names = as_set(kCommandNameTable);
    // A name in both tables would be at once a change that needs the admission and a read, and the
    // task projection check would refuse it.
    for (auto name : reads)
        EXPECT_FALSE(mutating.contains(name)) << name << " is both a device change and a read";
    for (auto name : kRuntimeAcquisitionCommandTable)
        EXPECT_TRUE(mutating.contains(name)) << name << " acquires a runtime but is not a device change";

    // The name table has to be exactly the device changes, the reads and five commands that are
    // neither. With no overlap that is 128 + 93 + 5 = 226, the count expected above.
    std::set<std::string_view> expected_names = mutating;
    expected_names.insert(reads.begin(), reads.end());
    for (std::string_view guidance : { "desktop_copy_pairing_code", "desktop_open_external", "desktop_open_local_file",
                                       "desktop_open_notification_settings", "desktop_reveal_local_file" })
        expected_names.insert(guidance);
    EXPECT_EQ(names, expected_names);

    // The hand-off commands are known to the shell but stay out of the three classification
    // tables, so the gates refuse them as unclassified.
    for (std::string_view handoff : { "desktop_notification_handoff_decide", "desktop_notification_handoff_poll",
                                      "desktop_notification_handoff_context" }) {
        EXPECT_FALSE(table_contains(kCommandNameTable, handoff)) << handoff;
        EXPECT_FALSE(table_contains(DESKTOP_MUTATING_COMMANDS, handoff)) << handoff;
        EXPECT_FALSE(table_contains(kReadCommandTable, handoff)) << handoff;
        EXPECT_TRUE(table_contains(generated::kShellCommands, handoff)) << handoff;
    }
    // The recovery gate also requires the read table, so a recovery name missing from it would be
    // refused whatever the gate's own list says.
    for (std::string_view recovery : { "desktop_upgrade_status", "desktop_network_mode_get", "desktop_owner_device_list",
                                       "desktop_owner_device_reconcile_jobs" })
        EXPECT_TRUE(reads.contains(recovery)) << recovery;

    // table_contains() scans from the front and does not depend on this order.
    for (auto const* table : { &generated::kShellCommands })
        EXPECT_TRUE(std::is_sorted(table->begin(), table->end()));
    EXPECT_TRUE(std::is_sorted(DESKTOP_MUTATING_COMMANDS.begin(), DESKTOP_MUTATING_COMMANDS.end()));
    EXPECT_TRUE(std::is_sorted(kCommandNameTable.begin(), kCommandNameTable.end()));
}

TEST(CommandTables, LookupIsExact)
{
    struct Case {
        std::string_view name;
        bool in_names;
        bool in_mutating;
    };
    // The near misses differ from a real name by a trailing space, a capital letter or a missing
    // ending, and each must fail. The first row is a known name that is not a device change.
    Case cases[] = {
        { "desktop_open_external", true, false },
        { "desktop_append_diagnostic", true, true },
        { "desktop_append_diagnostic ", false, false },
        { "Desktop_append_diagnostic", false, false },
        { "desktop_append", false, false },
        { "", false, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(table_contains(kCommandNameTable, c.name), c.in_names) << "[" << c.name << "]";
        EXPECT_EQ(table_contains(DESKTOP_MUTATING_COMMANDS, c.name), c.in_mutating) << "[" << c.name << "]";
    }
    EXPECT_FALSE(table_contains(kReadCommandTable, "desktop_open_external"));
    EXPECT_FALSE(table_contains(kRuntimeAcquisitionCommandTable, "desktop_open_external"));
}

// Gives each test its own home folder, so a lease or lock file from one test cannot reach the
// next.
class GateTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    fs::path root() { return canonical_mutation_runtime_root().value(); }
    // Records a valid lease under the runtime root, which puts the admission into the state of a
    // removal in progress. A failed ASSERT leaves this helper but not the test that called it.
    void hold_removal() { ASSERT_TRUE(testing::record_lease(root(), testing::valid_lease(root())).has_value()); }
    // Taking the update lock succeeds only if nothing still holds it; the lock is given back when
    // the temporary result goes away.
    void expect_lock_free() { EXPECT_TRUE(try_acquire_update_lock(root()).has_value()) << "a lock was left held"; }

    static void expect_permission_error(RuntimeSurfaceError const& error, std::string const& message)
    {
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(error.state, "failed");
        EXPECT_EQ(error.category, RuntimeFailureCategory::Permission);
        // The gates pass just a category and a message, so the state, this advice and the attempt
        // counts are what RuntimeSurfaceError::make fills in for Permission.
        EXPECT_EQ(error.next_action,
                  "Check that this account can use the local service, then run Repair from the official Quillmere "
                  "download.");
        EXPECT_EQ(error.request_attempts, 1u);
        EXPECT_FALSE(error.spawn_attempted);
        EXPECT_GT(error.checked_at_ms, 0);
    }
};

TEST_F(GateTest, NativeGateRefusesAnUnclassifiedNameWithoutTouchingTheLock)
{
    auto gate = desktop_native_mutation_admission("desktop_group_list");
    ASSERT_FALSE(gate.has_value());
    EXPECT_EQ(gate.error(), kUnclassifiedDeviceChange);
    // Pins the length of the text, so an accidental edit to the constant fails even though the
    // comparison above uses that same constant.
    EXPECT_EQ(std::string(kUnclassifiedDeviceChange).size(), 71u);
    // With no lock file in the fresh home, the refusal must have come from the table lookup,
    // before the admission was asked for.
    EXPECT_FALSE(fs::exists(home.path() / ".quillmere-desktop-runtime" / kUpdateLockFileName));
    // The admitted call comes last, so nothing it leaves on disk can affect the check above.
    EXPECT_TRUE(desktop_native_mutation_admission("desktop_append_diagnostic").has_value());
}

TEST_F(GateTest, RuntimeGateConsultsTheDeviceChangeTable)
{
    // The guard is a temporary and is gone at the end of this statement, before the next gate is
    // asked.
    EXPECT_TRUE(desktop_runtime_mutation_admission("desktop_append_diagnostic").has_value());
    auto refused = desktop_runtime_mutation_admission("desktop_group_list");
    ASSERT_FALSE(refused.has_value());
    expect_permission_error(refused.error(), kUnclassifiedDeviceChange);
}

TEST_F(GateTest, RecoveryGateAdmitsOnlyTheFourRecoveryReads)
{
    struct Case {
        std::string_view name;
        bool admitted;
    };
    Case cases[] = {
        { "desktop_upgrade_status", true },
        { "desktop_network_mode_get", true },
        { "desktop_owner_device_list", true },
        { "desktop_owner_device_reconcile_jobs", true },
        { "desktop_group_list", false }, // a read, not one of the four
        { "desktop_append_diagnostic", false }, // a device change
        { "desktop_notification_handoff_poll", false }, // unclassified
    };
    for (auto const& c : cases) {
        // Declared inside the loop, so each admission is released before the next name is tried.
        auto gate = desktop_read_recovery_admission(c.name);
        EXPECT_EQ(gate.has_value(), c.admitted) << c.name;
        if (!gate) {
            expect_permission_error(gate.error(), kUnclassifiedDeviceChange);
        }
    }
}

TEST_F(GateTest, EveryGateRefusesWithTheAdmissionTextDuringARemoval)
{
    hold_removal();
    // The names used here pass their table lookups, so the refusals can come only from the
    // admission. The runtime and recovery gates must carry the same text inside a Permission
    // error.
    auto native = desktop_native_mutation_admission("desktop_append_diagnostic");
    ASSERT_FALSE(native.has_value());
    EXPECT_EQ(native.error(), kRemovalBeingPrepared);
    auto runtime = desktop_runtime_mutation_admission("desktop_orvik_service_start");
    ASSERT_FALSE(runtime.has_value());
    expect_permission_error(runtime.error(), kRemovalBeingPrepared);
    auto recovery = desktop_read_recovery_admission("desktop_upgrade_status");
    ASSERT_FALSE(recovery.has_value());
    expect_permission_error(recovery.error(), kRemovalBeingPrepared);
    // A refusal keeps no lock: the removal can still change its lease.
    auto root_path = root();
    // The three refused results are still in scope at this point, so success shows that holding a
    // refusal holds no lock.
    EXPECT_TRUE(release_active_mutation_lease(root_path, testing::valid_lease(root_path)).has_value());
    expect_lock_free();
}

TEST_F(GateTest, TaskProjectionAndRemovalChecks)
{
    EXPECT_TRUE(desktop_task_projection_read_check("desktop_owner_task_projection").has_value());
    // A refused name gets the text for reads here, and the removal check below has its own, so the
    // two refusals can be told apart.
    EXPECT_EQ(testing::failure_of(desktop_task_projection_read_check("desktop_owner_task_file_action")),
              kUnclassifiedRead);
    for (std::string_view removal : { "desktop_uninstall", "desktop_uninstall_cancel", "desktop_uninstall_acknowledge" })
        EXPECT_TRUE(desktop_removal_action_check(removal).has_value()) << removal;
    EXPECT_EQ(testing::failure_of(desktop_removal_action_check("desktop_uninstall_report")), kUnclassifiedRemovalAction);
}

}
}
