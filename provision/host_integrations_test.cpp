#include "provision/host_integrations.h"
#include "provision/provision_fixture.h"
#include "common/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace quillmere::provision {
namespace {

namespace fs = std::filesystem;
using common::Json;
using ::testing::HasSubstr;

constexpr char const* kBatchGaveUp
    = "[provision] the all-host probe did not identify the expected installations; asking one program at a time\n";

// A private HOME whose managed daemon copy is the stand-in, answering the
// AI-program requests from `fixture`.
struct HostsHome {
    HostsHome() { testing::make_standin_variant(h.managed, "0.1.58", "abc123"); }

    void fixture(Json const& value) { h.script(Json { { "host_fixture", value } }); }

    // The setup-helper requests the stand-in received, in order.
    std::vector<Json> requests() const
    {
        std::vector<Json> out;
        auto text = common::read_file(h.control / "log.jsonl");
        if (!text)
            return out;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            auto entry = common::parse_json(line);
            if (!entry || !entry->contains("args"))
                continue;
            auto const& args = (*entry)["args"];
            if (args.size() == 2 && args[0] == "setup-helper")
                out.push_back(common::parse_json(args[1].get<std::string>()).value());
        }
        return out;
    }

    testing::ProvisionHome h;
};

Json row(std::string host, Json extra = Json::object())
{
    Json out = Json { { "host", std::move(host) }, { "stage", "configured" }, { "detected", true } };
    for (auto const& [key, value] : extra.items())
        out[key] = value;
    return out;
}

Json vrq_row(std::string target_id, std::string home, std::string profile)
{
    return row("vrq", Json { { "target_id", std::move(target_id) },
                             { "vrq_target", Json { { "home", std::move(home) }, { "profile", std::move(profile) } } } });
}

Json probe_with(std::vector<std::string> supported, bool batch, Json catalogue = Json::array())
{
    return Json { { "supported_host_integrations", supported },
                  { "supports_batch_probe", batch },
                  { "host_capabilities", std::move(catalogue) } };
}

Json rows_answer(Json rows, Json extra = Json::object())
{
    Json out = Json { { "status", "ok" }, { "host_integrations", std::move(rows) } };
    for (auto const& [key, value] : extra.items())
        out[key] = value;
    return out;
}

std::vector<std::string> hosts_of(std::vector<HostIntegrationRow> const& rows)
{
    std::vector<std::string> out;
    for (auto const& r : rows)
        out.push_back(r.host + (r.target_id.empty() ? "" : "/" + r.target_id));
    return out;
}

TEST(HostIntegrations, BatchProbeInSupportedOrderKeepsTheAnswerOrder)
{
    HostsHome home;
    home.fixture(Json { { "probe", probe_with({ "alpha", "vrq", "beta" }, true) },
                        { "all",
                          rows_answer(Json::array({ row("alpha"), vrq_row("t1", "/h1", "p1"), vrq_row("t2", "/h2", "p2"),
                                                    row("") })) } });
    ::testing::internal::CaptureStderr();
    auto rows = host_integration_rows(std::nullopt, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(hosts_of(*rows), (std::vector<std::string> { "alpha", "vrq/t1", "vrq/t2", "" }));
    auto sent = home.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(common::dump_json(sent[0]), R"({"op":"probe"})");
    EXPECT_EQ(common::dump_json(sent[1]), R"({"op":"probe","host_integrations_all":true,"host_integration_agentd_path":")"
                  + home.h.managed.string() + "\"}");
}

