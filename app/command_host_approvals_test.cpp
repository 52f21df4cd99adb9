/*
 * Drives the desktop commands through the fixture's call() and ok(), then checks both the answer
 * and what was posted over HTTP or run on the command line. State goes in as JSON files:
 * host-approvals.json and owner-line.json under the daemon's data directory, bindings.json under
 * the root directory. The activation fixture extends the approval one and starts each test from a
 * seat that attests as on duty; a test then rewrites the binding, changes an argument or scripts
 * the identity probe to get another verdict. Several checks count requests or probe runs, so the
 * order of calls inside a test matters.
 */
#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "common/text.h"
#include "features/focus/activation.h"
#include "gateway/lease_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

// The host approval commands and the activation attestation through the
// handler, against a stand-in daemon serving "o1".

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The scope is used twice in the always-decision test: seeded as the pending request's scope, then
// sent back as the decision's "expected". Building both from one value keeps them identical.
Json scope_of(std::string const& orvik)
{
    return Json { { "orvik_id", orvik },
                  { "work", { { "source", "owner_direct" }, { "work_ref", "w1" }, { "generation", 1 } } },
                  { "host",
                    { { "session", { { "host_id", "h1" }, { "session_ref", std::string(64, 'a') }, { "binding_generation", 1 } } },
                      { "instance_ref", "i1" },
                      { "turn_ref", "t1" } } },
                  { "call_ref", "c1" },
                  { "tool", { { "namespace", "host" }, { "name", "shell" } } },
                  { "params_digest", "sha256:" + std::string(64, 'b') },
                  { "expires_at_ms", nullptr },
                  { "topic_ref", nullptr } };
}

class HostApprovalCommandsTest : public testing::StandinOrvikTest {
protected:
    void SetUp() override
    {
        StandinOrvikTest::SetUp();
        serve();
    }

    // Writes the whole store file, so a test passes everything it needs in one call. A failed
    // ASSERT here returns from this helper only; the calling test records the failure and carries
    // on.
    void seed_approvals(Json store) const
    {
        ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "host-approvals.json", common::dump_json(store)));
    }
};

