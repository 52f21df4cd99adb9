#include "app/testing/standin_orviks_fixture.h"
#include "daemon_link/registry.h"
#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "provision/network_surface.h"
#include "runtime/acquisition.h"
#include "runtime/agentd_locator.h"
#include "runtime/relaunch.h"
#include "runtime/runtime_start.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/process.h"
#include "common/testing/foreign_listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using standin::testing::write_script;

constexpr char const* kCannotVerify = "Quillmere could not verify the local service setup.";

// The network mode and offline update commands through the handler, against
// stand-in daemons.
class NetworkCommandsTest : public app::testing::StandinOrviksTest {
protected:
    std::size_t serve_runs() const
    {
        std::size_t count = 0;
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve")
                ++count;
        return count;
    }

    static Json without_time(Json error)
    {
        EXPECT_GT(error.value("checked_at_ms", std::uint64_t(0)), 0u) << error.dump();
        error.erase("checked_at_ms");
        return error;
    }

    void hold_removal_lease()
    {
        auto root = gateway::canonical_mutation_runtime_root();
        ASSERT_TRUE(root);
        auto lease = gateway::testing::valid_lease(*root, gateway::MutationLeaseStage::MonitorSpawned);
        ASSERT_TRUE(gateway::testing::record_lease(*root, lease));
        fs::create_directory(lease.report_path.parent_path());
        gateway::testing::write_text(lease.report_path.parent_path() / "request.v3.json", "{}");
    }
};

TEST_F(NetworkCommandsTest, ModeChangeWithNothingToChangeIsRefusedAfterTheRegistryRead)
{
    auto none = call("desktop_network_mode_set", Json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error()["category"], "invalid_input");
    EXPECT_EQ(none.error()["message"], "No ORvik is set up on this device yet.");

    standin::testing::write_registry({ running("a") });
    for (auto const& args : { Json::object(), Json { { "mode", "  " }, { "hub", "\t\u00a0" } } }) {
        auto blank = call("desktop_network_mode_set", args);
        ASSERT_FALSE(blank) << args.dump();
        EXPECT_EQ(without_time(blank.error()).dump(),
                  R"({"state":"failed","category":"invalid_input","message":"Tell me what to change: a mode (\"lan\" or \"internet\") or a hub address.",)"
                  R"("next_action":"Review the details you entered, then try again.","request_attempts":1,"spawn_attempted":false})")
            << args.dump();
    }
    EXPECT_TRUE(requests("/api/v1/system/network-mode").empty());

    auto wrong_type = call("desktop_network_mode_set", Json { { "mode", 5 } });
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error(), "invalid args `mode` for command `desktop_network_mode_set`: invalid type: integer "
                                  "`5`, expected a string");
}

TEST_F(NetworkCommandsTest, BlankUpdateFolderNeverReachesADaemonAndAFolderIsSentTrimmed)
{
    standin::testing::write_registry({ running("a") });
    auto blank = call("desktop_upgrade_import", Json { { "path", " \t " } });
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error()["category"], "invalid_input");
    EXPECT_EQ(blank.error()["message"], "Choose the update folder to import.");
    EXPECT_TRUE(standin::testing::read_log("http").empty());

    auto missing = call("desktop_upgrade_import", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `path` for command `desktop_upgrade_import`: command desktop_upgrade_import "
                               "missing required key path");

    auto folder = home.path() / "QuillmereAi-v0.1.59";
    fs::create_directories(folder);
    auto imported = call("desktop_upgrade_import", Json { { "path", "  " + folder.string() + "\n" } });
    ASSERT_TRUE(imported) << imported.error().dump();
    EXPECT_EQ((*imported)["data"]["status"], "imported");
    EXPECT_EQ((*imported)["runtime_acquisition"]["state"], "available");
    auto sent = requests("/api/v1/system/upgrade-import");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(body_of(sent[0]), (Json { { "path", folder.string() } }).dump());
    EXPECT_EQ(sent[0]["authorized"], true);

    // Checking the folder is the daemon's work; its refusal comes back as is.
    auto refused = call("desktop_upgrade_import", Json { { "path", (home.path() / "nowhere").string() } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["category"], "invalid_input");
    EXPECT_EQ(refused.error()["message"], "The update folder was not found.");
}