TEST(HostIntegrations, DoubtfulBatchAnswersFallBackToOneProgramAtATime)
{
    struct Case {
        char const* name;
        Json all_rows;
        std::string stderr_text;
    };
    std::vector<Case> cases = {
        { "out of order", Json::array({ row("beta"), row("alpha") }), kBatchGaveUp },
        { "extra trailing row", Json::array({ row("alpha"), row("beta"), row("gamma") }), "" },
        { "two rows of one program without target ids", Json::array({ row("alpha"), row("alpha"), row("beta") }),
          kBatchGaveUp },
        { "no rows", Json::array(), "" },
    };
    for (auto const& c : cases) {
        HostsHome home;
        home.fixture(Json { { "probe", probe_with({ "alpha", "beta" }, true) },
                            { "all", rows_answer(c.all_rows) },
                            { "per_host",
                              Json { { "alpha", rows_answer(Json::array({ row("alpha", { { "host_name", "A" } }) })) },
                                     { "beta", rows_answer(Json::array()) } } } });
        ::testing::internal::CaptureStderr();
        auto rows = host_integration_rows(std::nullopt, std::nullopt);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.name;
        ASSERT_TRUE(rows) << c.name << ": " << rows.error();
        ASSERT_EQ(hosts_of(*rows), (std::vector<std::string> { "alpha", "beta" })) << c.name;
        EXPECT_EQ((*rows)[0].host_name, "A") << c.name;
        // beta answered no rows: a placeholder with only its id.
        EXPECT_EQ(common::dump_json(to_json((*rows)[1])),
                  R"({"host":"beta","host_name":"","stage":"","detected":false,"teaching":"","live_attachment":"","reason_code":"","next_action_kind":"","next_action":"","blocked_detail":""})")
            << c.name;
        auto sent = home.requests();
        ASSERT_EQ(sent.size(), 4u) << c.name;
        EXPECT_EQ(common::dump_json(sent[2]),
                  R"({"op":"probe","host_integration":"alpha","force_host_integration":false,"host_integration_agentd_path":")"
                      + home.h.managed.string() + "\"}")
            << c.name;
    }
}

TEST(HostIntegrations, IncoherentAnswersGiveTheOwnerSentence)
{
    struct Case {
        char const* name;
        Json fixture;
        std::string detail;
    };
    std::vector<Case> cases = {
        { "repeated catalogue id",
          Json { { "probe",
                   probe_with({}, false, Json::array({ Json { { "host", "alpha" } }, Json { { "host", " alpha " } } })) } },
          "host capability catalogue repeated alpha" },
        { "catalogue entry without id",
          Json { { "probe", probe_with({}, false, Json::array({ Json { { "host", 7 } } })) } },
          "host capability catalogue carried no host id" },
        { "per-host answer about another program",
          Json { { "probe", probe_with({ "alpha" }, false) },
                 { "per_host", Json { { "alpha", rows_answer(Json::array({ row("beta") })) } } } },
          "asked about alpha but the service answered about beta" },
        { "per-host installations not distinct",
          Json { { "probe", probe_with({ "vrq" }, false) },
                 { "per_host",
                   Json { { "vrq", rows_answer(Json::array({ vrq_row("t1", "/h", "p"), vrq_row("t2", "/h", "p") })) } } } },
          "the per-host probe did not identify distinct installations" },
        { "row carrying another program's capability",
          Json { { "probe", probe_with({ "alpha" }, false) },
                 { "per_host",
                   Json { { "alpha", rows_answer(Json::array({ row("alpha", { { "capability", { { "host", "beta" } } } }) })) } } } },
          "host row alpha carried capability for beta" },
    };
    for (auto const& c : cases) {
        HostsHome home;
        home.fixture(c.fixture);
        ::testing::internal::CaptureStderr();
        auto rows = host_integration_rows(std::nullopt, std::nullopt);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[provision] " + c.detail + "\n") << c.name;
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error(),
                  "Quillmere couldn't make sense of what the local service said about your AI programs. Try again in a moment.")
            << c.name;
    }
}

