/*
 * Runs the handlers against a shell that records calls instead of opening a window. Each test gets
 * a fresh home folder, shell, drop scope and Application from SetupFixture, calls the handlers
 * directly and compares the recorded calls, dialogs, exit code or stderr traces. The notification
 * epoch is shared by the whole process, so the tests compare it with a value read beforehand and
 * not with a fixed number.
 */
#include "app/setup_hook.h"

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "gateway/app_data.h"
#include "notify/lifecycle.h"
#include "platform/testing/inline_shell.h"
#include "runtime/residency.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using platform::WindowEvent;
using platform::WindowEventKind;

// Plays both parts that a ShellBridge is built from. Requests are answered at once, with null or
// denied, and delivered messages are dropped.
struct NoFacilitiesOrPage final : platform::Facilities, platform::PageChannel {
    void open_dialog(platform::Json, platform::Reply reply) override { reply(platform::Json(nullptr)); }
    void notification_permission(platform::Reply reply) override { reply(platform::Json("denied")); }
    void request_notification_permission(platform::Reply reply) override { reply(platform::Json("denied")); }
    void send_notification(platform::Json, platform::Reply reply) override { reply(platform::Json(nullptr)); }
    void deliver(std::string const&, platform::Json const&) override {}
};

// A headless shell that records what the application asked of it.
struct FakeShell final : platform::Shell {
    // Window operations in call order, written as words such as "hide" or "size 1232x668", so one
    // comparison checks both the arguments and the sequence.
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> dialogs;
    // Empty until exit is called, which keeps "did not quit" apart from "quit with 0".
    std::optional<int> exit_code;
    // Set to false to make has_window deny main and reach the paths taken without a window.
    bool window { true };
    // An error by default, which sends the fit on to the primary monitor.
    std::expected<platform::MonitorInfo, std::string> current { std::unexpected("no current monitor") };
    std::expected<platform::MonitorInfo, std::string> primary { platform::MonitorInfo { 1.0, 0, 0, 1280, 700 } };
    // Must stay above page, which is built from it: members are initialised in declaration order.
    NoFacilitiesOrPage none;
    platform::ShellBridge page { none, none };
    // Main-thread work runs at once, on the caller's thread.
    platform::testing::InlineMainThread inline_main;

