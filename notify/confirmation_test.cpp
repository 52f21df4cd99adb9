// The native confirmation server against serving stand-ins: a stand-in
// connects as the orvik's daemon (the very process serving its handoff
// socket) and the server answers status lines only, while the code goes to
// the window (a recording one here). The console test and the clock are the
// test's own.

#include "notify/confirmation.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "gateway/lease_fixture.h"
#include "platform/testing/inline_shell.h"
#include "platform/testing/recording_confirmation_window.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillmere::notify::native_confirmation {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

constexpr char const* kCode = "QM-7K3M9P";
// 2023-11-14 22:13:20 UTC; the tests' clock stands there.
constexpr std::uint64_t kNow = 1'700'000'000;

Json const kReady = R"({"status":"ready"})";
Json const kUnavailable = R"({"status":"unavailable"})";
Json const kPresented = R"({"status":"presented","request_id":"r1"})";
Json const kCancelled = R"({"status":"cancelled","request_id":"r1"})";

template <typename Condition>
bool eventually(Condition condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(DisplayLabel, DropsControlsAndBidiAndCutsAt64Characters)
{
    struct Case {
        std::string in, out;
    } const cases[] = {
        { "Ada", "Ada" },
        { "A\x01" "d\x1f" "a\x7f", "Ada" },
        { "A\xc2\x80\xc2\x9f" "da", "Ada" },
        { "\xe2\x80\xaa" "Ada\xe2\x80\xae", "Ada" },
        { "\xe2\x81\xa6" "Ada\xe2\x81\xa9", "Ada" },
        { "\xe2\x80\x8f" "Ada", "\xe2\x80\x8f" "Ada" }, // a mark, not an embedding, override or isolate
        { std::string(70, 'x'), std::string(64, 'x') },
        { [] { std::string s; for (int i = 0; i < 70; ++i) s += "\xc3\xa9"; return s; }(),
          [] { std::string s; for (int i = 0; i < 64; ++i) s += "\xc3\xa9"; return s; }() },
        { "\xff" "Ada", "\xef\xbf\xbd" "Ada" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(display_label(c.in), c.out) << c.in;
    }
}

class ConfirmationServerTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    quillmere::testing::ScopedEnv zone { "TZ", "<+03>-3" };
    platform::testing::InlineMainThread main;
    platform::testing::RecordingConfirmationWindow window;
    std::atomic<bool> at_console { true };
    std::atomic<std::uint64_t> clock { kNow };
    std::unique_ptr<standin::testing::StandinDaemon> daemon;
    Json record;
    Json scope;

    void SetUp() override
    {
        ::tzset();
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        record = daemon->registry_record();
        record["display_name"] = "Ada";
        standin::testing::write_registry({ record });
        scope = ready_scope(*daemon);
        ASSERT_TRUE(scope.is_object());
        start_server();
    }

    void TearDown() override
    {
        stop();
        ::tzset();
    }

    void start_server()
    {
        prepare(home.path() / ".quillmere", main, window,
                Environment { [this] { return at_console.load(); }, [this] { return clock.load(); } });
    }

    fs::path socket_path() const { return home.path() / ".quillmere" / "runtime" / "native-confirmation.sock"; }

    // A stand-in's runtime scope, as its handoff socket announces it.
    static Json ready_scope(standin::testing::StandinDaemon const& which)
    {
        auto endpoint = notification_endpoint(which.data_dir());
        std::optional<int> fd;
        for (int i = 0; i < 200 && !fd; ++i) {
            fd = connect_unix(endpoint, 1s);
            if (!fd)
                std::this_thread::sleep_for(20ms);
        }
        if (!fd)
            return Json();
        write_all_within(*fd, "{\"artifact_proof\":null}\n", 1s);
        LineReader reader(*fd);
        auto line = reader.read_line(65'537, 2s);
        ::close(*fd);
        return Json::parse(line.value_or("{}"))["scope"];
    }

    // Has a serving stand-in ask the desktop; every line it got back.
    Json ask(Json body, std::string const& orvik = "o1")
    {
        auto asker = daemon_link::record_for_orvik(orvik);
        EXPECT_TRUE(asker) << asker.error();
        auto answer = daemon_link::request_json(*asker, "POST", "/__standin/native-confirmation",
                                                common::dump_json(body), 20s);
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(Json())["lines"];
    }

    static Json present(char const* then, Json fields = Json::object(), Json extra = Json::object())
    {
        Json request { { "request_id", "r1" }, { "expires_at_unix", kNow + 120 }, { "code", kCode } };
        if (fields.is_object())
            request.update(fields);
        Json body { { "request", request }, { "then", then } };
        if (extra.is_object())
            body.update(extra);
        return body;
    }
};

TEST_F(ConfirmationServerTest, APresentedCodeIsShownAndEveryCancelWithdrawsIt)
{
    struct stat info {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(socket_path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    auto const informative = std::string("Remove Quillmere and all local data for this user on this computer, "
                                         "including other ORviks.\n")
        + "Requested from: Ada (o1)\n\nEnter this code in your assistant only if you want to continue:\n" + kCode
        + "\n\nExpires at 01:15:20.\nClosing this window cancels the request.";
    struct Case {
        char const* how;
        char const* then;
        std::function<void()> owner;
    } const cases[] = {
        { "a byte from the daemon", "byte", nullptr },
        { "the daemon hangs up", "hangup", nullptr },
        { "the button", "wait", [this] { window.press_button(); } },
        { "the window's close", "wait", [this] { window.close_window(); } },
    };
    for (auto const& c : cases) {
        auto before = window.shown().size();
        ::testing::internal::CaptureStderr();
        auto pending = std::async(std::launch::async,
                                  [&] { return ask(present(c.then, Json::object(), Json { { "wait_ms", 8000 } })); });
        if (c.owner) {
            ASSERT_TRUE(eventually([&] { return window.visible(); })) << c.how;
            c.owner();
        }
        EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled })) << c.how;
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find(kCode), std::string::npos);
        // The window is withdrawn as the connection's task leaves.
        ASSERT_TRUE(eventually([&] {
            return !window.visible() && window.steps().back() == "release";
        })) << c.how;
        auto shown = window.shown();
        ASSERT_EQ(shown.size(), before + 1) << c.how;
        EXPECT_EQ(shown.back().title, "Quillmere");
        EXPECT_EQ(shown.back().message, "Confirm removal of Quillmere data");
        EXPECT_EQ(shown.back().button, "Cancel request");
        EXPECT_EQ(shown.back().informative, platform::kConfirmationCancelledText) << "withdrawn";
        // Withdrawn with its text replaced first, whatever came before.
        auto steps = window.steps();
        auto last = std::ranges::find(steps.rbegin(), steps.rend(), std::string("open")).base();
        std::vector<std::string> tail(last, steps.end());
        ASSERT_GE(tail.size(), 3u) << c.how;
        EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
                  (std::vector<std::string> { "informative:Request cancelled.", "order_out", "release" }))
            << c.how;
    }
    // What the window was given, before its withdrawal.
    auto pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    EXPECT_EQ(window.shown().back().informative, informative);
    window.press_button();
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));

    // The code reached the window only: no file of the desktop holds it (the
    // stand-in's own log, the daemon's side, carries what it sent).
    auto daemon_side = standin::testing::control_dir();
    for (auto const& entry : fs::recursive_directory_iterator(home.path()))
        if (entry.is_regular_file() && !entry.path().string().starts_with(daemon_side.string())) {
            EXPECT_EQ(common::read_file(entry.path()).value_or("").find(kCode), std::string::npos) << entry.path();
        }
}

