// The notification settings' commands through the handler: preferences,
// presence, permission, an orvik's policy through the stand-in, the task
// alert link through the stand-in's command line, the settings door and the
// page's own posts.

#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "notify/lifecycle.h"
#include "notify/permission.h"
#include "notify/probe.h"
#include "platform/proc.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Members are built in the order they are declared and destroyed in reverse. The home folder must
// come first because the diagnostics path is taken from it, and the harness must come last so that
// both environment variables are set before it starts and outlive it. Reordering them would change
// what the handler sees.
class NotificationCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    testing::HandlerHarness shell;

    void TearDown() override
    {
        // Both flags are process-wide, not part of the fixture, so a test that sets one, as the
        // permission test does, would otherwise leave it set for the next test in the same run.
        notify::NOTIFICATION_PRESENCE_ACTIVE = false;
        notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED = false;
    }

    platform::InvokeResult call(std::string const& name, Json args = Json::object())
    {
        return shell.call(name, std::move(args));
    }
};

TEST_F(NotificationCommandsTest, PreferencesAreKeptInTheAppDataFolder)
{
    // Loading before anything was saved is a success with an empty object, not an error.
    auto empty = call("desktop_notification_state_load");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, Json::object());

    // The state goes through whole, including the key "x". It is checked three ways: in the answer
    // to the save, in the file on disk and in a later load. A missing or unparsable file turns
    // into a null Json here, which differs from the state, so the check fails instead of throwing.
    Json state { { "permission", "granted" }, { "x", 1 } };
    auto saved = call("desktop_notification_state_save", Json { { "state", state } });
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, state);
    auto file = home.data_home() / "app.quillmere.desktop" / "notification_state.json";
    EXPECT_EQ(common::parse_json(common::read_file(file).value_or("")).value_or(Json()), state);
    EXPECT_EQ(call("desktop_notification_state_load").value_or(Json()), state);

    // Leaving out the argument is refused by name. Matching the start of the message leaves its
    // ending free to change.
    auto missing = call("desktop_notification_state_save", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().get<std::string>().starts_with(
        "invalid args `state` for command `desktop_notification_state_save`"))
        << missing.error();
}

TEST_F(NotificationCommandsTest, PresenceStatusNamesItsFiveKeysAndSortsConnectedSubscriptions)
{
    auto marker = notify::notification_presence_marker_path();
    // The file's existence is what the status reports as marker_path_exists. Creating it does not
    // switch on the active flag, which is why the expected text below has active false beside an
    // existing marker.
    std::ofstream(marker) << "1";
    auto flag = [](bool on) { return std::make_shared<std::atomic<bool>>(on); };
    shell.projection.event_subscriptions.with([&](auto& table) {
        // The ids go in unsorted, with c0 not connected. The answer must drop c0 and sort the
        // rest: b1, a1, b0 become a1, b0, b1.
        for (auto [id, on] : { std::pair { "b1", true }, { "a1", true }, { "c0", false }, { "b0", true } }) {
            daemon_link::EventSubscription subscription;
            subscription.connected = flag(on);
            table.emplace(id, std::move(subscription));
        }
    });
    auto status = call("desktop_notification_presence_status");
    ASSERT_TRUE(status) << status.error();
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(common::dump_json(*status),
              R"({"active":false,"marker_path_exists":true,"os_authorized":false,)"
              R"("subscribed_orvik_ids":["a1","b0","b1"],"confirmed_orvik_ids":[]})");
}

TEST_F(NotificationCommandsTest, PermissionReadOutsideACopyIsUnavailableAndClearsTheMarker)
{
    // The marker and the flag start out as if permission had been granted earlier, so the checks
    // after the read show that even a read with request false takes both back when the answer is
    // unavailable.
    auto marker = notify::notification_presence_marker_path();
    std::ofstream(marker) << "1";
    notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED = true;
    Json const unavailable { { "status", "unavailable" }, { "source", "macos-user-notification-center" } };
    auto read = call("desktop_notification_permission", Json { { "request", false } });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, unavailable);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED);

    // While a removal runs a read still answers; asking is a device change.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    EXPECT_EQ(call("desktop_notification_permission", Json { { "request", false } }).value_or(Json()), unavailable);
    auto asked = call("desktop_notification_permission", Json { { "request", true } });
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), gateway::kRemovalStillRunning);
    // Saving preferences is refused with the same error as asking for permission, so it too counts
    // as a change that must wait for the removal.
    auto saved = call("desktop_notification_state_save", Json { { "state", Json::object() } });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), gateway::kRemovalStillRunning);

    // The lease is still held here, yet the answer is about the argument's type: arguments are
    // checked before admission, and a malformed call gets the same message whether or not a
    // removal is running.
    auto untyped = call("desktop_notification_permission", Json { { "request", "yes" } });
    ASSERT_FALSE(untyped);
    EXPECT_TRUE(untyped.error().get<std::string>().starts_with("invalid args `request`")) << untyped.error();
}

