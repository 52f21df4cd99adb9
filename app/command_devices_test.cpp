#include "app/testing/handler_harness.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;
using standin::testing::StandinDaemon;
using standin::testing::StandinOptions;

constexpr char const* kCannotVerify = "Quillmere could not verify the local service setup.";

// The linked phones' commands through the handler, against stand-ins.
class DeviceCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    std::map<std::string, std::unique_ptr<StandinDaemon>> daemons;

    void TearDown() override
    {
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve")
                ::kill(-static_cast<pid_t>(line["pid"].get<std::int64_t>()), SIGKILL);
    }

    InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    fs::path data_dir(std::string const& id) const { return daemon_link::orvik_root_dir() / "bots" / id; }

    Json resting(std::string const& id) const
    {
        fs::create_directories(data_dir(id));
        return Json { { "orvik_id", id }, { "display_name", "Orvik " + id }, { "data_dir", data_dir(id).string() },
                      { "ipc_transport", "uds" }, { "ipc_endpoint", (data_dir(id) / "agentd.sock").string() } };
    }

    Json running(std::string const& id, bool tcp = false)
    {
        auto daemon = StandinDaemon::start(StandinOptions { .orvik_id = id, .tcp = tcp });
        EXPECT_TRUE(daemon) << (daemon ? "" : daemon.error());
        if (!daemon)
            return Json::object();
        auto record = (*daemon)->registry_record();
        daemons[id] = std::move(*daemon);
        return record;
    }

    void phones(std::string const& id, Json state)
    {
        fs::create_directories(data_dir(id));
        ASSERT_TRUE(common::write_file_atomically(data_dir(id) / "owner-devices.json", common::dump_json(state)));
    }

    static void control_file(char const* name, Json const& value)
    {
        fs::create_directories(standin::testing::control_dir());
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / name, common::dump_json(value)));
    }

    static std::vector<Json> requests(std::string const& path, std::optional<std::string> orvik = std::nullopt)
    {
        std::vector<Json> out;
        for (auto& line : standin::testing::read_log("http"))
            if (line["target"] == path && (!orvik || line["orvik"] == *orvik))
                out.push_back(std::move(line));
        return out;
    }

    static Json phone(std::string id, std::string status, std::int64_t seen)
    {
        return Json { { "id", std::move(id) }, { "name", "Phone" }, { "status", std::move(status) }, { "last_seen_at", seen } };
    }
};

TEST_F(DeviceCommandsTest, ListMergesTheOrviksAndTakesRequestsFromTheAuthority)
{
    standin::testing::write_registry({ running("a"), running("b"), running("c") });
    phones("a", { { "devices", Json::array({ phone("p1", "active", 300) }) } });
    phones("b", { { "devices", Json::array({ phone("p1", "revoked", 100), phone("p2", "active", 200) }) } });
    phones("c", { { "pairing_requests", Json::array({ Json { { "request_id", "r1" }, { "rendezvous", "z1" } } }) } });
    control_file("home-holder.json", { { "holder_orvik_id", "c" }, { "holder_ipc_endpoint", daemons["c"]->endpoint() } });

    auto listed = call("desktop_owner_device_list", Json::object());
    ASSERT_TRUE(listed) << listed.error().dump();
    auto const& data = (*listed)["data"];
    ASSERT_EQ(data["devices"].size(), 2u) << data.dump();
    EXPECT_EQ(data["devices"][0]["status"], "revoked");
    EXPECT_EQ(data["devices"][1]["id"], "p2");
    EXPECT_EQ(data["active_count"], 1);
    EXPECT_EQ(data["revoked_count"], 1);
    EXPECT_EQ(data["pairing_requests"][0]["request_id"], "r1");
    EXPECT_EQ(data["devices"][0]["home_first_use_by_orvik"], Json::object());
    EXPECT_EQ((*listed)["runtime_acquisition"]["state"], "available");

    // Without an authority that can be found, the requests are left out.
    control_file("home-holder.json", { { "holder_orvik_id", "ghost" }, { "holder_ipc_endpoint", daemons["c"]->endpoint() } });
    auto unknown = call("desktop_owner_device_list", Json::object());
    ASSERT_TRUE(unknown) << unknown.error().dump();
    EXPECT_FALSE((*unknown)["data"].contains("pairing_requests"));
}