TEST(HostIntegrations, CatalogueAttachesToHostLevelRowsAndAddsMissingPrograms)
{
    HostsHome home;
    Json catalogue = Json::array({ Json { { "host", " vrq " }, { "level", 1 } },
                                   Json { { "host", "gamma" }, { "host_name", "Gamma App" } },
                                   Json { { "host", "delta" } } });
    home.fixture(Json { { "probe", probe_with({ "vrq" }, false, catalogue) },
                        { "per_host",
                          Json { { "vrq", rows_answer(Json::array({ vrq_row("t1", "/h1", "p1"), vrq_row("t2", "/h2", "p2") })) } } } });
    auto rows = host_integration_rows(std::nullopt, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(hosts_of(*rows), (std::vector<std::string> { "vrq/t1", "vrq/t2", "gamma", "delta" }));
    // Installation rows are left alone; new rows take the entry's name or the id.
    EXPECT_TRUE((*rows)[0].capability.is_null());
    EXPECT_TRUE((*rows)[1].capability.is_null());
    EXPECT_EQ((*rows)[2].host_name, "Gamma App");
    EXPECT_EQ((*rows)[2].capability, catalogue[1]);
    EXPECT_EQ((*rows)[3].host_name, "delta");

    // A single host-level row (empty target id) takes a copy of the entry.
    home.fixture(Json { { "probe", probe_with({ "vrq" }, false, Json::array({ catalogue[0] })) },
                        { "per_host", Json { { "vrq", rows_answer(Json::array({ row("vrq") })) } } } });
    rows = host_integration_rows(std::nullopt, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].capability, catalogue[0]);
}

TEST(HostIntegrations, PlainFailuresComeBeforeAnyHelperRun)
{
    {
        HostsHome home;
        auto rows = host_integration_rows(std::string("  "), VrqTarget { "/h", "p" });
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), "Choose an app before setting up its installation.");
        EXPECT_TRUE(home.requests().empty());
    }
    {
        testing::ProvisionHome bare;
        auto rows = host_integration_rows(std::nullopt, std::nullopt);
        ASSERT_FALSE(rows);
        EXPECT_EQ(rows.error(), "Quillmere is not installed on this device yet");
    }
}

TEST(HostIntegrations, RowJsonKeepsKeyOrderAndOmissions)
{
    HostsHome home;
    // A single row with an empty host stands for its program; its capability
    // false then names the same (empty) host.
    Json full = Json { { "session_adapter", Json::object() },
                       { "stop_hook", 5 },
                       { "capability", false },
                       { "host", "" },
                       { "setup_message", "ignored" },
                       { "runtime_observations", Json::array() },
                       { "vrq_install_state", Json { { "state", "current" }, { "generation", nullptr } } },
                       { "vrq_target", Json::array({ "/h", "p" }) },
                       { "target_id", "t1" },
                       { "detected", "true" },
                       { "tool_trust", "trusted" } };
    home.fixture(Json { { "probe", probe_with({ "vrq" }, true) },
                        { "all", rows_answer(Json::array({ full }), { { "supports_vrq_unified_install", true } }) } });
    auto rows = host_integration_rows(std::nullopt, std::nullopt);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(common::dump_json(to_json(*rows)),
              R"([{"host":"","host_name":"","target_id":"t1","vrq_target":{"home":"/h","profile":"p"},)"
              R"("vrq_install_state":{"state":"current"},"runtime_observations":[],"stage":"","detected":false,)"
              R"("teaching":"","live_attachment":"","reason_code":"","next_action_kind":"","next_action":"",)"
              R"("blocked_detail":"","capability":false,"tool_trust":"trusted","session_adapter":{}}])");
}