TEST_F(NotificationCommandsTest, PolicyReadIsTheDaemonsAnswerUnchanged)
{
    auto daemon = standin::testing::StandinDaemon::start({ .orvik_id = "a1" });
    ASSERT_TRUE(daemon) << daemon.error();
    standin::testing::write_registry({ (*daemon)->registry_record() });
    auto policy = call("desktop_notify_policy_get", Json { { "orvikId", "a1" } });
    ASSERT_TRUE(policy) << policy.error();
    EXPECT_EQ((*policy)["data"]["effective_detail_level"], "compact");
    EXPECT_EQ((*policy)["data"]["policy"], "all");

    standin::testing::write_script({ { "rules", { Json { { "path", "/api/v1/notify/policy-get" }, { "status", 200 },
                                                         { "body", Json { { "effective_detail_level", "private" } } } } } } });
    EXPECT_EQ(call("desktop_notify_policy_get", Json { { "orvikId", "a1" } }).value_or(Json()),
              (Json { { "effective_detail_level", "private" } }));

    auto unknown = call("desktop_notify_policy_get", Json { { "orvikId", "zz" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "ORvik zz is not available on this device.");
}

TEST_F(NotificationCommandsTest, TaskAlertLinkReadsTheDaemonsSetupStatus)
{
    // Each case pairs what the command line prints with the exact answer expected. In the first,
    // the nested hook flag is lifted to hook_installed, and the stop hook, absent from the output,
    // is reported as null rather than false. In the second, output that is not JSON still gives a
    // successful answer, with state "unknown" and a sentence in error.
    struct Case {
        char const* stdout_text;
        char const* answer;
    } const cases[] = {
        { R"({"push_route_status":"awaiting_first_message","claude_code_jsonl":{"hook_installed":true}})",
          R"({"state":"linked","push_route_status":"awaiting_first_message","hook_installed":true,"stop_hook_installed":null,"probe_status":"","error":""})" },
        { "not json",
          R"({"state":"unknown","push_route_status":"","hook_installed":false,"stop_hook_installed":null,"probe_status":"","error":"The local service did not report notification status."})" },
    };
    for (auto const& c : cases) {
        standin::testing::write_script(
            { { "rules", { Json { { "cli", { "setup-status", "--json" } }, { "stdout", c.stdout_text } } } } });
        auto answer = call("desktop_task_notification_status");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(common::dump_json(*answer), c.answer);
    }
    // The log shows that the status came from running the program named by the fixture's
    // environment variable, with exactly these two arguments.
    auto runs = standin::testing::read_log("cli");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back()["args"], Json::array({ "setup-status", "--json" }));

    // Unscripted, the stand-in reports its own route, as a daemon does.
    standin::testing::write_script({ { "rules", Json::array() } });
    auto own = call("desktop_task_notification_status");
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ((*own)["state"], "waiting_first");
    EXPECT_EQ((*own)["error"], "");
}

// Settings asked for while it was not open is the program itself, running
// until the owner closes it: the door answers once it has started and
// leaves it running in a session of its own; when it ends it is collected.
// A program that cannot be started answers the failure at once.
TEST_F(NotificationCommandsTest, SettingsDoorStartsSettingsAndLeavesItRunning)
{
    auto bin = home.path() / "settings-bin";
    fs::create_directory(bin);
    // With PATH reduced to one empty folder no settings program can be found, and the machine's
    // real one cannot be opened by the test. It also means the script below has to name mv and
    // sleep by their full paths.
    quillmere::testing::ScopedEnv path("PATH", bin.string());
    auto missing = call("desktop_open_notification_settings");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Quillmere couldn't open your notification settings.");

    // Settings as a stand-in: it says its process id and its argument, then
    // stays until the test closes it (only after the door has answered).
    auto said = home.path() / "settings-said";
    auto closed = home.path() / "settings-closed";
    {
        // The inner block closes the stream, so the whole script is on disk before it is made
        // executable and started.
        std::ofstream settings(bin / "gnome-control-center");
        // The script writes to a ".part" file and renames it, so the wait below cannot find the
        // file while it is half written. It then loops until the closing file exists.
        settings << "#!/bin/sh\n"
                 << "echo \"$$ $1\" > '" << said.string() << ".part' && /bin/mv '" << said.string() << ".part' '"
                 << said.string() << "'\n"
                 << "while [ ! -e '" << closed.string() << "' ]; do /bin/sleep 0.05; done\n";
    }
    fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
    // Whatever fails below, the stand-in is closed at the end.
    struct CloseAtEnd {
        fs::path file;
        // Creating the file ends the script's loop. A failed ASSERT returns from the test early,
        // but this destructor still runs, and it runs before the fixture removes the home folder.
        ~CloseAtEnd() { std::ofstream touched(file); }
    } close_at_end { closed };
    // The script cannot end before the closing file is there, so a door that waited for the
    // program would not return from this call.
    auto opened = call("desktop_open_notification_settings");
    ASSERT_TRUE(opened) << opened.error().dump();
    EXPECT_EQ(*opened, (Json { { "status", "opened" } }));

    while (!fs::exists(said))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A failed read leaves the id at 0, which the assertion below stops on. That matters because
    // getsid(0) would ask about the test's own process.
    pid_t pid = 0;
    std::string argument;
    std::ifstream(said) >> pid >> argument;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(argument, "notifications");
    EXPECT_TRUE(platform::process_exists(pid));
    EXPECT_FALSE(platform::process_is_zombie(pid));
    // A process whose session id equals its own id leads that session, so it is no longer in the
    // session of the program that started it.
    EXPECT_EQ(::getsid(pid), pid);

    // The owner closes Settings: it ends and nothing of it is left behind.
    ASSERT_TRUE(common::write_file_atomically(closed, ""));
    // An ended child keeps its process entry until its parent collects it, so this waits for the
    // collecting as well as for the exit.
    while (platform::process_exists(pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(NotificationCommandsTest, ActionablePostsOutsideACopyAnswerFalseUnderTheAdmission)
{
    // Empty strings are accepted, as subtitle and groupId show, but a missing key is refused, as
    // the erased replaceId shows below. A post that was not shown is a successful answer of false,
    // not an error.
    Json post { { "title", "Ana" },     { "body", "Hello" },          { "subtitle", "" },
                { "orvikId", "a1" },    { "surface", "chats" },        { "notificationId", "n1" },
                { "groupId", "" },      { "replaceId", "chat-a1" } };
    auto answered = call("desktop_notify_actionable", post);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(*answered, false);

    auto missing = post;
    missing.erase("replaceId");
    auto refused = call("desktop_notify_actionable", missing);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `replaceId`")) << refused.error();

    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto held = call("desktop_notify_actionable", post);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), gateway::kRemovalStillRunning);
    // A guard that matches no pending offer answers false before any
    // admission.
    auto guarded = post;
    // The removal lease is still held, so a plain post would fail here as it did just above.
    // Getting false shows that the guard is looked at first. An error would become null and fail
    // the comparison.
    guarded["handoffGuard"] = Json { { "context_revision", 0 }, { "delivery_id", "d1" }, { "generation", "g:0" } };
    EXPECT_EQ(call("desktop_notify_actionable", guarded).value_or(Json()), false);
}

// A post whose work dies is answered as a dead worker under its label, and
// the probe records the post as rejected, as for any post not shown.
TEST_F(NotificationCommandsTest, APostThatDiesIsRecordedRejected)
{
    std::vector<std::string> stages;
    // The session's sink may be called from the thread that does the post, so the list is guarded
    // both there and in the final check.
    std::mutex stages_lock;
    notify::notification_handoff::probe::Session session {
        [] { return std::chrono::steady_clock::now(); },
        [&](std::string_view line) {
            // The JSON is taken from the first brace on, skipping whatever precedes it. The sink
            // relies on the line having a brace: without one, substr would throw.
            auto parsed = common::parse_json(line.substr(line.find('{')));
            std::lock_guard lock(stages_lock);
            stages.push_back(parsed.value_or(Json())["stage"]);
        }
    };
    auto* previous = notify::notification_handoff::probe::testing::replace_session(&session);
    notify::testing::set_post_hook([] { throw std::runtime_error("server gone"); });
    Json post { { "title", "Ana" }, { "body", "" },           { "subtitle", "" }, { "orvikId", "a1" },
                { "surface", "" },  { "notificationId", "n" }, { "groupId", "" },  { "replaceId", "" } };
    auto died = call("desktop_notify_actionable", post);
    // The hook and the session are put back before the first ASSERT, since a failing ASSERT
    // returns at once. The session is a local that refers to other locals, so it must not stay
    // installed after the test ends.
    notify::testing::set_post_hook({});
    notify::notification_handoff::probe::testing::replace_session(previous);
    ASSERT_FALSE(died);
    EXPECT_TRUE(died.error().get<std::string>().starts_with("actionable notification worker stopped: ")) << died.error();
    std::lock_guard lock(stages_lock);
    // The order counts: the attempt is recorded first and its rejection second, although the work
    // ended in an exception.
    EXPECT_EQ(stages, (std::vector<std::string> { "native_post", "native_rejected" }));
}

}
}