TEST_F(DeviceCommandsTest, HangingSideDaemonsCostTheirShareOfTheWindow)
{
    std::vector<Json> records { running("a") };
    phones("a", { { "devices", Json::array({ phone("p1", "active", 900) }) } });
    Json rules = Json::array();
    for (std::string id : { "s1", "s2", "s3", "s4", "s5" }) {
        records.push_back(running(id));
        phones(id, { { "devices", Json::array({ phone("q-" + id, "active", 100) }) } });
    }
    standin::testing::write_registry(records);
    // The push order is read once; after that the side daemons hang.
    ASSERT_TRUE(call("desktop_owner_device_list", Json::object()));
    for (std::string id : { "s1", "s2", "s3", "s4", "s5" })
        rules.push_back(Json { { "orvik", id }, { "path", "/api/v1/owner-device/list" }, { "stall", true } });
    standin::testing::write_script(Json { { "rules", rules } });
    auto before = requests("/api/v1/owner-device/list").size();
    auto started = std::chrono::steady_clock::now();
    auto listed = call("desktop_owner_device_list", Json::object());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(listed) << listed.error().dump();
    EXPECT_EQ((*listed)["data"]["devices"].size(), 1u);
    auto side = requests("/api/v1/owner-device/list").size() - before - 1;
    EXPECT_LE(side, 3u);
    EXPECT_GE(side, 1u);
    // 1.2 s of side reads after a quick primary read; room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(DeviceCommandsTest, TeammateReadsFoldFirstUseRecordsOfTheOtherOrviks)
{
    Json home_record { { "schema", "quillmere.home_first_use.v1" }, { "transport_mode", "home" }, { "same_home", "same" },
                       { "target_authorization", "ready" }, { "reason", nullptr }, { "history_address", "absent" },
                       { "history_contact_id", nullptr }, { "next_action", "open_empty_conversation" } };
    Json row = phone("p1", "active", 300);
    row["home_first_use"] = home_record;
    std::vector<Json> records { running("a") };
    phones("a", { { "devices", Json::array({ row }) } });
    for (std::string id : { "t1", "t2", "t3", "t4", "t5" }) {
        records.push_back(running(id));
        phones(id, { { "devices", Json::array({ Json { { "id", "p1" }, { "status", "pending" }, { "home_first_use", home_record } } }) } });
    }
    records.push_back(resting("t6"));
    standin::testing::write_registry(records);

    auto without = call("desktop_owner_device_list", Json::object());
    ASSERT_TRUE(without);
    EXPECT_EQ((*without)["data"]["devices"][0]["home_first_use_by_orvik"].size(), 1u);
    auto with = call("desktop_owner_device_list", Json { { "teammates", true } });
    ASSERT_TRUE(with) << with.error().dump();
    auto const& map = (*with)["data"]["devices"][0]["home_first_use_by_orvik"];
    std::string keys;
    for (auto const& [key, value] : map.items())
        keys += key + " ";
    EXPECT_EQ(keys, "a t1 t2 t3 t4 t5 ");
    EXPECT_TRUE(requests("/api/v1/owner-device/list", "t6").empty());
}

TEST_F(DeviceCommandsTest, RecoverAloneStartsARestingPrimary)
{
    standin::testing::write_registry({ resting("a") });
    auto passive = call("desktop_owner_device_list", Json::object());
    ASSERT_FALSE(passive);
    EXPECT_TRUE(passive.error()["category"] == "not_running" || passive.error()["category"] == "unreachable")
        << passive.error().dump();
    EXPECT_TRUE(standin::testing::read_log("cli").empty()) << "a resting primary is not started";
    auto recovered = call("desktop_owner_device_list", Json { { "recover", true } });
    ASSERT_TRUE(recovered) << recovered.error().dump();
    EXPECT_EQ((*recovered)["runtime_acquisition"]["state"], "recovered");
}

TEST_F(DeviceCommandsTest, HolderEndpointsMustBeLocalAndValid)
{
    auto a = running("a");
    auto b = running("b");
    auto archived = b;
    archived["archived"] = true;
    struct Case {
        Json endpoint;
        bool archived_holder;
        char const* logged; // the text the diagnostics keep, or null when the list answers
    } const cases[] = {
        { "tcp:192.168.1.5:7000", false, "The pairing service must be on this computer." },
        { "tcp:[::ffff:127.0.0.1]:7000", false, "The pairing service must be on this computer." },
        { "uds:relative/agentd.sock", false, "The pairing service address is invalid." },
        { "", false, "The pairing service address is invalid." },
        { "tcp:127.1.2.3:7000", false, nullptr },
        { "[::1]:7000", false, nullptr },
        { daemons["b"]->endpoint(), true, "The pairing service is on an ORvik this app does not know." },
    };
    for (auto const& c : cases) {
        // No active phone anywhere: the list has no push order and asks the authority.
        standin::testing::write_registry({ a, c.archived_holder ? archived : b });
        control_file("home-holder.json", { { "holder_orvik_id", "b" }, { "holder_ipc_endpoint", c.endpoint } });
        auto listed = call("desktop_owner_device_list", Json::object());
        if (!c.logged) {
            // A loopback TCP holder is accepted: the read then fails at the
            // address, as nothing listens there.
            if (listed)
                continue;
            EXPECT_NE(listed.error()["message"], kCannotVerify) << c.endpoint;
            continue;
        }
        ASSERT_FALSE(listed) << c.endpoint;
        EXPECT_EQ(listed.error()["message"], kCannotVerify) << c.endpoint;
        EXPECT_EQ(listed.error()["category"], "data_integrity") << c.endpoint;
        auto log = common::read_file(home.path() / "diag" / "diagnostics.log");
        ASSERT_TRUE(log);
        EXPECT_NE(log->find(c.logged), std::string::npos) << c.endpoint;
    }
}

TEST_F(DeviceCommandsTest, JobsAreGatheredAndOneIsRevived)
{
    standin::testing::write_registry({ running("a"), running("b"), resting("c") });
    phones("a", { { "jobs", Json::array({ Json { { "job_id", "j1" }, { "kind", "pair" }, { "state", "failed" },
                                                 { "reason", "retry_exhausted" }, { "updated_at_ms", 10 } } }) } });
    phones("b", { { "jobs", Json::array({ Json { { "job_id", "j2" }, { "state", "running" }, { "updated_at_ms", 20 } } }) } });
    auto jobs = call("desktop_owner_device_reconcile_jobs", Json::object());
    ASSERT_TRUE(jobs) << jobs.error().dump();
    EXPECT_EQ((*jobs)["data"]["jobs"].size(), 2u);
    EXPECT_EQ((*jobs)["data"]["jobs"][0]["job_id"], "j2");
    EXPECT_EQ((*jobs)["data"]["unavailable_count"], 1);
    EXPECT_EQ((*jobs)["data"]["incomplete"], true);

    for (auto const& args : { Json { { "jobId", " " }, { "orvikId", "a" } }, Json { { "jobId", "j1" }, { "orvikId", "" } } }) {
        auto blank = call("desktop_owner_device_reconcile_job_revive", args);
        ASSERT_FALSE(blank);
        EXPECT_EQ(blank.error()["message"], "Choose which assistant to retry.");
        EXPECT_EQ(blank.error()["category"], "invalid_input");
        EXPECT_EQ(blank.error()["next_action"], "Review the details you entered, then try again.");
    }
    EXPECT_TRUE(requests("/api/v1/owner-device/reconcile-jobs/revive").empty());

    auto revived = call("desktop_owner_device_reconcile_job_revive", Json { { "jobId", " j1 " }, { "orvikId", "a" } });
    ASSERT_TRUE(revived) << revived.error().dump();
    EXPECT_EQ((*revived)["data"]["status"], "revived");
    auto again = call("desktop_owner_device_reconcile_job_revive", Json { { "jobId", "j1" }, { "orvikId", "a" } });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["data"]["status"], "already_active");
    auto sent = requests("/api/v1/owner-device/reconcile-jobs/revive");
    ASSERT_EQ(sent.size(), 2u);
    auto raw = sent[0]["request"].get<std::string>();
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), R"({"job_id":"j1"})");

    // A stopped orvik is started for the retry.
    phones("c", { { "jobs", Json::array({ Json { { "job_id", "j3" }, { "state", "failed" } } }) } });
    auto started = call("desktop_owner_device_reconcile_job_revive", Json { { "jobId", "j3" }, { "orvikId", "c" } });
    ASSERT_TRUE(started) << started.error().dump();
    EXPECT_EQ((*started)["data"]["status"], "revived");

    auto c_archived = resting("c");
    c_archived["archived"] = true;
    standin::testing::write_registry({ c_archived });
    auto archived = call("desktop_owner_device_reconcile_job_revive", Json { { "jobId", "j3" }, { "orvikId", "c" } });
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error()["message"], "That assistant is archived and cannot sync to a phone.");
}