TEST_F(NetworkCommandsTest, TheHomeHolderAnswersOnlyFromThisComputer)
{
    // Each case's holder read must be answered to be judged: a busy machine
    // can take longer than the owner's 750 ms.
    provision::testing::set_holder_probe_limit(std::chrono::seconds(30));
    struct Restore {
        ~Restore() { provision::testing::set_holder_probe_limit(std::chrono::milliseconds(750)); }
    } restore;
    auto a = running("a");
    auto b = running("b");
    auto c = running("c", true);
    auto b_socket = daemons["b"]->endpoint();
    auto holder = [](Json id, Json endpoint) {
        return Json { { "data", { { "holder_orvik_id", std::move(id) }, { "holder_ipc_endpoint", std::move(endpoint) } } } };
    };
    struct Case {
        char const* name;
        std::optional<Json> probe_rule; // the home-holder answer; nullopt: the stand-in's own (none named)
        bool b_archived;
        std::string answered_by; // "" for the refusal
    } cases[] = {
        { "no holder named", std::nullopt, false, "a" },
        { "holder by uds:", Json { { "body", holder("b", "uds:" + b_socket) } }, false, "b" },
        { "holder by bare path", Json { { "body", holder("b", b_socket) } }, false, "b" },
        { "holder over loopback TCP", Json { { "body", holder("c", "tcp:" + daemons["c"]->endpoint()) } }, false, "c" },
        { "archived holder", Json { { "body", holder("b", b_socket) } }, true, "a" },
        { "holder not on this computer's registry", Json { { "body", holder("ghost", b_socket) } }, false, "a" },
        { "endpoint not text", Json { { "body", holder("b", 7) } }, false, "a" },
        { "holder read fails", Json { { "status", 500 }, { "body", Json::object() } }, false, "a" },
        { "holder read hangs up", Json { { "close", true } }, false, "a" },
        { "remote TCP holder", Json { { "body", holder("b", "tcp:10.0.0.5:7000") } }, false, "" },
        { "relative socket holder", Json { { "body", holder("b", "uds:bots/b/agentd.sock") } }, false, "" },
    };
    for (auto const& c_ : cases) {
        auto b_record = b;
        b_record["archived"] = c_.b_archived;
        standin::testing::write_registry({ a, b_record, c }, "a");
        Json rules = Json::array();
        if (c_.probe_rule) {
            auto rule = *c_.probe_rule;
            rule["orvik"] = "a";
            rule["method"] = "GET";
            rule["path"] = "/api/v1/device-sync/project";
            rules.push_back(rule);
        }
        write_script(Json { { "rules", rules } });
        auto before = requests("/api/v1/system/network-mode").size();
        auto answer = call("desktop_network_mode_get", Json::object());
        auto sent = requests("/api/v1/system/network-mode");
        if (c_.answered_by.empty()) {
            ASSERT_FALSE(answer) << c_.name;
            EXPECT_EQ(answer.error()["category"], "data_integrity") << c_.name;
            EXPECT_EQ(answer.error()["message"], kCannotVerify) << c_.name;
            EXPECT_EQ(sent.size(), before) << c_.name;
            continue;
        }
        ASSERT_TRUE(answer) << c_.name << ": " << answer.error().dump();
        ASSERT_EQ(sent.size(), before + 1) << c_.name;
        EXPECT_EQ(sent.back()["orvik"], c_.answered_by) << c_.name;
        EXPECT_EQ(sent.back()["authorized"], true) << c_.name;
    }
    // The registry file keeps every orvik at its own endpoint.
    auto registry = daemon_link::read_registry(daemon_link::orvik_root_dir());
    ASSERT_TRUE(registry && *registry);
    EXPECT_EQ((*registry)->orviks[1].ipc_endpoint, b_socket);
}

// With every orvik archived and no default named, system requests still go
// to the first record rather than finding no orvik set up.
TEST_F(NetworkCommandsTest, EveryOrvikArchivedStillAsksTheFirst)
{
    auto a = running("a");
    auto b = running("b");
    a["archived"] = true;
    b["archived"] = true;
    standin::testing::write_registry({ a, b });
    auto answer = call("desktop_network_mode_get", Json::object());
    ASSERT_TRUE(answer) << answer.error().dump();
    auto sent = requests("/api/v1/system/network-mode");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["orvik"], "a");
}