TEST(HostIntegrations, SetUpVerdictIsCarriedIntoTheList)
{
    struct Case {
        char const* name;
        Json setup_answer;
        std::string stage;
        std::optional<std::string> message;
    };
    std::vector<Case> cases = {
        { "non-blocked with message",
          rows_answer(Json::array({ row("alpha", { { "stage", "connected_now" } }) }), { { "message", "all set" } }),
          "configured", "all set" },
        { "blocked replaces the row and never takes the message",
          rows_answer(Json::array({ row("alpha", { { "stage", "blocked" }, { "blocked_detail", "hook denied" } }) }),
                      { { "message", "stopped" } }),
          "blocked", std::nullopt },
        { "non-blocked without message leaves the row", rows_answer(Json::array({ row("alpha", { { "stage", "x" } }) })),
          "configured", std::nullopt },
    };
    for (auto const& c : cases) {
        HostsHome home;
        home.fixture(Json { { "probe", probe_with({ "alpha", "beta" }, false) },
                            { "setup", Json { { "alpha", c.setup_answer } } },
                            { "per_host",
                              Json { { "alpha", rows_answer(Json::array({ row("alpha") })) },
                                     { "beta", rows_answer(Json::array({ row("beta") })) } } } });
        auto rows = host_integration_rows(std::string(" alpha "), std::nullopt);
        ASSERT_TRUE(rows) << c.name << ": " << rows.error();
        ASSERT_EQ(rows->size(), 2u) << c.name;
        EXPECT_EQ((*rows)[0].stage, c.stage) << c.name;
        EXPECT_EQ((*rows)[0].setup_message, c.message) << c.name;
        EXPECT_EQ((*rows)[1].stage, "configured") << c.name;
        EXPECT_FALSE((*rows)[1].setup_message) << c.name;
        auto sent = home.requests();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(common::dump_json(sent[0]), R"({"op":"host_integration","host_integration":"alpha"})") << c.name;
    }
}

TEST(HostIntegrations, SetUpVerdictIsCarriedBeforeTheCatalogue)
{
    // alpha is listed by the daemon; gamma is known only from the catalogue.
    Json catalogue = Json::array({ Json { { "host", "alpha" }, { "level", 1 } },
                                   Json { { "host", "gamma" }, { "host_name", "Gamma App" } } });
    struct Case {
        char const* name;
        std::string set_up;
        Json setup_row;
        Json setup_extra;
        // Expected: the row of the set-up program, or the failure text.
        std::string stage;
        std::optional<std::string> message;
        Json capability;
        std::optional<std::string> error;
    };
    std::vector<Case> cases = {
        { "blocked listed row keeps its program's capability", "alpha",
          row("alpha", { { "stage", "blocked" }, { "blocked_detail", "hook denied" } }), Json::object(), "blocked",
          std::nullopt, catalogue[0], std::nullopt },
        { "blocked catalogue-only program adds nothing", "gamma", row("gamma", { { "stage", "blocked" } }),
          Json::object(), "", std::nullopt, catalogue[1], std::nullopt },
        { "message for a catalogue-only program adds nothing", "gamma", row("gamma", { { "stage", "configured" } }),
          Json { { "message", "all set" } }, "", std::nullopt, catalogue[1], std::nullopt },
        { "blocked verdict carrying another program's capability", "alpha",
          row("alpha", { { "stage", "blocked" }, { "capability", Json { { "host", "beta" } } } }), Json::object(), "",
          std::nullopt, nullptr, kHostListIncoherent },
    };
    for (auto const& c : cases) {
        HostsHome home;
        home.fixture(Json { { "probe", probe_with({ "alpha" }, false, catalogue) },
                            { "setup", Json { { c.set_up, rows_answer(Json::array({ c.setup_row }), c.setup_extra) } } },
                            { "per_host", Json { { "alpha", rows_answer(Json::array({ row("alpha") })) } } } });
        ::testing::internal::CaptureStderr();
        auto rows = host_integration_rows(c.set_up, std::nullopt);
        auto err = ::testing::internal::GetCapturedStderr();
        if (c.error) {
            ASSERT_FALSE(rows) << c.name;
            EXPECT_EQ(rows.error(), *c.error) << c.name;
            EXPECT_THAT(err, HasSubstr("[provision] host row alpha carried capability for beta\n")) << c.name;
            continue;
        }
        ASSERT_TRUE(rows) << c.name << ": " << rows.error();
        ASSERT_EQ(hosts_of(*rows), (std::vector<std::string> { "alpha", "gamma" })) << c.name;
        auto const& mine = (*rows)[c.set_up == "alpha" ? 0 : 1];
        EXPECT_EQ(mine.stage, c.stage) << c.name;
        EXPECT_EQ(mine.setup_message, c.message) << c.name;
        EXPECT_EQ(mine.capability, c.capability) << c.name;
        if (c.set_up == "gamma")
            EXPECT_EQ(mine.host_name, "Gamma App") << c.name;
    }
}