    bool run_on_main(std::function<void()> work) override { return inline_main.run_on_main(std::move(work)); }
    bool is_main_thread() const override { return inline_main.is_main_thread(); }
    bool has_window(std::string_view label) const override { return window && label == "main"; }
    std::expected<void, std::string> show_window() override { return note("show"); }
    std::expected<void, std::string> hide_window() override { return note("hide"); }
    std::expected<void, std::string> unminimize_window() override { return note("unminimize"); }
    std::expected<void, std::string> focus_window() override { return note("focus"); }
    std::expected<platform::MonitorInfo, std::string> current_monitor() override { return current; }
    std::expected<platform::MonitorInfo, std::string> primary_monitor() override { return primary; }
    // Outer and inner sizes are equal, so the fit sees a frame of zero and the expected numbers
    // need no allowance for one.
    std::expected<platform::PhysicalSize, std::string> outer_size() override
    {
        return platform::PhysicalSize { 1360, 860 };
    }
    std::expected<platform::PhysicalSize, std::string> inner_size() override
    {
        return platform::PhysicalSize { 1360, 860 };
    }
    std::expected<void, std::string> set_min_size(platform::PhysicalSize size) override
    {
        return note("min " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    std::expected<void, std::string> set_inner_size(platform::PhysicalSize size) override
    {
        return note("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
    }
    std::expected<void, std::string> set_outer_position(std::int32_t x, std::int32_t y) override
    {
        return note("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void show_message_dialog(std::string const& title, std::string const& message) override
    {
        dialogs.emplace_back(title, message);
    }
    platform::ShellBridge& bridge() override { return page; }
    int run() override { return 0; }
    // Only records the code. No run events follow, so a test that wants the clean-up has to send
    // them itself.
    void exit(int code) override { exit_code = code; }

    // Operations recorded here succeed; of the shell's answers, only the monitor lookups can be
    // made to fail.
    std::expected<void, std::string> note(std::string what)
    {
        calls.push_back(std::move(what));
        return {};
    }
};

struct SetupFixture : ::testing::Test {
    // Declared first, so the temporary home is built before the other members and destroyed after
    // them. app comes last and only borrows pointers to its neighbours.
    quillmere::testing::TempHome home;
    FakeShell shell;
    features::focus::DirectLineDropScope drop_scope;
    daemon_link::ProjectionState projection;
    Application app;

    void SetUp() override
    {
        app.shell = &shell;
        // 1360x860 with a minimum of 960x640: larger than the fake's 1280x700 primary monitor, so
        // the fit has something to change.
        app.window = platform::WindowConfig { "main", "Quillmere", 1360, 860, 960, 640 };
        app.drop_scope = &drop_scope;
        app.projection = &projection;
    }
    fs::path data() const { return gateway::app_data_dir(); }
};

TEST_F(SetupFixture, ShowingTheWindowShowsUnminimisesAndFocusesInThatOrder)
{
    show_main_window(app);
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "show", "unminimize", "focus" }));

    shell.calls.clear();
    // Without a window, nothing may reach the shell, not even a focus call; the trace is the only
    // result.
    shell.window = false;
    ::testing::internal::CaptureStderr();
    show_main_window(app);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_NE(err.find("[desktop] residency: asked to show the window, but none exists"), std::string::npos) << err;
}

TEST_F(SetupFixture, TheWindowIsFittedToTheMonitorItCanFind)
{
    // No current monitor: the primary one serves (1,280 x 700 at scale 1).
    fit_main_window_to_work_area(app);
    // The window is centred, with 48 spare pixels across giving 24 and 32 down giving 16. No "min"
    // entry appears because 1232x668 is still above the 960x640 minimum.
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "size 1232x668", "move 24,16" }));

    // A small screen lowers the minimum before sizing.
    shell.calls.clear();
    // Smaller than the 960x640 minimum in both directions, so the minimum drops to the screen's
    // size and the window fills it from 0,0. A current monitor is now known and wins over the
    // primary one.
    shell.current = platform::MonitorInfo { 1.0, 0, 0, 900, 600 };
    fit_main_window_to_work_area(app);
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "min 900x600", "size 900x600", "move 0,0" }));

    // No monitor at all: the configured size stays, with a trace.
    shell.calls.clear();
    // Both lookups have to fail, since either one alone would give the fit a monitor.
    shell.current = std::unexpected("none");
    shell.primary = std::unexpected("none");
    ::testing::internal::CaptureStderr();
    fit_main_window_to_work_area(app);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_NE(err.find("[desktop] window: no monitor to size the window for; kept the configured size"),
              std::string::npos)
        << err;
}

TEST_F(SetupFixture, ClosingHidesAndExplainsItselfOnlyOnce)
{
    auto epoch = notify::native_context_epoch().load();
    handle_window_event(app, WindowEvent { WindowEventKind::CloseRequested, "main", {}, 0, 0 });
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "hide" }));
    ASSERT_EQ(shell.dialogs.size(), 1u);
    EXPECT_EQ(shell.dialogs[0].first, "Quillmere is still running");
    // Read back from the data folder, because it is the saved record, not a variable in memory,
    // that silences later dialogs.
    EXPECT_TRUE(runtime::residency::read_state(data()).close_to_tray_hint_shown);
    // One close moves the epoch by exactly one.
    EXPECT_EQ(notify::native_context_epoch().load(), epoch + 1);

    // The second close hides the window as before, but the saved hint keeps the dialog count at
    // one.
    handle_window_event(app, WindowEvent { WindowEventKind::CloseRequested, "main", {}, 0, 0 });
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "hide", "hide" }));
    EXPECT_EQ(shell.dialogs.size(), 1u);

    // Forgetting the record brings the dialog back on the next close.
    fs::remove(data() / runtime::residency::kStateFileName);
    handle_window_event(app, WindowEvent { WindowEventKind::CloseRequested, "main", {}, 0, 0 });
    EXPECT_EQ(shell.dialogs.size(), 2u);
}

