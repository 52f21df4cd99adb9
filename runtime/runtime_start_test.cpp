#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"
#include "runtime/start_fixture.h"
#include "provision/helper_outcome.h"
#include "common/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <sys/stat.h>

namespace quillmere::runtime {
namespace {

using quillmere::testing::ScopedEnv;
using standin::testing::write_script;
using ::testing::HasSubstr;
using Category = gateway::RuntimeFailureCategory;
using common::Json;
namespace fs = std::filesystem;

class RuntimeStartTest : public testing::StartFixture {};

Json keys_of(Json const& object)
{
    Json keys = Json::array();
    for (auto const& [key, _] : object.items())
        keys.push_back(key);
    return keys;
}

TEST_F(RuntimeStartTest, OwnerStartSpawnsTheExactInvocationOnce)
{
    // The desktop's own address and token never reach a Unix-socket daemon.
    ScopedEnv address("QUILLMERE_IPC_ADDR", "127.0.0.1:9");
    ScopedEnv token("QUILLMERE_AUTH_TOKEN", "desktop-secret");
    ScopedEnv idle("QUILLMERE_ORVIK_IDLE_STOP_SECS", std::nullopt);

    auto started = orvik_service_start("a");
    ASSERT_TRUE(started) << started.error().to_json().dump();
    EXPECT_EQ(keys_of(*started), Json({ "orvik_id", "spawn_attempted", "status" }));
    EXPECT_EQ((*started)["orvik_id"], "a");
    EXPECT_EQ((*started)["spawn_attempted"], true);
    EXPECT_EQ((*started)["status"]["status"], "ready");

    auto runs = serve_runs();
    ASSERT_EQ(runs.size(), 1u);
    auto const& run = runs[0];
    auto data = data_dir("a").string();
    EXPECT_EQ(run["args"], Json({ "serve", "--watchdog", "--log-file", data + "/logs/agentd.log" }));
    EXPECT_EQ(run["cwd"], data);
    EXPECT_EQ(run["pgid"], run["pid"]);
    Json const& env = run["env"];
    EXPECT_EQ(env.value("QUILLMERE_DATA_DIR", ""), data);
    EXPECT_EQ(env.value("QUILLMERE_ORVIK_DISPLAY_NAME", ""), "Orvik a");
    EXPECT_EQ(env.value("QUILLMERE_ORVIK_IDLE_STOP_SECS", ""), "0");
    EXPECT_EQ(env.value("QUILLMERE_IPC_TRANSPORT", ""), "uds");
    EXPECT_EQ(env.value("QUILLMERE_ORVIK_ID", ""), "a");
    EXPECT_EQ(env.value("QUILLMERE_ORVIK_DAEMON_ID", ""), "a");
    EXPECT_EQ(env.value("QUILLMERE_ORVIK_RECORD_TRANSPORT", ""), "uds");
    EXPECT_FALSE(env.contains("QUILLMERE_IPC_ADDR"));
    EXPECT_FALSE(env.contains("QUILLMERE_AUTH_TOKEN"));
    struct stat info {};
    ASSERT_EQ(::stat((data_dir("a") / "logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ::testing::internal::CaptureStderr();
    auto again = orvik_service_start("a");
    auto trace = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["spawn_attempted"], false);
    EXPECT_THAT(trace, HasSubstr("[desktop] keepalive: owner start found a already serving; no spawn\n"));
    EXPECT_EQ(serve_runs().size(), 1u);
}

TEST_F(RuntimeStartTest, ConcurrentStartsOfOneOrvikSpawnOnce)
{
    auto first = std::async(std::launch::async, [] { return orvik_service_start("a"); });
    auto second = std::async(std::launch::async, [] { return orvik_service_start("a"); });
    auto one = first.get();
    auto two = second.get();
    ASSERT_TRUE(one && two);
    EXPECT_NE((*one)["spawn_attempted"], (*two)["spawn_attempted"]);
    EXPECT_EQ(serve_runs().size(), 1u);
}

TEST_F(RuntimeStartTest, LookupFailuresAreTheOwnerErrors)
{
    register_json(Json { { "orvik_id", "old" }, { "archived", true }, { "ipc_transport", "uds" },
                         { "ipc_endpoint", "/nonexistent/old.sock" } });
    struct Case {
        std::string id;
        Json expected;
    } cases[] = {
        { " ghost ",
          { { "state", "failed" }, { "category", "data_integrity" },
            { "message", "Quillmere could not verify the local service setup." },
            { "next_action", "Run Repair from the official Quillmere download before trying again. For an update, choose a fresh official update folder." },
            { "request_attempts", 1 }, { "spawn_attempted", false } } },
        { "old",
          { { "state", "failed" }, { "category", "data_integrity" },
            { "message", "Quillmere could not verify the local service setup." },
            { "next_action", "Run Repair from the official Quillmere download before trying again. For an update, choose a fresh official update folder." },
            { "request_attempts", 1 }, { "spawn_attempted", false } } },
    };
    for (auto const& c : cases) {
        ::testing::internal::CaptureStderr();
        auto answer = orvik_service_start(c.id);
        auto trace = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(answer) << c.id;
        auto json = answer.error().to_json();
        json.erase("checked_at_ms");
        EXPECT_EQ(json, c.expected) << c.id;
        EXPECT_THAT(trace, HasSubstr(c.id == "old" ? "registry data: ORvik old is archived."
                                                   : "registry data: ORvik ghost is not available on this device."));
    }
    EXPECT_TRUE(serve_runs().empty());

    std::filesystem::remove(daemon_link::orvik_root_dir() / "orviks.json");
    ASSERT_TRUE(common::write_file_atomically(daemon_link::orvik_root_dir() / "orviks.json",
                                              R"({"schema_version":2,"orviks":[]})"));
    auto none = orvik_service_start("a");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().category, Category::DataIntegrity);
}

TEST_F(RuntimeStartTest, RecordsThatCannotStartAreRefusedBeforeLaunching)
{
    constexpr char const* kFinishSetup =
        "Quillmere can't reach its background service yet. Finish the service setup step, then try again.";
    constexpr char const* kTryAgain = "Quillmere couldn't reach its background service. Please try again in a moment.";
    auto sock = (data_dir("a") / "agentd.sock").string();
    struct Case {
        char const* name;
        Json record;
        Category category;
        std::string message;
    } cases[] = {
        { "no data folder", { { "orvik_id", "n1" }, { "ipc_transport", "uds" }, { "ipc_endpoint", sock } },
          Category::InvalidInput, kFinishSetup },
        { "blank id", { { "orvik_id", " " }, { "data_dir", data_dir("a").string() }, { "ipc_endpoint", sock } },
          Category::InvalidInput, kFinishSetup },
        { "transport with a space", { { "orvik_id", "n2" }, { "data_dir", data_dir("a").string() },
                                      { "ipc_transport", "tcp " }, { "ipc_endpoint", sock } },
          Category::InvalidInput, kTryAgain },
        { "blank endpoint", { { "orvik_id", "n3" }, { "data_dir", data_dir("a").string() }, { "ipc_endpoint", "  " } },
          Category::InvalidInput, kTryAgain },
        { "workspace gone", { { "orvik_id", "n4" }, { "display_name", " Nova " },
                              { "data_dir", data_dir("gone").string() }, { "ipc_endpoint", sock } },
          Category::WorkspaceMissing, "Nova's saved workspace isn't on this computer anymore, so Quillmere didn't start it." },
    };
    for (auto const& c : cases) {
        auto parsed = daemon_link::registry_record_from_json(c.record);
        ASSERT_TRUE(parsed) << c.name;
        auto outcome = ensure_bot_runtime(*parsed, std::chrono::steady_clock::now(), false);
        ASSERT_FALSE(outcome) << c.name;
        EXPECT_EQ(outcome.error().category, c.category) << c.name;
        EXPECT_EQ(outcome.error().message, c.message) << c.name;
        EXPECT_EQ(outcome.error().state, "failed") << c.name;
        EXPECT_FALSE(outcome.error().spawn_attempted) << c.name;
    }
    EXPECT_TRUE(serve_runs().empty());
}

TEST_F(RuntimeStartTest, DaemonThatExitsBeforeReadyIsExplainedAndCachedForWaitingCallers)
{
    write_script({ { "rules", { Json { { "cli", { "serve" } }, { "exit_code", 3 } },
                                Json { { "cli", { "setup-helper" } },
                                       { "stdout", "checking\n{\"status\":\"ok\",\"provisioning\":{\"state\":\" Failed_Data_Integrity \",\"reason\":{\"code\":\" KEY \"}}}\n" } } } } });
    auto before = std::chrono::steady_clock::now();
    auto rec = record("a");
    ::testing::internal::CaptureStderr();
    auto failed = ensure_bot_runtime(rec, before, false);
    auto trace = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    auto json = failed.error().to_json();
    EXPECT_EQ(json["category"], "data_integrity");
    EXPECT_EQ(json["message"], "Quillmere can't safely open this ORvik's saved workspace.");
    EXPECT_EQ(json["next_action"], "Open the local diagnostics for the recovery steps. Your other ORviks are not affected.");
    EXPECT_EQ(json["provisioning"], (Json { { "state", "Failed_Data_Integrity" }, { "reason_code", "KEY" } }));
    EXPECT_EQ(json["subject_orvik_id"], "a");
    EXPECT_EQ(json["spawn_attempted"], true);
    EXPECT_THAT(trace, HasSubstr("[desktop] ignite: agentd serve exited before it was ready (exit status: 3)"));
    ASSERT_EQ(serve_runs().size(), 1u);
    EXPECT_FALSE(testing::process_exists(serve_pids()[0]));

    // A caller whose request began before the failure gets it without a launch.
    auto waiting = ensure_bot_runtime(rec, before, false);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().category, Category::DataIntegrity);
    EXPECT_FALSE(waiting.error().spawn_attempted);
    EXPECT_EQ(serve_runs().size(), 1u);

    // A later caller launches again; this time the helper has nothing to say.
    write_script({ { "rules", { Json { { "cli", { "serve" } }, { "exit_code", 1 } } } } });
    auto later = ensure_bot_runtime(rec, std::chrono::steady_clock::now(), false);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().category, Category::RuntimeCrash);
    EXPECT_EQ(later.error().message, "The local service stopped before it was ready.");
    EXPECT_EQ(serve_runs().size(), 2u);
}

TEST_F(RuntimeStartTest, ProbeAnswersWhileStarting)
{
    struct Case {
        char const* name;
        Json rule;
        std::optional<Category> category; // nullopt: ready
    } cases[] = {
        { "error text wins over a status", { { "path", "/healthz/details" }, { "body", { { "error", " broken " }, { "status", "ready" } } } },
          Category::DataIntegrity },
        { "authentication stops the wait", { { "path", "/healthz/details" }, { "status", 401 }, { "body", Json::object() } },
          Category::Authentication },
        { "slow start becomes ready", { { "cli", { "serve" } }, { "serve", true }, { "delay_ms", 700 } }, std::nullopt },
    };
    int spawned = 0;
    for (auto const& c : cases) {
        write_script({ { "rules", { c.rule } } });
        auto outcome = ensure_bot_runtime(record("a"), std::chrono::steady_clock::now(), false);
        ++spawned;
        if (c.category) {
            ASSERT_FALSE(outcome) << c.name;
            EXPECT_EQ(outcome.error().category, *c.category) << c.name;
            EXPECT_TRUE(outcome.error().spawn_attempted) << c.name;
            // The daemon keeps running; the next case starts from a resting one.
            for (auto pid : serve_pids())
                ::kill(-pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().to_json().dump();
            EXPECT_TRUE(outcome->spawned);
        }
        EXPECT_EQ(serve_runs().size(), static_cast<std::size_t>(spawned)) << c.name;
    }
}

TEST_F(RuntimeStartTest, DaemonThatDiesSoonAfterReadyIsCollected)
{
    write_script({ { "rules", { Json { { "cli", { "serve" } }, { "serve", true }, { "exit_after_ms", 1500 }, { "exit_code", 4 } } } } });
    auto ready = ensure_bot_runtime(record("a"), std::chrono::steady_clock::now(), false);
    ASSERT_TRUE(ready) << ready.error().to_json().dump();
    EXPECT_TRUE(ready->spawned);
    ASSERT_EQ(serve_pids().size(), 1u);
    auto pid = serve_pids()[0];
    // Its end is collected in the background: no process, not even a zombie.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gone = !testing::process_exists(pid);
    }
    EXPECT_TRUE(gone);
}

TEST_F(RuntimeStartTest, WorkspaceReadinessStartsAtMostOnce)
{
    auto rec = record("a");
    auto first = acquire_workspace_readiness(rec, std::chrono::steady_clock::now());
    ASSERT_TRUE(first) << first.error().to_json().dump();
    EXPECT_TRUE(first->spawned);
    auto second = acquire_workspace_readiness(rec, std::chrono::steady_clock::now());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->spawned);
    EXPECT_EQ(serve_runs().size(), 1u);