TEST_F(ConfirmationServerTest, AnAccountDeletionShowsItsOwnTexts)
{
    auto pending = std::async(std::launch::async, [&] {
        return ask(present("wait", { { "operation", "account_delete" } }, { { "wait_ms", 8000 } }));
    });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    auto shown = window.shown().back();
    EXPECT_EQ(shown.message, "Confirm account deletion");
    EXPECT_TRUE(shown.informative.starts_with("Delete this ORvik's account data.\nRequested from: Ada (o1)\n"));
    window.press_button();
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));
}

TEST_F(ConfirmationServerTest, ShownNamesAreFilteredAndCut)
{
    record["display_name"] = "\xe2\x80\xae" + std::string(70, 'A') + "\x07";
    standin::testing::write_registry({ record });
    auto pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    EXPECT_NE(window.shown().back().informative.find("Requested from: " + std::string(64, 'A') + " (o1)\n"),
              std::string::npos);
    window.close_window();
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));
}

TEST_F(ConfirmationServerTest, RefusedRequestsAnswerUnavailableAfterReady)
{
    auto other_boot = scope;
    other_boot["daemon_boot"] = "another-boot";
    auto slash = scope;
    slash["data_root"] = scope["data_root"].get<std::string>() + "/";
    struct Case {
        char const* why;
        Json fields;
    } const cases[] = {
        { "expired", { { "expires_at_unix", kNow } } },
        { "more than 300 s ahead", { { "expires_at_unix", kNow + 301 } } },
        { "empty id", { { "request_id", "" } } },
        { "id past 128 bytes", { { "request_id", std::string(129, 'r') } } },
        { "another runtime", { { "scope", other_boot } } },
        { "a data root other than the registry's", { { "scope", slash } } },
        { "an orvik the registry lacks", { { "scope", Json { { "daemon_boot", scope["daemon_boot"] },
                                                             { "data_root", scope["data_root"] },
                                                             { "orvik_id", "o9" } } } } },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ask(present("wait", c.fields)), Json::array({ kReady, kUnavailable })) << c.why;
    }
    EXPECT_EQ(ask(present("wait", { { "expires_at_unix", kNow + 300 } }, { { "then", "byte" } })),
              Json::array({ kReady, kPresented, kCancelled }))
        << "300 s ahead is still taken";

    // Unreadable or a lone cancel: closed without a word after ready.
    EXPECT_EQ(ask(Json { { "line", R"({"op":"cancel","request_id":"r1"})" } }), Json::array({ kReady }));
    EXPECT_EQ(ask(present("wait", { { "code", "QM-7K3M9U" } })), Json::array({ kReady }));

    auto archived = record;
    archived["archived"] = true;
    standin::testing::write_registry({ archived });
    EXPECT_EQ(ask(present("wait")), Json::array({ kReady, kUnavailable })) << "archived";
    standin::testing::write_registry({ record });

    at_console = false;
    EXPECT_EQ(ask(present("wait")), Json::array({ kReady, kUnavailable })) << "locked console";
    at_console = true;

    {
        auto lease = gateway::testing::hold_removal_lease();
        ASSERT_TRUE(lease);
        EXPECT_EQ(ask(present("wait")), Json::array({ kReady, kUnavailable })) << "removal lease held";
    }
    EXPECT_EQ(window.shown().size(), 1u) << "only the 300 s request came up";
}

