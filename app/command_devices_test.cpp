#include "app/testing/standin_orviks_fixture.h"
#include "features/devices/pairing_commands.h"
#include "features/devices/private_pairing_code.h"
#include "common/files.h"
#include "common/text.h"
#include "common/testing/foreign_listener.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace quillmere::app {
namespace {

using quillmere::testing::keys_of;

namespace fs = std::filesystem;
using common::Json;

constexpr char const* kCannotVerifySetup = "Quillmere could not verify the local service setup.";

// The linked phones' commands through the handler, against stand-ins.
class DeviceCommandsTest : public app::testing::StandinOrviksTest {
protected:
    void TearDown() override
    {
        features::devices::forget_pairing_codes();
        StandinOrviksTest::TearDown();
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

    void home_at(std::string const& id) { control_file("home-holder.json", { { "holder_orvik_id", id }, { "holder_ipc_endpoint", daemons[id]->endpoint() } }); }

    static std::int64_t now_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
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
    // 1.2 s of side reads after a quick primary read, against the two minutes
    // the stalled daemons hold a reader: a share of that, not a figure a
    // loaded machine must meet.
    EXPECT_LT(took, std::chrono::seconds(30));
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
            EXPECT_NE(listed.error()["message"], kCannotVerifySetup) << c.endpoint;
            continue;
        }
        ASSERT_FALSE(listed) << c.endpoint;
        EXPECT_EQ(listed.error()["message"], kCannotVerifySetup) << c.endpoint;
        EXPECT_EQ(listed.error()["category"], "data_integrity") << c.endpoint;
        auto log = common::read_file(home.path() / "diag" / "diagnostics.log");
        ASSERT_TRUE(log);
        EXPECT_NE(log->find(c.logged), std::string::npos) << c.endpoint;
    }
}