// The status read looks the daemon up first, as the retry does: with the
// managed copy missing, that lookup tries to put it back and says why it
// did not; the answer stays the fixed one.
TEST_F(NetworkCommandsTest, LocalNetworkStatusLooksTheDaemonUpFirst)
{
    quillmere::testing::ScopedEnv no_override("QUILLMERE_DESKTOP_AGENTD_BIN", std::nullopt);
    quillmere::testing::ScopedEnv no_variable("QUILLMERE_AGENTD_BIN", std::nullopt);
    runtime::agentd_locator::testing::forget_noted_missing_runtime();
    ::testing::internal::CaptureStderr();
    auto status = call("desktop_local_network_status", Json::object());
    auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status) << status.error().dump();
    EXPECT_EQ(status->dump(), R"({"decision":"not_applicable","permission":"not_applicable","busy":false})");
    // This test program has no daemon beside it to restore from.
    EXPECT_NE(said.find("[desktop] provisioning: restore of the missing managed runtime declined: no_bundled_copy\n"),
              std::string::npos)
        << said;
    EXPECT_FALSE(fs::exists(home.path() / ".local" / "bin" / "quillmere-agentd"));
}

// An application copy ships its daemon beside it, so the lookup's restore
// gets further there than in this test program: it is declined because this
// computer's terminal commands were never set up from it. A second run of
// this test, from a copy of this program with a stand-in beside it, plays
// that application copy.
TEST_F(NetworkCommandsTest, LocalNetworkStatusFromACopyWithItsDaemon)
{
    quillmere::testing::ScopedEnv no_override("QUILLMERE_DESKTOP_AGENTD_BIN", std::nullopt);
    quillmere::testing::ScopedEnv no_variable("QUILLMERE_AGENTD_BIN", std::nullopt);
    auto self = fs::read_symlink("/proc/self/exe");
    if (fs::exists(self.parent_path() / "quillmere-agentd")) {
        fs::create_directories(daemon_link::orvik_root_dir());
        ::testing::internal::CaptureStderr();
        auto status = call("desktop_local_network_status", Json::object());
        auto said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(status) << status.error().dump();
        EXPECT_EQ(status->dump(), R"({"decision":"not_applicable","permission":"not_applicable","busy":false})");
        EXPECT_NE(said.find("[desktop] provisioning: restore of the missing managed runtime declined: not_set_up_here\n"),
                  std::string::npos)
            << said;
        return;
    }
    // Beside this program, so a hard link serves for a copy.
    auto copy = self.parent_path() / (".network-copy-" + std::to_string(::getpid()));
    fs::create_directories(copy);
    std::error_code ignored;
    fs::create_hard_link(self, copy / self.filename(), ignored);
    if (ignored)
        fs::copy_file(self, copy / self.filename());
    fs::copy_file(standin::testing::standin_binary(), copy / "quillmere-agentd");
    auto run = common::run_process_typed(common::ProcessSpec {
        .program = (copy / self.filename()).string(),
        .args = { "--gtest_filter=NetworkCommandsTest.LocalNetworkStatusFromACopyWithItsDaemon" },
        .timeout = std::chrono::seconds(60) });
    fs::remove_all(copy, ignored);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->success()) << run->out << run->err;
    EXPECT_NE(run->out.find("[  PASSED  ] 1 test."), std::string::npos) << run->out;
}

// A holder endpoint named by a daemon's answer may be a socket someone else
// planted: it is refused before the token is written. A refused write is a
// failed write: the service stopped while handling the request.
TEST_F(NetworkCommandsTest, HolderSocketOfAnotherUserGetsNoRequest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    quillmere::testing::ForeignListener foreign;
    standin::testing::write_registry({ running("a"), resting("b") }, "a");
    (void)common::write_file_atomically(data_dir("b") / "ipc-token", "holder-secret\n");
    write_script(Json { { "rules", { Json { { "method", "GET" }, { "path", "/api/v1/device-sync/project" },
                                            { "body", { { "data", { { "holder_orvik_id", "b" },
                                                                    { "holder_ipc_endpoint", "uds:" + foreign.socket_path() } } } } } } } } });
    auto answer = call("desktop_network_mode_get", Json::object());
    auto received = foreign.bytes_received();
    ASSERT_FALSE(answer);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(answer.error()["category"], "runtime_crash");
    EXPECT_EQ(answer.error()["message"], "The local service stopped while handling this request.");
    EXPECT_TRUE(requests("/api/v1/system/network-mode").empty());
}