TEST_F(ConfirmationServerTest, TheRequestLineIsBoundedInBytesAndTime)
{
    // A request padded with blanks to a line of `total` bytes, its line feed
    // included.
    auto const request = common::dump_json(present_request("r1", "purge", scope, Json(kNow + 120), kCode));
    auto padded = [&](std::size_t total) {
        auto text = request;
        text.insert(text.size() - 1, std::string(total - 1 - text.size(), ' '));
        return text;
    };
    EXPECT_EQ(ask(Json { { "line", padded(65'536) }, { "then", "byte" } }),
              Json::array({ kReady, kPresented, kCancelled }))
        << "65,536 bytes with the line feed are read";
    EXPECT_EQ(ask(Json { { "line", padded(65'537) }, { "then", "byte" } }), Json::array({ kReady })) << "one byte more";
    EXPECT_EQ(ask(Json { { "line", request }, { "no_newline", true } }), Json::array({ kReady }))
        << "the stream ends before the line feed";
    EXPECT_EQ(window.shown().size(), 1u) << "only the line within its bound came up";

    // A daemon that is let in and sends nothing is let go once its time for
    // the line is up, with no further word.
    stop();
    prepare(home.path() / ".quillmere", main, window,
            Environment { [this] { return at_console.load(); }, [this] { return clock.load(); }, 300ms });
    auto asker = daemon_link::record_for_orvik("o1");
    ASSERT_TRUE(asker) << asker.error();
    auto silent = daemon_link::request_json(*asker, "POST", "/__standin/native-confirmation",
                                            R"({"silent":true})", 40s);
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ((*silent)["lines"], Json::array({ kReady }));
    EXPECT_EQ((*silent)["after_ready"], "closed");
}

TEST_F(ConfirmationServerTest, AHandoffSocketServedByAnotherProcessIsRefused)
{
    auto second = standin::testing::StandinDaemon::start({ .orvik_id = "o2" });
    ASSERT_TRUE(second) << second.error();
    standin::testing::write_registry({ record, (*second)->registry_record() });
    ASSERT_TRUE(ready_scope(**second).is_object());
    // o2 asks in o1's name: o1's handoff socket is served by another process.
    EXPECT_EQ(ask(present("wait", { { "scope", scope } }), "o2"), Json::array({ kReady, kUnavailable }));
    EXPECT_TRUE(window.shown().empty());
}

TEST_F(ConfirmationServerTest, TheWindowGoesWhenTheRequestStopsHolding)
{
    // The expiry passes.
    auto pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    clock = kNow + 120;
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));
    EXPECT_TRUE(eventually([&] { return !window.visible(); }));
    clock = kNow;

    // The orvik is archived meanwhile.
    pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    auto archived = record;
    archived["archived"] = true;
    standin::testing::write_registry({ archived });
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));
    EXPECT_TRUE(eventually([&] { return !window.visible(); }));
    standin::testing::write_registry({ record });

    // The screen locks.
    pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    at_console = false;
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));
    EXPECT_TRUE(eventually([&] { return !window.visible(); }));
}

// A shell whose main loop has ended: nothing reaches the main thread.
class EndedMainThread final : public platform::MainThread {
public:
    bool run_on_main(std::function<void()>) override { return false; }
    bool is_main_thread() const override { return false; }
};

// A shell that hands main-thread work to a thread of its own that is not
// its main thread.
class StrayMainThread final : public platform::MainThread {
public:
    bool run_on_main(std::function<void()> work) override
    {
        std::thread(std::move(work)).detach();
        return true;
    }
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main; }

private:
    std::thread::id m_main { std::this_thread::get_id() };
};

// A shell that runs main-thread work at once and counts what reaches it
// once its owner has stopped the server.
class CountingMainThread final : public platform::MainThread {
public:
    bool run_on_main(std::function<void()> work) override
    {
        if (stopped)
            ++after_stop;
        work();
        return true;
    }
    bool is_main_thread() const override { return true; }
    std::atomic<bool> stopped { false };
    std::atomic<int> after_stop { 0 };
};

TEST_F(ConfirmationServerTest, NothingReachesTheMainThreadOnceStopReturns)
{
    stop();
    static CountingMainThread counting; // a thread left by an old build would still find it
    prepare(home.path() / ".quillmere", counting, window,
            Environment { [this] { return at_console.load(); }, [this] { return clock.load(); } });
    auto pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    stop();
    counting.stopped = true;
    // The connection's task ended inside stop(): the daemon got the cancel,
    // and the window's withdrawal ran before stop() returned.
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));
    EXPECT_FALSE(window.visible());
    EXPECT_EQ(counting.after_stop, 0);
    start_server();
}