TEST(HostIntegrations, SetUpFailures)
{
    struct Case {
        char const* name;
        Json probe;
        Json setup_answer;
        std::optional<VrqTarget> target;
        std::string error;
    };
    std::string incoherent
        = "Quillmere couldn't make sense of what the local service said about your AI programs. Try again in a moment.";
    std::vector<Case> cases = {
        { "no rows, message", probe_with({}, false), rows_answer(Json::array(), { { "message", "not found" } }),
          std::nullopt, "not found" },
        { "no rows, no message", probe_with({}, false), rows_answer(Json::array()), std::nullopt,
          "vrq could not be set up right now" },
        { "answer about another program", probe_with({}, false), rows_answer(Json::array({ row("alpha") })),
          std::nullopt, incoherent },
        { "targets unsupported", probe_with({}, false), rows_answer(Json::array({ vrq_row("t1", "/h", "p") })),
          VrqTarget { "/h", "p" }, "Update Quillmere before setting up this app installation." },
        { "receipt for another installation", Json { { "supports_vrq_targets", true } },
          rows_answer(Json::array({ vrq_row("t1", "/other", "p") })), VrqTarget { "/h", "p" }, incoherent },
        { "receipt without target id", Json { { "supports_vrq_targets", true } },
          rows_answer(Json::array({ row("vrq", { { "vrq_target", { { "home", "/h" }, { "profile", "p" } } } }) })),
          VrqTarget { "/h", "p" }, incoherent },
    };
    for (auto const& c : cases) {
        HostsHome home;
        home.fixture(Json { { "probe", c.probe }, { "setup", Json { { "vrq", c.setup_answer } } } });
        ::testing::internal::CaptureStderr();
        auto rows = host_integration_rows(std::string("vrq"), c.target);
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error(), c.error) << c.name;
    }
}

TEST(HostIntegrations, SetUpWithTargetSendsItAndMatchesTheInstallation)
{
    HostsHome home;
    Json verdict = vrq_row("t2", "/h2", "p2");
    verdict["vrq_install_state"] = Json { { "state", "current" },
                                          { "other_profiles", Json::array({ Json::array({ "p1", "updated" }) }) } };
    Json listed_t2 = vrq_row("t2", "/h2", "p2");
    listed_t2["vrq_install_state"] = Json { { "state", "current" } };
    Json probe = probe_with({ "vrq" }, false);
    probe["supports_vrq_targets"] = true;
    home.fixture(Json { { "probe", probe },
                        { "setup", Json { { "vrq", rows_answer(Json::array({ verdict }),
                                                                 { { "supports_vrq_unified_install", true } }) } } },
                        { "per_host", Json { { "vrq", rows_answer(Json::array({ vrq_row("t1", "/h1", "p1"), listed_t2 }),
                                                                  { { "supports_vrq_unified_install", true } }) } } } });
    auto rows = host_integration_rows(std::string("vrq"), VrqTarget { "/h2", "p2" });
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_FALSE((*rows)[0].vrq_install_state);
    ASSERT_TRUE((*rows)[1].vrq_install_state);
    ASSERT_EQ((*rows)[1].vrq_install_state->other_profiles.size(), 1u);
    EXPECT_EQ((*rows)[1].vrq_install_state->other_profiles[0].change, "updated");
    auto sent = home.requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(common::dump_json(sent[1]),
              R"({"op":"host_integration","host_integration":"vrq","vrq_target":{"home":"/h2","profile":"p2"}})");
}