    write_script({ { "rules", { Json { { "path", "/healthz/details" }, { "status", 403 }, { "body", Json::object() } } } } });
    auto refused = acquire_workspace_readiness(rec, std::chrono::steady_clock::now());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().category, Category::Permission);
    EXPECT_EQ(serve_runs().size(), 1u);
}

TEST_F(RuntimeStartTest, ExecutableWritableByOthersIsNeverStarted)
{
    auto copy = m_home.path() / "agentd-copy";
    fs::copy_file(standin::testing::standin_binary(), copy);
    fs::permissions(copy, fs::perms(0757), fs::perm_options::replace);
    ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", copy.string());
    ::testing::internal::CaptureStderr();
    auto outcome = ensure_bot_runtime(record("a"), std::chrono::steady_clock::now(), false);
    auto trace = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().category, Category::Permission);
    EXPECT_EQ(outcome.error().message, "Quillmere couldn't reach its background service. Please try again in a moment.");
    EXPECT_THAT(trace, HasSubstr("spawn quillmere-agentd (serve): refused to run: writable by other users"));
    EXPECT_TRUE(serve_runs().empty());
}

TEST_F(RuntimeStartTest, DaemonThatIsNeverReadyTimesOutAndIsStopped)
{
    // The 20 s run on a clock moved by hand once the daemon answers probes:
    // 1 ms short of them it is probed again, at them it is stopped.
    write_script({ { "rules", { Json { { "path", "/healthz/details" }, { "body", { { "status", "  " } } } } } } });
    auto probes = [] {
        std::size_t count = 0;
        for (auto const& line : standin::testing::read_log("http"))
            count += line.value("target", "") == "/healthz/details";
        return count;
    };
    common::ManualClock clock;
    auto starting = std::async(std::launch::async, [&] { return orvik_service_start("a", clock); });
    // Until that many probes were logged, or the start ended.
    auto wait_for_probes = [&](std::size_t count) {
        while (probes() < count && starting.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
        }
    };
    wait_for_probes(1);
    clock.advance(std::chrono::milliseconds(19'999));
    // A probe begun after this look follows a look at the moved clock.
    wait_for_probes(probes() + 2);
    EXPECT_EQ(starting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    auto outcome = starting.get();
    ASSERT_FALSE(outcome);
    auto page = outcome.error().for_teammate_action().to_json();
    EXPECT_EQ(page["state"], "still_unavailable");
    EXPECT_EQ(page["category"], "health_timeout");
    EXPECT_EQ(page["message"], "Quillmere couldn't get this ORvik ready. Try again or check Systems.");
    EXPECT_EQ(page["spawn_attempted"], true);
    ASSERT_EQ(serve_pids().size(), 1u);
    EXPECT_FALSE(testing::process_exists(serve_pids()[0]));
}

TEST_F(RuntimeStartTest, SetupHelperProbe)
{
    auto agentd = standin::testing::standin_binary();
    struct Case {
        char const* name;
        Json rule;
        std::expected<provision::ProvisioningView, std::string> expected;
        std::chrono::milliseconds limit = std::chrono::seconds(5);
    } cases[] = {
        { "last line answers", { { "cli", { "setup-helper" } }, { "stdout", "step 1\n{\"status\":\"ok\",\"provisioning\":{\"state\":\"FAILED_RECOVERABLE\",\"reason\":{\"code\":\"IDENTITY_MISSING\"}}}\n" } },
          provision::ProvisioningView { "FAILED_RECOVERABLE", "IDENTITY_MISSING", "", "" } },
        { "silent helper is stopped", { { "cli", { "setup-helper" } }, { "stall", true } },
          std::unexpected(std::string("setup-helper did not answer within 300ms")), std::chrono::milliseconds(300) },
        { "failed helper without an answer", { { "cli", { "setup-helper" } }, { "exit_code", 2 }, { "stderr", "no data\n" } },
          std::unexpected(std::string("setup-helper returned no JSON (malformed JSON); stderr: no data")) },
    };
    for (auto const& c : cases) {
        write_script({ { "rules", { c.rule } } });
        auto started = std::chrono::steady_clock::now();
        auto verdict = provision::provisioning_verdict_at(agentd, data_dir("a"), c.limit);
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + std::chrono::seconds(3)) << c.name;
        ASSERT_EQ(verdict.has_value(), c.expected.has_value()) << c.name;
        if (verdict) {
            EXPECT_EQ(verdict->state, c.expected->state) << c.name;
            EXPECT_EQ(verdict->reason_code, c.expected->reason_code) << c.name;
        } else {
            EXPECT_EQ(verdict.error(), c.expected.error()) << c.name;
        }
    }
    auto runs = standin::testing::read_log("cli");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back()["args"], Json({ "setup-helper", R"({"op":"probe"})" }));
    EXPECT_EQ(runs.back()["env"].value("QUILLMERE_DATA_DIR", ""), data_dir("a").string());
}

TEST_F(RuntimeStartTest, WorkspaceChecks)
{
    auto root = daemon_link::orvik_root_dir();
    auto rec = record("a");
    EXPECT_FALSE(orvik_workspace_missing(rec, root));
    ASSERT_TRUE(common::write_file_atomically(data_dir("a") / "provisioning-state.json",
                                              R"({"state":"FAILED_RECOVERABLE","reason":{"code":"IDENTITY_MISSING"}})"));
    EXPECT_TRUE(orvik_workspace_missing(rec, root));
    ASSERT_TRUE(common::write_file_atomically(data_dir("a") / "identity.json", "{}"));
    EXPECT_FALSE(orvik_workspace_missing(rec, root));

    struct Case {
        fs::path path;
        bool inside;
    } cases[] = {
        { root / "bots" / "a", true }, { root, false }, { root / "bots" / ".." / "bots" / "a", false },
        { fs::path("./x"), false }, { root.parent_path(), false }, { fs::path(root.string() + "//bots/./a/"), true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(keepalive_path_within(root, c.path), c.inside) << c.path;

    struct RecordCase {
        std::string text;
        Category category;
        std::string message;
    } record_cases[] = {
        { "read orviks.json: Permission denied", Category::Permission, "Quillmere does not have permission to read the local service setup." },
        { "No ORvik is set up on this device yet.", Category::InvalidInput, "No ORvik is set up on this device yet." },
        { "ORvik x is not available on this device.", Category::DataIntegrity, "Quillmere could not verify the local service setup." },
    };
    for (auto const& c : record_cases) {
        auto error = runtime_record_error(c.text);
        EXPECT_EQ(error.category, c.category) << c.text;
        EXPECT_EQ(error.message, c.message) << c.text;
    }
}

}
}
