// The native confirmation server against a serving stand-in: the stand-in
// connects as the orvik's daemon (the very process serving its handoff
// socket), and the server answers status lines only while the code goes to
// the window. Also the request line's strict reading.

#include "notify/confirmation.h"
#include "notify/lifecycle.h"
#include "notify/native_endpoint.h"

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"
#include "platform/testing/inline_shell.h"
#include "platform/testing/recording_confirmation_window.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::notify::native_confirmation {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

constexpr char const* kCode = "QM-7K3M9P";

std::string present_line(Json const& scope, std::uint64_t expires, std::string const& id = "r1",
                         std::string const& code = kCode)
{
    return common::dump_json(Json { { "op", "present" },
                                    { "request_id", id },
                                    { "operation", "purge" },
                                    { "scope", scope },
                                    { "expires_at_unix", expires },
                                    { "code", code } });
}

class ConfirmationServerTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    // No session manager answers here: a display counts as the owner at the
    // screen.
    quillmere::testing::ScopedEnv display { "DISPLAY", ":97" };
    platform::testing::InlineMainThread main;
    platform::testing::RecordingConfirmationWindow window;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;
    Json scope;

    void SetUp() override
    {
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "a1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() });
        scope = ready_scope();
        prepare(home.path() / ".quillmere", main, window);
    }

    void TearDown() override { stop(); }

    fs::path socket_path() const { return home.path() / ".quillmere" / "runtime" / "native-confirmation.sock"; }

    // The stand-in's runtime scope, as its handoff socket announces it.
    Json ready_scope()
    {
        auto endpoint = notification_endpoint(daemon->data_dir());
        std::optional<int> fd;
        for (int i = 0; i < 100 && !fd; ++i) {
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

    // Has the serving stand-in send `line` to the desktop; the lines it got.
    Json ask(std::string const& line, char const* then, Json extra = Json::object())
    {
        auto record = daemon_link::record_for_orvik("a1");
        EXPECT_TRUE(record) << record.error();
        Json body { { "line", line }, { "then", then } };
        body.update(extra);
        auto answer = daemon_link::request_json(*record, "POST", "/__standin/native-confirmation",
                                                common::dump_json(body), 20s);
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(Json())["lines"];
    }
};

TEST_F(ConfirmationServerTest, APresentedCodeIsShownAndADaemonByteCancelsIt)
{
    struct stat info {};
    ASSERT_EQ(::lstat(socket_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ::testing::internal::CaptureStderr();
    auto lines = ask(present_line(scope, now() + 300), "byte");
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find(kCode), std::string::npos);
    EXPECT_EQ(lines, Json::array({ R"({"status":"ready"})", R"({"status":"presented","request_id":"r1"})",
                                   R"({"status":"cancelled","request_id":"r1"})" }));
    auto shown = window.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(kCode), std::string::npos);
    EXPECT_NE(shown[0].find("(a1)"), std::string::npos);
    // The window goes once the connection's task leaves its watch.
    for (int i = 0; i < 500 && window.visible(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(window.visible());
    EXPECT_GE(window.taken_down(), 1);

    // The code reached the window only: no file of the desktop holds it (the
    // stand-in's own log, the daemon's side, carries what it sent).
    auto daemon_side = standin::testing::control_dir();
    for (auto const& entry : fs::recursive_directory_iterator(home.path()))
        if (entry.is_regular_file() && !entry.path().string().starts_with(daemon_side.string()))
            EXPECT_EQ(common::read_file(entry.path()).value_or("").find(kCode), std::string::npos) << entry.path();
}

TEST_F(ConfirmationServerTest, RefusedRequestsAnswerUnavailableAfterReady)
{
    auto other = scope;
    other["daemon_boot"] = "another-boot";
    auto moved = scope;
    moved["data_root"] = scope["data_root"].get<std::string>() + "/";
    struct Case {
        std::string line;
        char const* why;
    } const cases[] = {
        { present_line(scope, now()), "expired" },
        { present_line(scope, now() + 301), "open too long" },
        { present_line(scope, now() + 60, std::string(129, 'r')), "id too long" },
        { present_line(other, now() + 60), "another runtime" },
        { present_line(moved, now() + 60), "another data folder" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(ask(c.line, "wait"), Json::array({ R"({"status":"ready"})", R"({"status":"unavailable"})" }))
            << c.why;
    // Unreadable or a lone cancel: closed without a word after ready.
    EXPECT_EQ(ask(R"({"op":"cancel","request_id":"r1"})", "wait"), Json::array({ R"({"status":"ready"})" }));
    EXPECT_EQ(ask(present_line(scope, now() + 60, "r1", "QM-0000"), "wait"), Json::array({ R"({"status":"ready"})" }));
    EXPECT_TRUE(window.messages().empty());
}

TEST_F(ConfirmationServerTest, TheOwnersCancelAndANinthConnection)
{
    auto pending = std::async(std::launch::async, [&] {
        return ask(present_line(scope, now() + 300), "wait", Json { { "wait_ms", 5000 } });
    });
    for (int i = 0; i < 200 && !window.visible(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(window.visible());
    // A second request while one window is up is refused; the first stays.
    EXPECT_EQ(ask(present_line(scope, now() + 300, "r2"), "wait"),
              Json::array({ R"({"status":"ready"})", R"({"status":"unavailable"})" }));
    EXPECT_TRUE(window.visible());
    window.press_cancel();
    EXPECT_EQ(pending.get(), Json::array({ R"({"status":"ready"})", R"({"status":"presented","request_id":"r1"})",
                                           R"({"status":"cancelled","request_id":"r1"})" }));

    // Eight daemons that hold their line take every permit; a ninth gets no
    // byte at all.
    std::vector<std::future<Json>> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(std::async(std::launch::async, [&] {
            return ask(present_line(scope, now()), "wait", Json { { "hold_ms", 1500 } });
        }));
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(ask(present_line(scope, now()), "wait"), Json::array());
    for (auto& one : held)
        EXPECT_EQ(one.get().front(), R"({"status":"ready"})");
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

    // A plain file at the endpoint is left alone and no server starts.
    stop();
    common::write_file_atomically(socket_path(), "not a socket");
    prepare(home.path() / ".quillmere", main, window);
    EXPECT_EQ(common::read_file(socket_path()).value_or(""), "not a socket");
}

}
}