TEST_F(ConfirmationServerTest, ARefusedDispatchEndsTheConnectionWithoutAnAnswer)
{
    stop();
    static EndedMainThread ended; // outlives the server's last jobs, which end after this body
    prepare(home.path() / ".quillmere", ended, window,
            Environment { [this] { return at_console.load(); }, [this] { return clock.load(); } });
    EXPECT_EQ(ask(present("wait")), Json::array({ kReady }));
    EXPECT_TRUE(window.shown().empty());
}

TEST_F(ConfirmationServerTest, NoWindowIsBuiltOffTheMainThread)
{
    stop();
    static StrayMainThread stray; // outlives the server's last jobs
    prepare(home.path() / ".quillmere", stray, window,
            Environment { [this] { return at_console.load(); }, [this] { return clock.load(); } });
    EXPECT_EQ(ask(present("wait")), Json::array({ kReady, kUnavailable }));
    EXPECT_TRUE(window.shown().empty());
}

TEST_F(ConfirmationServerTest, OneWindowAtATimeAndAtMostEightConnections)
{
    auto pending = std::async(std::launch::async, [&] { return ask(present("wait", {}, { { "wait_ms", 8000 } })); });
    ASSERT_TRUE(eventually([&] { return window.visible(); }));
    // A second request while one window is up is refused; the first stays.
    EXPECT_EQ(ask(present("wait", { { "request_id", "r2" } })), Json::array({ kReady, kUnavailable }));
    EXPECT_TRUE(window.visible());
    window.press_button();
    EXPECT_EQ(pending.get(), Json::array({ kReady, kPresented, kCancelled }));

    // Eight daemons that hold their line take every permit; a ninth, asking
    // once all eight were let in and while they still hold, gets no byte at
    // all. The eight are given as long as a starved machine needs to send.
    stop();
    prepare(home.path() / ".quillmere", main, window,
            Environment { [this] { return at_console.load(); }, [this] { return clock.load(); }, 60s });
    auto const readied = standin::testing::read_log("confirmation_ready").size();
    std::vector<std::future<Json>> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(std::async(std::launch::async, [&] {
            return ask(present("wait", { { "expires_at_unix", kNow } }, { { "hold_until_file", "release-eight" } }));
        }));
    ASSERT_TRUE(eventually([&] { return standin::testing::read_log("confirmation_ready").size() == readied + 8; }));
    EXPECT_EQ(ask(present("wait")), Json::array());
    ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "release-eight", ""));
    for (auto& one : held) {
        EXPECT_EQ(one.get().front(), kReady);
    }
}