TEST_F(DeviceCommandsTest, SystemStatusCarriesTheReconciliationBlock)
{
    standin::testing::write_registry({ running("a") });
    control_file("owner-device-reconciliation.json", { { "status", "degraded" }, { "notice", "Phones may miss updates." } });
    auto status = call("desktop_system_status", Json::object());
    ASSERT_TRUE(status) << status.error().dump();
    Json const& holder = status->contains("data") && (*status)["data"].is_object() ? (*status)["data"] : *status;
    EXPECT_EQ(holder["owner_device_reconciliation"]["status"], "degraded");

    standin::testing::write_script(Json { { "rules", Json::array({ Json { { "path", "/healthz/details" }, { "status", 500 }, { "body", Json::object() } } }) } });
    auto bare = call("desktop_system_status", Json::object());
    ASSERT_TRUE(bare) << bare.error().dump();
    EXPECT_EQ(common::dump_json(*bare).find("owner_device_reconciliation"), std::string::npos);
    auto log = common::read_file(home.path() / "diag" / "diagnostics.log");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("runtime-acquisition | owner-device reconciliation health: "), std::string::npos);

    daemons["a"]->stop();
    auto runs = standin::testing::read_log("cli").size();
    auto stopped = call("desktop_system_status", Json::object());
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error()["category"] == "not_running" || stopped.error()["category"] == "unreachable");
    EXPECT_EQ(standin::testing::read_log("cli").size(), runs) << "a stopped daemon is reported, never started";
}

}
}