TEST_F(NetworkCommandsTest, ModeRoundTripPassesValuesThroughUnchecked)
{
    standin::testing::write_registry({ running("a") });
    auto first = call("desktop_network_mode_get", Json::object());
    ASSERT_TRUE(first) << first.error().dump();
    EXPECT_EQ((*first)["data"]["mode"], "internet");
    EXPECT_EQ((*first)["runtime_acquisition"]["state"], "available");
    EXPECT_FALSE((*first)["runtime_acquisition"].contains("auto_relaunch"));

    auto changed = call("desktop_network_mode_set", Json { { "mode", " lan " }, { "hub", " ws://127.0.0.1:9000 " } });
    ASSERT_TRUE(changed) << changed.error().dump();
    EXPECT_EQ((*changed)["data"]["mode"], "lan");
    EXPECT_TRUE((*changed)["data"]["notes"].is_array());
    EXPECT_FALSE((*changed)["runtime_acquisition"].contains("auto_relaunch"));
    auto again = call("desktop_network_mode_get", Json { { "recover", false } });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["data"]["mode"], "lan");
    EXPECT_EQ((*again)["data"]["lan_hub"], "ws://127.0.0.1:9000");

    auto unknown = call("desktop_network_mode_set", Json { { "mode", "hub" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["category"], "invalid_input");
    EXPECT_EQ(unknown.error()["message"], "Unknown network mode \"hub\". Use \"lan\" or \"internet\".");

    std::vector<std::string> bodies;
    for (auto const& request : requests("/api/v1/system/network-mode"))
        if (request["method"] == "POST")
            bodies.push_back(body_of(request));
    EXPECT_EQ(bodies, (std::vector<std::string> { R"({"mode":"lan","hub":"ws://127.0.0.1:9000"})", R"({"mode":"hub"})" }));

    auto status = call("desktop_upgrade_status", Json::object());
    ASSERT_TRUE(status) << status.error().dump();
    EXPECT_EQ((*status)["data"]["network_mode"], "lan");
}

TEST_F(NetworkCommandsTest, RemovalRefusesOnlyTheGatedCalls)
{
    standin::testing::write_registry({ running("a") });
    hold_removal_lease();
    struct Case {
        char const* name;
        Json args;
        bool refused;
    } cases[] = {
        { "desktop_network_mode_get", Json::object(), false },
        { "desktop_network_mode_get", Json { { "recover", true } }, true },
        { "desktop_upgrade_status", Json::object(), false },
        { "desktop_upgrade_status", Json { { "recover", true } }, true },
        { "desktop_network_mode_set", Json::object(), true },
        { "desktop_network_mode_set", Json { { "mode", "lan" } }, true },
        { "desktop_upgrade_import", Json { { "path", "  " } }, true },
    };
    for (auto const& c : cases) {
        auto answer = call(c.name, c.args);
        if (!c.refused) {
            EXPECT_TRUE(answer) << c.name << " " << c.args.dump() << ": " << answer.error().dump();
            continue;
        }
        ASSERT_FALSE(answer) << c.name << " " << c.args.dump();
        EXPECT_EQ(answer.error()["category"], "permission") << c.name;
        EXPECT_EQ(answer.error()["state"], "failed") << c.name;
        EXPECT_EQ(answer.error()["message"], gateway::kRemovalStillRunning) << c.name;
    }
    EXPECT_TRUE(requests("/api/v1/system/upgrade-import").empty());
    for (auto const& request : requests("/api/v1/system/network-mode"))
        EXPECT_EQ(request["method"], "GET");
}

TEST_F(NetworkCommandsTest, RestingRuntimeStartsOnlyWhenAllowed)
{
    standin::testing::write_registry({ resting("a") });
    for (auto const& name : { "desktop_network_mode_get", "desktop_upgrade_status" }) {
        auto refused = call(name, Json::object());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error()["category"], "not_running") << name;
        EXPECT_EQ(refused.error()["spawn_attempted"], false) << name;
        EXPECT_EQ(refused.error()["request_attempts"], 1) << name;
    }
    EXPECT_EQ(serve_runs(), 0u);

    auto recovered = call("desktop_upgrade_status", Json { { "recover", true } });
    ASSERT_TRUE(recovered) << recovered.error().dump();
    EXPECT_EQ((*recovered)["runtime_acquisition"]["state"], "recovered");
    EXPECT_EQ((*recovered)["runtime_acquisition"]["spawn_attempted"], true);
    EXPECT_EQ(serve_runs(), 1u);
    auto plain = call("desktop_network_mode_get", Json::object());
    ASSERT_TRUE(plain) << plain.error().dump();
    EXPECT_EQ((*plain)["runtime_acquisition"]["state"], "available");
}

TEST_F(NetworkCommandsTest, SelfStartedRuntimeThatKeepsRefusingIsRelaunchedOnce)
{
    standin::testing::write_registry({ resting("a") });
    auto started = call("desktop_network_mode_get", Json { { "recover", true } });
    ASSERT_TRUE(started) << started.error().dump();
    EXPECT_FALSE((*started)["runtime_acquisition"].contains("auto_relaunch"));
    // The daemon dies without tidying up; its socket is removed by hand so
    // every later request finds nothing serving.
    TearDown();
    fs::remove(data_dir("a") / "agentd.sock");

    // Plain reads keep being refused until the runtime's count of refusals
    // makes the relaunch due; the read that then finds it due spends it.
    std::optional<Json> relaunched;
    int refusals = 0;
    for (int read = 0; read < 5 && !relaunched; ++read) {
        auto answer = call("desktop_network_mode_get", Json::object());
        if (answer) {
            relaunched = *answer;
            break;
        }
        ++refusals;
        EXPECT_EQ(answer.error()["category"], "not_running") << read;
        EXPECT_FALSE(answer.error().contains("auto_relaunch")) << read;
        EXPECT_EQ(serve_runs(), 1u) << read;
    }
    ASSERT_TRUE(relaunched);
    EXPECT_GE(refusals, 2);
    EXPECT_EQ((*relaunched)["runtime_acquisition"]["state"], "recovered");
    EXPECT_EQ((*relaunched)["runtime_acquisition"]["auto_relaunch"], true);
    EXPECT_EQ(serve_runs(), 2u);

    auto next = call("desktop_network_mode_get", Json::object());
    ASSERT_TRUE(next) << next.error().dump();
    EXPECT_EQ((*next)["runtime_acquisition"]["state"], "available");
    EXPECT_FALSE((*next)["runtime_acquisition"].contains("auto_relaunch"));
}

// The limits, shortened, against daemons that never answer: a silent holder
// leaves the preferred orvik in charge, a silent answer is a time-out.
TEST_F(NetworkCommandsTest, TimeLimitsBoundEveryRequest)
{
    standin::testing::write_registry({ running("a") });
    provision::NetworkSurfaceRuntime runtime {
        .request = [](daemon_link::RegistryRecord const& record, std::string_view method, std::string_view path,
                      std::optional<std::string> const& body, std::chrono::milliseconds limit,
                      bool acquire) { return runtime::request_with_runtime_acquisition(record, method, path, body, limit, acquire); },
        .relaunch_permit = [](daemon_link::RegistryRecord const& record) { return runtime::daemon_relaunch_permit(record); },
        .mark_auto_relaunch = [](provision::SurfaceAnswer answer, bool spent) {
            return runtime::mark_auto_relaunch(std::move(answer), spent);
        },
        .record_error = [](std::string_view text) { return runtime::runtime_record_error(text); },
    };
    // Only the limit under test is short: a read meant to be answered gets
    // as long as a starved machine may need.
    auto const roomy = std::chrono::milliseconds(30'000);
    auto stalled = [](char const* method, char const* path) {
        return Json { { "method", method }, { "path", path }, { "stall", true } };
    };

    // A holder that never answers: the read gives up on it at its limit and
    // goes on to the preferred orvik, which answers. The stand-in says who
    // ended the stall, so the test sees the probe hang up rather than timing it.
    write_script(Json { { "rules", { stalled("GET", "/api/v1/device-sync/project") } } });
    auto answered = provision::desktop_network_mode_get(
        false, runtime, provision::NetworkSurfaceLimits { std::chrono::milliseconds(100), roomy, roomy });
    ASSERT_TRUE(answered) << answered.error().to_json().dump();
    EXPECT_EQ((*answered)["data"]["mode"], "internet");
    auto ended = standin::testing::read_log_once_there("stall_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["target"], "/api/v1/device-sync/project");
    EXPECT_EQ(ended[0]["by"], "peer");

    provision::NetworkSurfaceLimits const limits { std::chrono::milliseconds(100), std::chrono::milliseconds(150),
                                                   std::chrono::milliseconds(200) };
    struct Case {
        char const* path;
        std::function<provision::SurfaceAnswer()> run;
    } cases[] = {
        { "/api/v1/system/network-mode", [&] { return provision::desktop_network_mode_set("lan", std::nullopt, runtime, limits); } },
        { "/api/v1/system/status", [&] { return provision::desktop_upgrade_status(false, runtime, limits); } },
        { "/api/v1/system/upgrade-import", [&] { return provision::desktop_upgrade_import("/srv/update", runtime, limits); } },
    };
    for (auto const& c : cases) {
        write_script(Json { { "rules", { stalled(c.path == std::string("/api/v1/system/status") ? "GET" : "POST", c.path) } } });
        auto late = c.run();
        ASSERT_FALSE(late) << c.path;
        EXPECT_EQ(late.error().category, gateway::RuntimeFailureCategory::TransportTimeout) << c.path;
        EXPECT_EQ(late.error().message, "The local service is taking longer than usual to answer.") << c.path;
    }
}

}
}