TEST_F(ConfirmationServerTest, TheSocketStaysInTheDefaultFolderAndAStaleOneIsReplaced)
{
    stop();
    EXPECT_FALSE(fs::exists(socket_path()));
    // A socket left by a crashed run: nobody listens there.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    quillmere::testing::ScopedEnv root("QUILLMERE_ORVIK_ROOT_DIR", (home.path() / "elsewhere").string());
    prepare(daemon_link::platform_default_data_dir(), main, window);
    struct stat info {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto live = connect_unix(socket_path(), 1s);
    ASSERT_TRUE(live.has_value());
    ::close(*live);

    // A socket another live server holds keeps this one from starting, and
    // stopping leaves that server's file alone.
    stop();
    ASSERT_FALSE(fs::exists(socket_path()));
    int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    start_server();
    stop();
    EXPECT_TRUE(fs::exists(socket_path()));
    ::close(other);
    fs::remove(socket_path());

    // A server stopping after its file was replaced leaves the new one.
    start_server();
    ASSERT_TRUE(fs::exists(socket_path()));
    fs::remove(socket_path());
    int newer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(newer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    stop();
    EXPECT_TRUE(fs::exists(socket_path()));
    ::close(newer);
    fs::remove(socket_path());

    // A plain file at the endpoint is left alone and no server starts.
    common::write_file_atomically(socket_path(), "not a socket");
    start_server();
    EXPECT_EQ(common::read_file(socket_path()).value_or(""), "not a socket");
}

}
}