TEST_F(HostApprovalCommandsTest, BodiesGoAsWrittenAndAnswersComeBackUnchanged)
{
    seed_approvals({ { "audit", Json::array({ { { "sequence", 1 }, { "event", "requested" }, { "created_at_ms", 5 } } }) } });
    // The answer is compared as text, so key order counts too. The orvikId argument picks the
    // daemon and is left out of the posted body, while afterSequence and limit arrive there in
    // snake case.
    EXPECT_EQ(common::dump_json(ok("desktop_host_approval_audit", { { "orvikId", "o1" }, { "afterSequence", 0 }, { "limit", 128 } })),
              R"({"data":[{"sequence":1,"event":"requested","created_at_ms":5}],"outcome":"answered","orvik_id":"o1"})");
    EXPECT_EQ(posted("/api/v1/host-approval/audit"), std::vector<std::string> { R"({"after_sequence":0,"limit":128})" });

    // Argument errors come before anything is sent.
    for (auto const& [name, args] : std::vector<std::pair<std::string, Json>> {
             { "desktop_host_approval_pending", { { "orvikId", "o1" }, { "offset", -1 }, { "limit", 10 } } },
             { "desktop_host_approval_rules", { { "orvikId", "o1" }, { "offset", 0 } } },
             { "desktop_host_approval_details", { { "orvikId", "o1" } } },
             { "desktop_host_approval_decide", { { "orvikId", "o1" }, { "actionId", "a" } } } }) {
        auto refused = call(name, args);
        ASSERT_FALSE(refused) << name;
        EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `")) << refused.error();
    }
    EXPECT_TRUE(posted("/api/v1/host-approval/pending").empty());
    EXPECT_EQ(call("desktop_host_approval_pending", { { "orvikId", "o1" }, { "offset", -1 }, { "limit", 10 } }).error(),
              "invalid args `offset` for command `desktop_host_approval_pending`: invalid value: integer `-1`, expected u64");

    // Any decision goes on unchanged; the daemon's refusal is an answer.
    auto refused = ok("desktop_host_approval_decide", { { "orvikId", "o1" }, { "actionId", "a1" }, { "decision", nullptr } });
    EXPECT_EQ(refused["outcome"], "refused");
    EXPECT_EQ(refused["code"], "host_approval_invalid_decision");
    EXPECT_EQ(posted("/api/v1/host-approval/decide"), std::vector<std::string> { R"({"action_id":"a1","decision":null})" });

    auto ghost = call("desktop_host_approval_rules", { { "orvikId", "ghost" }, { "offset", 0 }, { "limit", 5 } });
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error(), "ORvik ghost is not available on this device.");

    // While a removal holds the lease the writes are refused; reads still go.
    ASSERT_TRUE(gateway::testing::hold_removal_lease().has_value());
    // The null decision above has already been posted, so decide is compared with a count taken
    // here. Revoke has not been sent yet and can be checked for empty.
    auto sent_before = posted("/api/v1/host-approval/decide").size();
    // Each command gets its own body key, "decision" or "rule", so its arguments are complete and
    // the error comes from the lease, not from argument checking.
    for (auto const& [name, key] : { std::pair { "desktop_host_approval_decide", "decision" },
                                     std::pair { "desktop_host_approval_revoke", "rule" } }) {
        auto held = call(name, { { "orvikId", "o1" }, { "actionId", "a2" }, { key, Json::object() } });
        ASSERT_FALSE(held) << name;
        EXPECT_EQ(held.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    }
    EXPECT_EQ(posted("/api/v1/host-approval/decide").size(), sent_before);
    EXPECT_TRUE(posted("/api/v1/host-approval/revoke").empty());
    EXPECT_EQ(ok("desktop_host_approval_rules", { { "orvikId", "o1" }, { "offset", 0 }, { "limit", 5 } })["outcome"], "answered");
}

TEST_F(HostApprovalCommandsTest, AnAlwaysDecisionSavesARuleThatCanBeRevoked)
{
    auto scope = scope_of("o1");
    seed_approvals({ { "requests",
                       Json::array({ { { "request_ref", "r1" }, { "scope", scope }, { "state", "pending" },
                                       { "parameters_json", R"({"cmd":"ls é"})" }, { "created_at_ms", 1 }, { "updated_at_ms", 1 } } }) } });
    auto pending = ok("desktop_host_approval_pending", { { "orvikId", "o1" }, { "offset", 0 }, { "limit", 10 } });
    ASSERT_EQ(pending["data"]["requests"].size(), 1u);
    auto const& row = pending["data"]["requests"][0];
    // The pending list blanks the parameters and gives only their size; the details command
    // returns the full text.
    EXPECT_EQ(row["request"]["parameters_json"], "");
    // Bytes, not characters: the text has 14 characters, but é takes two bytes in UTF-8, which
    // makes 15.
    EXPECT_EQ(row["parameters_bytes"], 15);
    // One request fits within the limit of 10, so there is no further page to ask for.
    EXPECT_TRUE(pending["data"]["next_offset"].is_null());
    EXPECT_EQ(ok("desktop_host_approval_details", { { "orvikId", "o1" }, { "requestRef", "r1" } })["data"]["parameters_json"],
              R"({"cmd":"ls é"})");

    // The rule takes its session, tool and digest from the request's scope, so it covers the same
    // parameters in the same host session. The call, turn and instance references are not carried
    // over.
    Json rule_scope { { "orvik_id", "o1" }, { "session", scope["host"]["session"] }, { "source", "owner_direct" },
                      { "topic_ref", nullptr }, { "tool", scope["tool"] },
                      { "object_pattern", { { "kind", "exact_parameters" }, { "params_digest", scope["params_digest"] } } } };
    Json decision { { "request_ref", "r1" }, { "expected", scope },
                    { "choice", { { "kind", "always" }, { "scope", rule_scope }, { "expires_at_ms", nullptr } } } };
    auto decided = ok("desktop_host_approval_decide", { { "orvikId", "o1" }, { "actionId", "a1" }, { "decision", decision } });
    EXPECT_EQ(decided["outcome"], "answered");
    EXPECT_EQ(decided["data"]["call_state"], "allowed");
    EXPECT_EQ(decided["data"]["rule"]["status"], "created");
    // The same press again is the same answer, not a second decision.
    EXPECT_EQ(ok("desktop_host_approval_decide", { { "orvikId", "o1" }, { "actionId", "a1" }, { "decision", decision } }),
              decided);

    auto rules = ok("desktop_host_approval_rules", { { "orvikId", "o1" }, { "offset", 0 }, { "limit", 10 } });
    ASSERT_EQ(rules["data"]["rules"].size(), 1u);
    // The rule reference is read back from the list because the test never chose it. The
    // revocation sends the listed scope along as what it expects to revoke.
    Json revocation { { "rule_ref", rules["data"]["rules"][0]["rule_ref"] }, { "expected", rules["data"]["rules"][0]["scope"] } };
    EXPECT_EQ(ok("desktop_host_approval_revoke", { { "orvikId", "o1" }, { "actionId", "a2" }, { "rule", revocation } })["data"]["revoked"],
              true);
    auto audit = ok("desktop_host_approval_audit", { { "orvikId", "o1" }, { "afterSequence", 1 }, { "limit", 10 } });
    ASSERT_EQ(audit["data"].size(), 2u);
    EXPECT_EQ(audit["data"][0]["event"], "allowed");
    EXPECT_EQ(audit["data"][1]["event"], "rule_revoked");
}

// The activation attestation: a seat on duty when the owner line, the
// binding store, the lease and both identities agree.
class ActivationAttestationTest : public HostApprovalCommandsTest {
protected:
    // The task and binding ids tie the seeded files together: the owner line, the seat's epoch key
    // and the expected correlation hash are all built from them.
    std::string const task = "n-task";
    std::string const binding = "b1";

    void SetUp() override
    {
        // The base SetUp has to run first, since seed_line() writes into the daemon's data
        // directory.
        HostApprovalCommandsTest::SetUp();
        seed_line();
        write_bindings(live_binding());
    }

    void seed_line() const
    {
        // The two notes must agree: the order is created at 1000, the value attest() sends as
        // taskCreatedAt, and its replied_at of 1002 equals the created_at of the reply that names
        // it in reply_to.
        Json order { { "note_id", task }, { "created_at", 1000 }, { "direction", "order" }, { "origin", "owner" },
                     { "binding_id", binding }, { "delivered_at", 1001 }, { "replied_at", 1002 } };
        Json reply { { "note_id", "r1" }, { "created_at", 1002 }, { "direction", "report" }, { "kind", "reply" },
                     { "reply_to", task }, { "binding_id", binding } };
        ASSERT_TRUE(common::write_file_atomically(daemon->data_dir() / "owner-line.json",
                                                  common::dump_json(Json { { "notes", Json::array({ order, reply }) } })));
    }

    Json live_binding() const
    {
        // Seen just now with a ttl of 60 seconds, so the seat stays live for the length of a test.
        // The task's epoch entry holds the same instance id as runtime_instance_id.
        // runtime_last_seen_ms is text with a leading plus, unlike the plain number in
        // last_seen_ms, and this record still attests as on duty.
        return Json { { "binding_id", binding }, { "orvik_id", "o1" }, { "state", "active" },
                      { "last_seen_ms", now_ms() }, { "ttl_secs", 60 }, { "runtime_instance_id", "inst-1" },
                      { "runtime_process_id", 42 }, { "runtime_last_seen_ms", "+" + std::to_string(now_ms()) },
                      { "runtime_task_epochs", { { features::focus::owner_task_epoch_key(task), "inst-1" } } } };
    }

    static void write_bindings(Json record)
    {
        // Three retired bindings of the same orvik come before the given record, so a lookup that
        // simply took the first entry would find the wrong one.
        Json records = Json::array();
        for (int i = 0; i < 3; ++i)
            records.push_back({ { "binding_id", "other-" + std::to_string(i) }, { "orvik_id", "o1" }, { "state", "retired" } });
        records.push_back(std::move(record));
        ASSERT_TRUE(common::write_file_atomically(daemon_link::orvik_root_dir() / "bindings.json",
                                                  common::dump_json(Json { { "schema_version", 2 }, { "bindings", records } })));
    }

    Json attest(Json extra = Json::object())
    {
        // The ids are padded with spaces, so the on-duty verdict also shows that they are trimmed.
        // Keys in extra replace these defaults, and an empty expected instance means none is
        // demanded.
        Json args { { "orvikId", " o1 " }, { "taskId", " " + task + " " }, { "taskCreatedAt", 1000 }, { "expectedRuntimeInstance", "" } };
        args.update(extra);
        return ok("desktop_activation_attestation", args);
    }

    static std::size_t id_runs()
    {
        std::size_t runs = 0;
        // Only runs with exactly these arguments count; other logged commands are passed over.
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"] == Json::array({ "id", "--json" }))
                ++runs;
        return runs;
    }
};

TEST_F(ActivationAttestationTest, ABlankTaskIsJudgedWithoutAskingTheDaemon)
{
    // Two spaces count as no task. runtime_epoch_matches is true even here, where no instance is
    // expected, so it does not by itself show a live runtime.
    EXPECT_EQ(common::dump_json(attest({ { "taskId", "  " } })),
              R"({"state":"not_on_duty","session_attached":null,"identity_selected":false,"runtime_healthy":false,"bound":false,"owner_line_ready":false,"runtime_epoch_matches":true,"inbox_empty":false,"task_claimed":false,"duty_evidence":"none","next_action":"copy_handoff"})");
    EXPECT_TRUE(standin::testing::read_log("http").empty());
    EXPECT_EQ(id_runs(), 0u);
}

TEST_F(ActivationAttestationTest, AServedTaskOnALiveSeatIsOnDuty)
{
    auto verdict = attest();
    // 999 is taskCreatedAt less one, so a strictly-later comparison still takes in the order
    // created at 1000.
    EXPECT_EQ(posted("/api/v1/owner-line/since"), std::vector<std::string> { R"({"last_check_at":999,"limit":200})" });
    EXPECT_EQ(verdict["state"], "on_duty") << verdict.dump();
    EXPECT_EQ(verdict["next_action"], "none");
    EXPECT_EQ(verdict["duty_evidence"], "exact_task");
    EXPECT_EQ(verdict["session_attached"], true);
    EXPECT_EQ(verdict["inbox_empty"], true);
    EXPECT_EQ(verdict["runtime_instance"], "inst-1");
    // The hash covers the task, one zero byte and the binding. The byte is built with a count
    // because a "\0" literal would be appended as an empty string.
    EXPECT_EQ(verdict["correlation"], common::sha256_hex(task + std::string(1, '\0') + binding));
    // Counted before the calls below, which attest again and could add runs.
    EXPECT_EQ(id_runs(), 1u);

    // An expected instance apart from its spaces still matches; another
    // does not.
    EXPECT_EQ(attest({ { "expectedRuntimeInstance", " inst-1 " } })["state"], "on_duty");
    auto other = attest({ { "expectedRuntimeInstance", "inst-2" } });
    EXPECT_EQ(other["next_action"], "reattest");
    EXPECT_EQ(other["runtime_epoch_matches"], false);
}

TEST_F(ActivationAttestationTest, AProbeThatDisagreesOrNamesADatabaseFaultAsksForRepair)
{
    // The first probe succeeds but names another identity; the second exits with 1 and blames the
    // identity database. The loop takes each rule by value so that the command to match can be
    // added to it.
    for (Json rule : { Json { { "stdout", R"({"quillmere_id":"SOMEONE-ELSE"})" } },
                       Json { { "exit_code", 1 }, { "stderr", "error: the identity database is locked\n" } } }) {
        rule["cli"] = Json::array({ "id", "--json" });
        script(Json::array({ rule }));
        auto verdict = attest();
        EXPECT_EQ(verdict["state"], "not_on_duty") << rule.dump();
        EXPECT_EQ(verdict["next_action"], "repair") << rule.dump();
        EXPECT_EQ(verdict["runtime_healthy"], false);
    }
    // A probe that fails for no data reason is only unavailable.
    script(Json::array({ Json { { "cli", Json::array({ "id", "--json" }) }, { "exit_code", 1 }, { "stderr", "busy" } } }));
    EXPECT_EQ(attest()["next_action"], "retry_attestation");
}

TEST_F(ActivationAttestationTest, AStaleOrForeignSeatIsJudgedWithoutRunningTheProbe)
{
    auto stale = live_binding();
    // With a ttl of 0, even a seat seen this moment has no time in which it counts as live.
    stale["ttl_secs"] = 0;
    write_bindings(stale);
    auto verdict = attest();
    EXPECT_EQ(verdict["bound"], false);
    EXPECT_EQ(verdict["next_action"], "copy_handoff");

    // Starts again from a fresh live binding, so the orvik id is the only difference and the ttl
    // of 0 does not carry over.
    auto foreign = live_binding();
    foreign["orvik_id"] = "o2";
    write_bindings(foreign);
    EXPECT_EQ(attest()["next_action"], "reselect");
    EXPECT_EQ(id_runs(), 0u);

    // A store this build cannot read answers its recovery.
    ASSERT_TRUE(common::write_file_atomically(daemon_link::orvik_root_dir() / "bindings.json",
                                              R"({"schema_version":99,"bindings":[]})"));
    auto future = attest();
    EXPECT_EQ(future["recovery"], "update_required");
    EXPECT_EQ(future["next_action"], "retry_attestation");
    EXPECT_FALSE(future.contains("correlation"));
}

}
}