TEST(HostIntegrations, AFailedListingFailsTheCommandAlsoAfterASetUp)
{
    HostsHome home;
    home.fixture(Json { { "probe", probe_with({ "alpha", "beta" }, false) },
                        { "setup", Json { { "beta", rows_answer(Json::array({ row("beta", { { "stage", "connected_now" } }) }),
                                                                { { "message", "done" } }) } } },
                        { "per_host",
                          Json { { "alpha", rows_answer(Json::array({ row("alpha") })) },
                                 { "beta", rows_answer(Json::array({ row("gamma") })) } } } });
    for (auto set_up : { std::optional<std::string>("beta"), std::optional<std::string>() }) {
        ::testing::internal::CaptureStderr();
        auto rows = host_integration_rows(set_up, std::nullopt);
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr("[provision] asked about beta but the service answered about gamma\n"));
        ASSERT_FALSE(rows) << set_up.value_or("(list)");
        EXPECT_EQ(rows.error(), "Quillmere couldn't make sense of what the local service said about your AI programs. "
                                "Try again in a moment.");
    }
}

HostIntegrationRow make_row(std::string host, std::string target_id = "", std::optional<VrqTarget> target = std::nullopt)
{
    HostIntegrationRow r;
    r.host = std::move(host);
    r.target_id = std::move(target_id);
    r.vrq_target = std::move(target);
    return r;
}

TEST(HostIntegrations, CoherenceRule)
{
    auto unreadable = make_row("vrq");
    unreadable.vrq_target_unreadable = true;
    struct Case {
        char const* name;
        std::vector<HostIntegrationRow> rows;
        bool coherent;
    };
    std::vector<Case> cases = {
        { "no rows", {}, false },
        { "one host-level row", { make_row("vrq") }, true },
        { "one row with empty host", { make_row("") }, true },
        { "two rows with empty host", { make_row("", "a", VrqTarget { "/h", "p" }), make_row("", "b", VrqTarget { "/i", "p" }) }, false },
        { "another program", { make_row("alpha") }, false },
        { "unreadable target", { unreadable }, false },
        { "two installations", { make_row("vrq", "a", VrqTarget { "/h", "p" }), make_row("vrq", "b", VrqTarget { "/i", "p" }) }, true },
        { "two rows, one without target id", { make_row("vrq", "a", VrqTarget { "/h", "p" }), make_row("vrq") }, false },
        { "target id without target", { make_row("vrq", "a") }, false },
        { "target without target id", { make_row("vrq", "", VrqTarget { "/h", "p" }) }, false },
        { "target with empty profile", { make_row("vrq", "a", VrqTarget { "/h", "" }) }, false },
        { "repeated target id", { make_row("vrq", "a", VrqTarget { "/h", "p" }), make_row("vrq", "a", VrqTarget { "/i", "p" }) }, false },
        { "repeated target", { make_row("vrq", "a", VrqTarget { "/h", "p" }), make_row("vrq", "b", VrqTarget { "/h", "p" }) }, false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(coherent_host_installations(c.rows, "vrq"), c.coherent) << c.name;
}

TEST(HostIntegrations, VerdictMatchesOnlyTheSameInstallation)
{
    std::vector<HostIntegrationRow> listed = { make_row(""), make_row("vrq", "a", VrqTarget { "/h", "p" }),
                                               make_row("vrq", "b", VrqTarget { "/h", "q" }) };
    auto verdict = make_row("vrq", "b", VrqTarget { "/h", "q" });
    verdict.stage = "blocked";
    auto carried = carry_setup_verdict(listed, verdict);
    EXPECT_EQ(carried[0].stage, "");
    EXPECT_EQ(carried[1].stage, "");
    EXPECT_EQ(carried[2].stage, "blocked");

    // An empty-host verdict matches only the empty-host row.
    auto empty_host = make_row("");
    empty_host.setup_message = "hello";
    carried = carry_setup_verdict(listed, empty_host);
    EXPECT_EQ(carried[0].setup_message, std::optional<std::string>("hello"));
    EXPECT_FALSE(carried[1].setup_message);
    EXPECT_FALSE(carried[2].setup_message);
}

}
}