TEST_F(SetupFixture, AHintThatCannotBeSavedHidesWithoutADialog)
{
    // A folder where the state file should be: the save fails.
    fs::create_directories(data() / runtime::residency::kStateFileName / "inside");
    ::testing::internal::CaptureStderr();
    handle_window_event(app, WindowEvent { WindowEventKind::CloseRequested, "main", {}, 0, 0 });
    auto err = ::testing::internal::GetCapturedStderr();
    // The hide comes before the attempt to record, so a failed save cannot keep the window on
    // screen.
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "hide" }));
    EXPECT_TRUE(shell.dialogs.empty());
    // The expected text joins the handler's own prefix to the message returned by the failed save.
    EXPECT_NE(err.find("[desktop] residency: record close hint: save residency state: "), std::string::npos) << err;
}

TEST_F(SetupFixture, DragEventsFillAndClearTheDropScope)
{
    // The second path holds bytes outside ASCII, so the match is tried on more than plain names.
    std::vector<std::string> paths { "/home/o/a.txt", "/home/o/b\xef\xbf\xbd.txt" };
    auto epoch = notify::native_context_epoch().load();

    handle_window_event(app, WindowEvent { WindowEventKind::DragEnter, "main", paths, 0, 0 });
    handle_window_event(app, WindowEvent { WindowEventKind::DragOver, "main", paths, 0, 0 });
    // False means the paths are remembered but were not dropped; the DragOver in between changed
    // nothing.
    EXPECT_EQ(drop_scope.take_exact_dropped(paths), false);

    handle_window_event(app, WindowEvent { WindowEventKind::DragEnter, "main", paths, 0, 0 });
    handle_window_event(app, WindowEvent { WindowEventKind::DragLeave, "main", {}, 0, 0 });
    // After a leave the answer is nullopt, not false: the paths are no longer remembered at all.
    EXPECT_EQ(drop_scope.take_exact_dropped(paths), std::nullopt);

    // The scope was emptied by the leave, so this shows that a drop counts without a DragEnter
    // just before it.
    handle_window_event(app, WindowEvent { WindowEventKind::DragDrop, "main", paths, 0, 0 });
    EXPECT_EQ(drop_scope.take_exact_dropped(paths), true);

    // Drags do not move the epoch; focus changes and destruction of "main" do,
    // those of another window do not.
    EXPECT_EQ(notify::native_context_epoch().load(), epoch);
    handle_window_event(app, WindowEvent { WindowEventKind::FocusGained, "main", {}, 0, 0 });
    handle_window_event(app, WindowEvent { WindowEventKind::FocusLost, "main", {}, 0, 0 });
    handle_window_event(app, WindowEvent { WindowEventKind::Destroyed, "main", {}, 0, 0 });
    handle_window_event(app, WindowEvent { WindowEventKind::FocusGained, "other", {}, 0, 0 });
    // Gaining focus, losing it and destruction add one each; the event labelled "other" adds none.
    EXPECT_EQ(notify::native_context_epoch().load(), epoch + 3);
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(SetupFixture, TheWindowsQuitKeyQuitsAsTheTrayDoes)
{
    auto marker = notify::notification_presence_marker_path();
    // Planted so that its absence after the quit proves the removal.
    std::ofstream(marker) << "present";
    auto epoch = notify::native_context_epoch().load();

    handle_window_event(app, WindowEvent { WindowEventKind::QuitRequested, "main", {}, 0, 0 });
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_FALSE(fs::exists(marker));
    // Quitting neither hides the window first nor counts as a close request.
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_EQ(notify::native_context_epoch().load(), epoch);
}

TEST_F(SetupFixture, TheTrayMenuOpensOrQuitsByExactId)
{
    auto marker = notify::notification_presence_marker_path();
    std::ofstream(marker) << "present";

    // A trailing space, different capitals, an empty id and a mere prefix: none may pass for a
    // menu item.
    for (auto const& id : { "residency_open ", "Residency_Quit", "", "residency" })
        handle_tray_menu(app, id);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_FALSE(shell.exit_code.has_value());

    handle_tray_menu(app, "residency_open");
    EXPECT_EQ(shell.calls, (std::vector<std::string> { "show", "unminimize", "focus" }));

    ::testing::internal::CaptureStderr();
    handle_tray_menu(app, "residency_quit");
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_FALSE(fs::exists(marker));
    // The clean-up that follows an exit may run several times and says nothing.
    handle_run_event(app, platform::RunEventKind::ExitRequested);
    handle_run_event(app, platform::RunEventKind::WindowDestroyed);
    handle_run_event(app, platform::RunEventKind::Exit);
    // The capture began before the quit, so the quit itself has to be silent as well as the three
    // clean-ups.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}
}