// A home holder announced at a socket or a loopback port that another
// account holds gets no request (the token stays here); the refused write
// fails as every failed write does.
TEST_F(DeviceCommandsTest, AHolderOfAnotherAccountGetsNoRequest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    using quillmere::testing::ForeignListener;
    standin::testing::write_registry({ running("a"), resting("b") }, "a");
    ASSERT_TRUE(common::write_file_atomically(data_dir("b") / "ipc-token", "holder-secret\n"));
    for (bool tcp : { false, true }) {
        auto foreign = tcp ? std::make_unique<ForeignListener>(ForeignListener::LoopbackTcp {})
                           : std::make_unique<ForeignListener>();
        auto endpoint = tcp ? "tcp:" + foreign->tcp_endpoint() : "uds:" + foreign->socket_path();
        control_file("home-holder.json", { { "holder_orvik_id", "b" }, { "holder_ipc_endpoint", endpoint } });
        auto offer = call("desktop_owner_device_pair_offer", Json::object());
        auto received = foreign->bytes_received();
        ASSERT_FALSE(offer) << endpoint;
        EXPECT_EQ(received, 0) << endpoint;
        EXPECT_EQ(offer.error()["category"], "runtime_crash") << endpoint;
        EXPECT_EQ(offer.error()["message"], "The local service stopped while handling this request.") << endpoint;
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

// An offer the daemon hands: its text and image stay in the application.
Json daemon_offer(std::string const& text, std::int64_t expires_at_ms, char const* reference = "or-d")
{
    Json data = Json::object();
    data["offer_uri"] = text;
    data["qr_svg"] = "data:image/svg+xml;base64,"
        + common::base64_encode(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 4 4"><path d="M0 0h2v2H0z"/></svg>)");
    data["expires_at_ms"] = expires_at_ms;
    data["offer_reference"] = reference;
    return Json { { "data", data } };
}

TEST_F(DeviceCommandsTest, PairOfferHandsThePageOnlyAReferenceTheSchemeServes)
{
    standin::testing::write_registry({ running("a") });
    auto offer = call("desktop_owner_device_pair_offer", Json::object());
    ASSERT_TRUE(offer) << offer.error().dump();
    EXPECT_EQ(keys_of(*offer), std::vector<std::string> { "data" });
    auto const& data = (*offer)["data"];
    EXPECT_EQ(keys_of(data), (std::vector<std::string> { "native_reference", "offer_kind", "offer_reference", "expires_at_ms", "qr_svg" }));
    auto reference = data["native_reference"].get<std::string>();
    EXPECT_TRUE(std::regex_match(reference, std::regex("[0-9a-f]{64}"))) << reference;
    EXPECT_EQ(data["offer_kind"], "setup");
    EXPECT_EQ(data["offer_reference"], "or-1");
    EXPECT_GT(data["expires_at_ms"].get<std::int64_t>(), now_ms());
    EXPECT_EQ(data["qr_svg"], "pairing-code://localhost/" + reference);
    EXPECT_EQ(offer->dump().find("quillmere-setup:"), std::string::npos);
    EXPECT_EQ(offer->dump().find("base64"), std::string::npos);
    EXPECT_EQ(bodies("/api/v1/owner-device/pair-offer", "a"), std::vector<std::string> { "{}" });

    auto image = features::devices::pairing_code_image("/" + reference);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/svg+xml");
    EXPECT_TRUE(image.body.starts_with("<svg")) << image.body;
    for (auto const& other : { std::string(64, '0'), reference.substr(1), std::string() })
        EXPECT_EQ(features::devices::pairing_code_image("/" + other).status, 404) << other;

    // An offer that has already run out is neither answered nor kept.
    auto late = daemon_offer("quillmere-setup:v1:late-offer", now_ms() - 1000);
    standin::testing::write_script(Json { { "rules", Json::array({ Json { { "path", "/api/v1/owner-device/pair-offer" }, { "body", late } } }) } });
    auto expired = call("desktop_owner_device_pair_offer", Json::object());
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error()["category"], "invalid_input");
    EXPECT_EQ(expired.error()["message"], "This code is no longer available. Show a fresh code.");
    EXPECT_EQ(expired.error().dump().find("late-offer"), std::string::npos);
}

TEST_F(DeviceCommandsTest, AnOfferRefusedByAMovedHomeIsRetriedOnceWhereTheHomeWent)
{
    standin::testing::write_registry({ running("a"), running("b"), running("c") });
    home_at("a");
    auto const nowhere = (data_dir("zz") / "agentd.sock").string();
    auto refuse = [](std::optional<std::string> endpoint) {
        Json refusal = Json::object();
        if (endpoint)
            refusal["holder_ipc_endpoint"] = *endpoint;
        return Json { { "refuse_pairing", refusal } };
    };
    struct Case {
        char const* name;
        Json a;
        Json b;
        std::size_t at_b;
        char const* failure; // the message, or null when the offer is answered
    } const cases[] = {
        { "no endpoint: no retry", refuse(std::nullopt), Json::object(), 0, "This ORvik does not hold the home." },
        { "an address only the registry knows", refuse(daemons["b"]->endpoint()), Json::object(), 1, nullptr },
        { "an address nobody has", refuse(nowhere), Json::object(), 0, "The pairing service changed. Try again in a moment." },
        { "refused again: no second retry", refuse(daemons["b"]->endpoint()), refuse(daemons["c"]->endpoint()), 1,
          "This ORvik does not hold the home." },
    };
    for (auto const& c : cases) {
        phones("a", c.a);
        phones("b", c.b);
        auto before_a = requests("/api/v1/owner-device/pair-offer", "a").size();
        auto before_b = requests("/api/v1/owner-device/pair-offer", "b").size();
        auto before_c = requests("/api/v1/owner-device/pair-offer", "c").size();
        auto offer = call("desktop_owner_device_pair_offer", Json::object());
        EXPECT_EQ(requests("/api/v1/owner-device/pair-offer", "a").size() - before_a, 1u) << c.name;
        EXPECT_EQ(requests("/api/v1/owner-device/pair-offer", "b").size() - before_b, c.at_b) << c.name;
        EXPECT_EQ(requests("/api/v1/owner-device/pair-offer", "c").size(), before_c) << c.name;
        if (!c.failure) {
            ASSERT_TRUE(offer) << c.name << ": " << offer.error().dump();
            EXPECT_EQ((*offer)["data"]["offer_kind"], "setup") << c.name;
            continue;
        }
        ASSERT_FALSE(offer) << c.name;
        EXPECT_EQ(offer.error()["message"], c.failure) << c.name;
        bool busy = std::string(c.failure).starts_with("The pairing service changed");
        EXPECT_EQ(offer.error()["category"] == "service_busy", busy) << c.name << ": " << offer.error().dump();
    }
}

TEST_F(DeviceCommandsTest, PairAcceptAndDeclineSendTheirBodiesToTheAuthority)
{
    standin::testing::write_registry({ running("a"), running("b") });
    home_at("a");
    auto request = [](char const* n) {
        return Json { { "request_id", std::string("req-") + n }, { "rendezvous", std::string("rv-") + n },
                      { "device_name", "Work phone" }, { "state", "waiting_for_home" }, { "can_approve", true } };
    };
    phones("a", { { "pairing_requests", Json::array({ request("1"), request("2") }) } });
    phones("b", { { "pairing_requests", Json::array({ request("9") }) } });

    auto paired = call("desktop_owner_device_pair", Json { { "pairingCode", " ABCD-1234 " }, { "confirm", false } });
    ASSERT_TRUE(paired) << paired.error().dump();
    EXPECT_EQ(bodies("/api/v1/owner-device/pair", "a"),
              std::vector<std::string> { R"({"pairing_code":" ABCD-1234 ","display_name":"","confirm":false})" });
    EXPECT_TRUE((*paired).contains("runtime_acquisition"));

    auto accepted = call("desktop_owner_device_pair_accept", Json { { "rendezvous", "rv-1" }, { "confirm", true } });
    ASSERT_TRUE(accepted) << accepted.error().dump();
    EXPECT_EQ((*accepted)["data"]["status"], "approved");
    auto declined = call("desktop_owner_device_pair_decline", Json { { "rendezvous", "rv-2" } });
    ASSERT_TRUE(declined) << declined.error().dump();
    EXPECT_EQ(bodies("/api/v1/owner-device/pair-accept", "a"), std::vector<std::string> { R"({"rendezvous":"rv-1","confirm":true})" });
    EXPECT_EQ(bodies("/api/v1/owner-device/pair-decline", "a"), std::vector<std::string> { R"({"rendezvous":"rv-2","confirm":true})" });

    // A request another daemon lists: the home moved, nothing is accepted.
    auto elsewhere = call("desktop_owner_device_pair_accept", Json { { "rendezvous", "rv-9" }, { "confirm", true } });
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error()["category"], "service_busy");
    EXPECT_EQ(elsewhere.error()["message"], "The pairing service changed. Try again in a moment.");
    EXPECT_EQ(requests("/api/v1/owner-device/pair-accept").size(), 1u);

    // A request nobody lists is the authority's to judge.
    auto unknown = call("desktop_owner_device_pair_accept", Json { { "rendezvous", "rv-404" }, { "confirm", true } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["message"], "That pairing request is no longer waiting.");
    EXPECT_EQ(bodies("/api/v1/owner-device/pair-accept", "a").size(), 2u);
    EXPECT_TRUE(requests("/api/v1/owner-device/pair-accept", "b").empty());
}

TEST_F(DeviceCommandsTest, ConnectOfferGoesToTheNamedOrvikOrTheNetworkSurface)
{
    standin::testing::write_registry({ running("a"), running("b") });
    home_at("b");
    struct Case {
        Json args;
        char const* orvik; // where the request goes, or null for none
        char const* failure;
    } const cases[] = {
        { Json { { "deviceId", " p1 " }, { "orvikId", "  " } }, "b", nullptr },
        { Json { { "deviceId", "p1" } }, "b", nullptr },
        { Json { { "deviceId", "p1" }, { "orvikId", " a " } }, "a", nullptr },
        { Json { { "deviceId", "p1" }, { "orvikId", "ghost" } }, nullptr, kCannotVerifySetup },
    };
    for (auto const& c : cases) {
        auto before_a = requests("/api/v1/device-sync/connect-offer", "a").size();
        auto before_b = requests("/api/v1/device-sync/connect-offer", "b").size();
        auto offer = call("desktop_device_connect_offer", c.args);
        auto at_a = bodies("/api/v1/device-sync/connect-offer", "a");
        auto at_b = bodies("/api/v1/device-sync/connect-offer", "b");
        EXPECT_EQ(at_a.size() - before_a, c.orvik && std::string(c.orvik) == "a" ? 1u : 0u) << c.args.dump();
        EXPECT_EQ(at_b.size() - before_b, c.orvik && std::string(c.orvik) == "b" ? 1u : 0u) << c.args.dump();
        if (c.failure) {
            ASSERT_FALSE(offer) << c.args.dump();
            EXPECT_EQ(offer.error()["message"], c.failure);
            continue;
        }
        ASSERT_TRUE(offer) << offer.error().dump();
        auto const& sent = std::string(c.orvik) == "a" ? at_a.back() : at_b.back();
        EXPECT_EQ(sent, R"({"device_id":"p1"})") << c.args.dump();
        EXPECT_EQ((*offer)["data"]["offer_kind"], "connect");
        EXPECT_EQ((*offer)["data"]["offer_reference"], "co-p1");
    }

    // A setup text from the connect route is kept as what it is.
    standin::testing::write_script(Json { { "rules", Json::array({ Json { { "path", "/api/v1/device-sync/connect-offer" },
        { "body", daemon_offer("quillmere-setup:v1:from-connect", now_ms() + 60'000) } } }) } });
    auto setup = call("desktop_device_connect_offer", Json { { "deviceId", "p1" }, { "orvikId", "a" } });
    ASSERT_TRUE(setup) << setup.error().dump();
    EXPECT_EQ((*setup)["data"]["offer_kind"], "setup");
    EXPECT_EQ((*setup)["data"]["offer_reference"], "or-d");
    EXPECT_EQ(setup->dump().find("from-connect"), std::string::npos);
}

TEST_F(DeviceCommandsTest, RevokeAtTheSurfaceAndOnOneRunningOrvik)
{
    standin::testing::write_registry({ running("a"), running("b"), resting("c") });
    home_at("a");
    phones("a", { { "devices", Json::array({ phone("p1", "active", 300) }) } });
    phones("b", { { "devices", Json::array({ phone("p1", "active", 300) }) } });

    auto revoked = call("desktop_owner_device_revoke", Json { { "id", "p1" }, { "confirm", true } });
    ASSERT_TRUE(revoked) << revoked.error().dump();
    EXPECT_EQ(bodies("/api/v1/owner-device/revoke", "a"), std::vector<std::string> { R"({"id":"p1","confirm":true})" });
    EXPECT_EQ((*revoked)["data"]["devices"][0]["status"], "revoked");
    EXPECT_EQ((*revoked)["data"]["home_revocation"]["pending_on"], 0);
    EXPECT_TRUE(revoked->contains("runtime_acquisition"));

    auto on_b = call("desktop_owner_device_revoke_on_orvik", Json { { "orvikId", "b" }, { "id", "p1" }, { "confirm", true } });
    ASSERT_TRUE(on_b) << on_b.error().dump();
    EXPECT_EQ(bodies("/api/v1/owner-device/revoke", "b"), std::vector<std::string> { R"({"id":"p1","confirm":true})" });
    EXPECT_EQ(bodies("/api/v1/owner-device/revoke", "a").size(), 1u);

    // A stopped orvik is not started for a removal; it drops the phone when it starts.
    auto serves = [] {
        std::size_t n = 0;
        for (auto const& line : standin::testing::read_log("cli"))
            n += line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve";
        return n;
    };
    auto served = serves();
    auto on_c = call("desktop_owner_device_revoke_on_orvik", Json { { "orvikId", "c" }, { "id", "p1" }, { "confirm", true } });
    ASSERT_FALSE(on_c);
    EXPECT_EQ(on_c.error()["message"], "Quillmere couldn't get this ORvik ready. Try again or check Systems.");
    EXPECT_EQ(serves(), served) << "nothing is started";
    EXPECT_TRUE(requests("/api/v1/owner-device/revoke", "c").empty());

    auto ghost = call("desktop_owner_device_revoke_on_orvik", Json { { "orvikId", "ghost" }, { "id", "p1" }, { "confirm", true } });
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error()["message"], kCannotVerifySetup);
}

TEST_F(DeviceCommandsTest, RenameAtTheAuthorityThenTheOthersFollowTheHome)
{
    auto archived = resting("d");
    archived["archived"] = true;
    standin::testing::write_registry({ running("a"), running("b"), running("c"), archived });
    home_at("a");
    phones("a", { { "devices", Json::array({ phone("p1", "active", 300) }) } });

    auto renamed = call("desktop_owner_device_rename", Json { { "id", "p1" }, { "name", "Work phone" } });
    ASSERT_TRUE(renamed) << renamed.error().dump();
    EXPECT_EQ((*renamed)["data"]["device"]["name"], "Work phone");
    EXPECT_EQ((*renamed)["data"]["changed"], true);
    EXPECT_EQ(bodies("/api/v1/owner-device/rename", "a"), std::vector<std::string> { R"({"id":"p1","name":"Work phone"})" });
    EXPECT_EQ(requests("/api/v1/owner-device/rename").size(), 1u);
    auto const follow = "/api/v1/owner-device/names/follow-home";
    EXPECT_EQ(bodies(follow, "b"), std::vector<std::string> { "{}" });
    EXPECT_EQ(bodies(follow, "c"), std::vector<std::string> { "{}" });
    EXPECT_TRUE(requests(follow, "a").empty()) << "the home is not told to follow itself";
    EXPECT_TRUE(requests(follow, "d").empty());

    auto same = call("desktop_owner_device_rename", Json { { "id", "p1" }, { "name", "Work phone" } });
    ASSERT_TRUE(same) << same.error().dump();
    EXPECT_EQ((*same)["data"]["changed"], false);

    auto before = requests(follow).size();
    auto unknown = call("desktop_owner_device_rename", Json { { "id", "p9" }, { "name", "Other" } });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error()["message"], "That phone is not linked.");
    EXPECT_EQ(requests(follow).size(), before) << "a refused rename tells nobody to follow";
}

TEST_F(DeviceCommandsTest, HangingDaemonsLeaveTheFollowHomeFanOutWithinItsBudget)
{
    std::vector<Json> records { running("a") };
    Json rules = Json::array();
    for (std::string id : { "b", "c", "d", "e", "f" }) {
        records.push_back(running(id));
        rules.push_back(Json { { "orvik", id }, { "path", "/api/v1/owner-device/names/follow-home" }, { "stall", true } });
    }
    standin::testing::write_registry(records);
    standin::testing::write_script(Json { { "rules", rules } });
    auto registry = daemon_link::read_registry(daemon_link::orvik_root_dir());
    ASSERT_TRUE(registry && *registry);
    // The same proportions as the real 6 s and 2 s, scaled down: room for three.
    auto started = std::chrono::steady_clock::now();
    features::devices::owner_device_rename_fan_out((*registry)->orviks.front(), std::chrono::milliseconds(1500),
                                                   std::chrono::milliseconds(500));
    auto took = std::chrono::steady_clock::now() - started;
    auto asked = requests("/api/v1/owner-device/names/follow-home").size();
    EXPECT_GE(asked, 1u);
    EXPECT_LE(asked, 3u);
    EXPECT_TRUE(requests("/api/v1/owner-device/names/follow-home", "a").empty());
    // Within its budget, not the two minutes the stalled daemons would hold it.
    EXPECT_LT(took, std::chrono::seconds(30));
}

}
}
