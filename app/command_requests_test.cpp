/*
 * Calls desktop commands by name and checks what they answer, which requests reached the daemons,
 * and what was written to the diagnostics log. start() launches daemons and writes the registry
 * naming them, seed() puts data into a daemon's folder, and script rules replace the answer of a
 * chosen route or tool. Tests set this up first, make the call, and then read the logs to see what
 * was sent and what was not. The request log grows through a test, so counts include earlier
 * calls. A second fixture covers an ORvik that is not running when the command arrives.
 */
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "runtime/start_fixture.h"
#include "standin/testing/standin_process.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <memory>

// Connection requests, invite accept, introductions, message search and the
// offline holding read, through the command handler against stand-in
// daemons on real sockets.

namespace quillmere::app {
namespace {

using quillmere::testing::read_text;

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

// Reads the log afresh on each call and returns the matches in log order. The default "" keeps
// lines without a tool member from throwing. Since the log grows, callers compare with an earlier
// count or take back() for the latest call.
std::vector<Json> tool_calls(std::string const& tool)
{
    std::vector<Json> out;
    for (auto& line : standin::testing::read_log("http"))
        if (line.value("tool", "") == tool)
            out.push_back(line);
    return out;
}

// The target has to match in full, so a request with a query string would not be found. An empty
// result means the route hasn't been hit so far in the test; callers that use at(0) get an
// exception in that case.
std::vector<Json> route_calls(std::string const& method, std::string const& path)
{
    std::vector<Json> out;
    for (auto& line : standin::testing::read_log("http"))
        if (line["method"] == method && line["target"] == path)
            out.push_back(line);
    return out;
}

// Takes the whole array of rules, not a single rule. Writing a new script replaces the rules of
// the one before, which the table of refusals further down relies on.
Json script_rules(Json rules) { return Json { { "rules", std::move(rules) } }; }

class RequestCommandsTest : public ::testing::Test {
protected:
    // home comes first because the diagnostics path is computed from it. The overrides are set
    // before the harness is built, and the daemons, declared last, are destroyed first, while
    // their home still exists.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    std::vector<std::unique_ptr<StandinDaemon>> daemons;

    // The position of an id in the list becomes the index for data_dir() and seed(), so with {
    // "o1", "o2" } index 1 means o2. A failed ASSERT leaves this helper but not the test that
    // called it.
    void start(std::vector<std::string> const& ids)
    {
        std::vector<Json> records;
        for (auto const& id : ids) {
            auto daemon = StandinDaemon::start({ .orvik_id = id });
            ASSERT_TRUE(daemon) << daemon.error();
            records.push_back((*daemon)->registry_record());
            daemons.push_back(std::move(*daemon));
        }
        // Written once, after the loop, so the registry holds the records of all the daemons just
        // started.
        standin::testing::write_registry(records);
    }

    // at() throws for an index without a daemon, so start() has to run before this or seed().
    fs::path data_dir(std::size_t index) const { return daemons.at(index)->data_dir(); }

    // Tests call this while the daemon is already running and don't restart it afterwards. The
    // content is written as given, so a test can plant incomplete rows.
    void seed(std::size_t index, char const* file, Json const& value)
    {
        ASSERT_TRUE(common::write_file_atomically(data_dir(index) / file, value.dump()));
    }

    platform::InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    std::string diagnostics_log() const { return read_text(home.path() / "diag" / "diagnostics.log"); }

    // Returns what follows the surface name in each matching line. For the surface
    // "message-search", a line ending in " | message-search | o2: down" gives "o2: down".
    std::vector<std::string> diagnostic_lines(std::string const& surface) const
    {
        std::vector<std::string> out;
        auto text = diagnostics_log();
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            // The last line may lack a newline; then find gives npos, the rest of the text is
            // taken, and the loop ends below.
            auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            auto marker = " | " + surface + " | ";
            // The first marker in the line counts, so a message that itself contains separators is
            // returned whole.
            if (auto at = line.find(marker); at != std::string::npos)
                out.push_back(line.substr(at + marker.size()));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return out;
    }
};

// ---- message search --------------------------------------------------------

TEST_F(RequestCommandsTest, SearchRefusesShortQueriesBeforeAnyDaemon)
{
    start({ "o1" });
    // Length is counted after trimming. The third query is one letter between two U+2003 spaces,
    // so it passes only a check that ignores Unicode spaces or counts bytes.
    for (auto query : { " a ", "", "\xE2\x80\x83x\xE2\x80\x83" }) {
        auto refused = call("desktop_message_search", Json { { "query", query } });
        ASSERT_FALSE(refused) << query;
        EXPECT_EQ(refused.error(), "Type at least 2 characters to search messages.");
    }
    // Two characters, however many bytes each takes, are enough.
    auto emoji = call("desktop_message_search", Json { { "query", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" } });
    ASSERT_TRUE(emoji) << emoji.error().dump();
    // One call for one daemon: the emoji query got through, and the three refused ones sent
    // nothing. That query is 8 bytes long but counts as two characters.
    EXPECT_EQ(tool_calls("message_search").size(), 1u);
}

TEST_F(RequestCommandsTest, SearchMergesNewestFirstAndReportsTheOrvikThatFailed)
{
    start({ "o1", "o2", "o3" });
    seed(0, "messages.json",
         Json::array({ Json { { "message_id", "m1" }, { "contact_id", "c1" }, { "direction", "in" },
                              { "text", "Budget for March" }, { "created_at", 100 } },
                       Json { { "message_id", "m2" }, { "contact_id", "c1" }, { "direction", "out" },
                              { "text", "the budget is fine" }, { "created_at", 300 } },
                       // The same message twice: only the newer row stays.
                       Json { { "message_id", "m2" }, { "contact_id", "c1" }, { "direction", "out" },
                              { "text", "the budget is fine" }, { "created_at", 50 } },
                       Json { { "message_id", "m3" }, { "contact_id", "c2" }, { "text", "nothing here" },
                              { "created_at", 900 } } }));
    // This m1 has the same id as the one in o1, yet both stay in the result, so a repeat is judged
    // within one ORvik. "BUDGET" has to match regardless of case. Row mx has the highest time and
    // would come first if its missing contact didn't drop it.
    seed(2, "messages.json",
         Json::array({ Json { { "message_id", "m1" }, { "contact_id", "c9" }, { "text", "BUDGET" }, { "created_at", 200 } },
                       Json { { "message_id", "mx" }, { "text", "budget without a contact" }, { "created_at", 999 } } }));
    // The rule names both the ORvik and the tool, so o1 and o3 still answer the same search
    // normally.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "orvik", "o2" }, { "tool", "message_search" }, { "rpc_error", Json { { "code", -1 }, { "message", "index offline" } } } } })));

    auto answer = call("desktop_message_search", Json { { "query", "  budget " }, { "limit", 10 } });
    ASSERT_TRUE(answer) << answer.error().dump();
    // The answer repeats the trimmed query, not the text that was typed.
    EXPECT_EQ((*answer)["query"], "budget");
    // The count of searched ORviks includes the one that failed: 3 asked, 1 of them failed. One
    // failure makes the answer partial rather than an error.
    EXPECT_EQ((*answer)["searched_orviks"], 3);
    EXPECT_EQ((*answer)["failed_orviks"], 1);
    EXPECT_EQ((*answer)["partial"], true);
    // The caller gets a fixed sentence with the ORvik's id; the daemon's own "index offline" is
    // not passed on here.
    EXPECT_EQ((*answer)["errors"], Json::array({ Json { { "orvik_id", "o2" }, { "message", "This ORvik could not be searched right now." } } }));
    std::vector<std::string> order;
    for (auto const& row : (*answer)["results"])
        order.push_back(row["orvik_id"].get<std::string>() + "/" + row["message_id"].get<std::string>());
    // Newest first, the repeated o1/m2 once, o3's row without a contact dropped, cut at 4.
    EXPECT_EQ(order, (std::vector<std::string> { "o1/m2", "o3/m1", "o1/m1" }));
    // Comparing the dumped text pins the order of the members as well as their values. It also
    // shows the source member, which the seeded row doesn't have.
    EXPECT_EQ((*answer)["results"][0].dump(),
              R"({"orvik_id":"o1","message_id":"m2","contact_id":"c1","direction":"out",)"
              R"("match_snippet":"the budget is fine","created_at":300,"source":"messages"})");

    auto lines = diagnostic_lines("message-search");
    ASSERT_EQ(lines.size(), 1u) << diagnostics_log();
    // rfind with position 0 tests for a prefix: the line has to start with the id of the ORvik
    // that failed.
    EXPECT_EQ(lines[0].rfind("o2: ", 0), 0u) << lines[0];

    // The daemon is asked for no more than the list can hold.
    for (auto const& call_line : tool_calls("message_search")) {
        // The caller asked for 10 and the daemon is asked for 4. Together with the 0 that becomes
        // 1 below, this holds the limit between 1 and 4. The query is sent trimmed.
        EXPECT_EQ(call_line["arguments"], (Json { { "query", "budget" }, { "source", "messages" }, { "limit", 4 } }));
    }
    ASSERT_TRUE(call("desktop_message_search", Json { { "query", "budget" }, { "limit", 0 } }));
    // back() picks the newest line, since the log still holds the calls of the first search.
    EXPECT_EQ(tool_calls("message_search").back()["arguments"]["limit"], 1);
}

// ---- offline holding ---------------------------------------------------------

TEST_F(RequestCommandsTest, OfflineHoldingPassesThePayloadAndNeverStartsADaemon)
{
    start({ "o1", "o2" });
    auto standing = call("desktop_offline_holding_status", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(standing) << standing.error().dump();
    // Nothing was seeded for o1, so this is the daemon's standing answer; o2 below shows that a
    // seeded one passes through with its message.
    EXPECT_EQ(*standing, (Json { { "status", "ok" }, { "enabled", true } }));

    seed(1, "offline-storage.json", Json { { "status", "ok" }, { "enabled", false }, { "message", "off by request" } });
    auto seeded = call("desktop_offline_holding_status", Json { { "orvikId", "o2" } });
    ASSERT_TRUE(seeded) << seeded.error().dump();
    EXPECT_EQ((*seeded)["enabled"], false);
    EXPECT_EQ((*seeded)["message"], "off by request");

    // Counts the command-line runs whose first argument is "serve"; each comparison adds 0 or 1.
    // It reads the log anew on every call, so two calls can be compared.
    auto serve_runs = [] {
        std::size_t runs = 0;
        for (auto const& line : standin::testing::read_log("cli"))
            runs += line["args"][0] == "serve";
        return runs;
    };
    daemons[0]->stop();
    // Counted after the stop and right before the read, so a difference could come only from the
    // read itself.
    auto before = serve_runs();
    auto stopped = call("desktop_offline_holding_status", Json { { "orvikId", "o1" } });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is_string());
    EXPECT_EQ(serve_runs(), before) << "a read started a daemon";
}

// ---- connection requests -------------------------------------------------------

TEST_F(RequestCommandsTest, RequestListsAreShapedFromTheDaemon)
{
    start({ "o1" });
    // r1 is still pending and r2 is already approved, though both sit in the incoming list. r0 is
    // in the recent list and has few members, to show how gaps are filled.
    seed(0, "pairing.json",
         Json { { "incoming_requests",
                  Json::array({ Json { { "request_id", "r1" }, { "name", "Ana" }, { "state", "received_pending" },
                                       { "received_at_unix", 5 } },
                                Json { { "request_id", "r2" }, { "state", "approved" } } }) },
                { "recent_incoming_requests",
                  Json::array({ Json { { "request_id", "r0" }, { "state", "approved" }, { "role", "inviter" },
                                       { "effect_ref", Json { { "kind", "pairing_contact" }, { "contact_id", "c-1" } } } } }) } });
    auto answer = call("desktop_pairing_requests", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    // r2 is left out because it no longer waits for a decision. For r1 the name becomes "from" and
    // received_at_unix becomes created_at. In the recent row missing texts turn into "" and
    // missing times into null, so the caller finds the same members in any row. The order of the
    // members is pinned too.
    EXPECT_EQ(answer->dump(),
              R"({"orvik_id":"o1","requests":[{"request_id":"r1","from":"Ana","created_at":5,"expires_at_unix":null}],)"
              R"("outgoing_requests":[],"recent_outgoing_requests":[],"recent_incoming_requests":[{"request_id":"r0",)"
              R"("name":"","source":"","invite_group_id":"","received_at_unix":null,"expires_at_unix":null,)"
              R"("expires_in_seconds":null,"state":"approved","delivery_status":null,"historically_received":null,)"
              R"("delivery_deadline_unix":null,"approval_deadline_unix":null,"role":"inviter","terminal_at_unix":null,)"
              R"("category":"","hint":"","effect_ref":{"kind":"pairing_contact","contact_id":"c-1"}}]})");
    auto unknown = call("desktop_pairing_requests", Json { { "orvikId", "nobody" } });
    ASSERT_FALSE(unknown);
    // The id is repeated in the text, and the error is a plain string.
    EXPECT_EQ(unknown.error(), "ORvik nobody is not available on this device.");
}

TEST_F(RequestCommandsTest, DecisionChecksComeBeforeTheDaemon)
{
    start({ "o1" });
    struct Case {
        char const* request;
        char const* decision;
        char const* text;
    };
    // The decision is compared exactly, so neither a capital nor a leading space is forgiven. The
    // request id is trimmed instead: three spaces count as no choice here, and " r1 " is accepted
    // in the next test.
    for (auto const& c : { Case { "   ", "approve", "Choose a request first." },
                           Case { "r1", "Approve", "Choose approve or decline." },
                           Case { "r1", " approve", "Choose approve or decline." },
                           Case { "r1", "", "Choose approve or decline." } }) {
        auto refused = call("desktop_pairing_request_decide",
                            Json { { "orvikId", "o1" }, { "requestId", c.request }, { "decision", c.decision } });
        ASSERT_FALSE(refused) << c.decision;
        EXPECT_EQ(refused.error(), c.text);
    }
    // Approving goes through the owner-approve route and declining through a tool call, so both
    // logs have to be empty to show that no decision left the handler.
    EXPECT_TRUE(route_calls("POST", "/api/v1/mcp/rpc").empty());
    EXPECT_TRUE(route_calls("POST", "/api/v1/pairing/owner-approve").empty());
}

TEST_F(RequestCommandsTest, ApprovalIsReadBackAndTheNewContactRead)
{
    start({ "o1" });
    seed(0, "pairing.json",
         Json { { "incoming_requests", Json::array({ Json { { "request_id", "r1" }, { "name", "Ana" } } }) } });
    // A successful approval has three parts in its answer: the attempt, a read-back of the
    // request's state, and a read of the contact it created.
    auto approved = call("desktop_pairing_request_decide",
                         Json { { "orvikId", "o1" }, { "requestId", " r1 " }, { "decision", "approve" } });
    ASSERT_TRUE(approved) << approved.error().dump();
    // Sent as " r1 " and answered without the spaces; the request body checked below has the
    // trimmed id too.
    EXPECT_EQ((*approved)["request_id"], "r1");
    EXPECT_EQ((*approved)["attempt"].dump(),
              R"({"ok":true,"payload":{"status":"approved","final_decision":"approve","final_status":""}})");
    // This state comes from a separate read after the decision, so it shows what the daemon
    // recorded rather than repeating the attempt.
    EXPECT_EQ((*approved)["readback"].dump(), R"({"ok":true,"state":"approved"})");
    EXPECT_EQ((*approved)["contact"].dump(), R"({"ok":true,"pairing_state":"paired"})");
    ASSERT_EQ(tool_calls("contact_get").size(), 1u);
    // The log keeps the request as text, and ends_with compares its tail, the JSON body. The body
    // has to hold the request id and nothing else.
    EXPECT_EQ(route_calls("POST", "/api/v1/pairing/owner-approve").at(0)["request"].get<std::string>().ends_with(
                  R"({"request_id":"r1"})"),
              true);

    // The first decision holds: a later decline changes nothing, and a
    // decline never reads a contact.
    auto declined = call("desktop_pairing_request_decide",
                         Json { { "orvikId", "o1" }, { "requestId", "r1" }, { "decision", "decline" } });
    ASSERT_TRUE(declined) << declined.error().dump();
    EXPECT_EQ((*declined)["attempt"]["payload"]["final_decision"], "approve");
    EXPECT_EQ((*declined)["readback"]["state"], "approved");
    EXPECT_TRUE((*declined)["contact"].is_null());
    // Still 1, the read made for the approval.
    EXPECT_EQ(tool_calls("contact_get").size(), 1u);
}

TEST_F(RequestCommandsTest, OwnerApproveRefusalsAndBrokenAnswersAreEvidence)
{
    start({ "o1" });
    // Each row pairs a scripted daemon answer with the error expected from it. The code is Json
    // rather than a string so that a row can expect null, which nullptr turns into.
    struct Case {
        char const* name;
        Json rule;
        char const* kind;
        char const* provenance;
        Json code;
        char const* message; // typed message; legacy prefix for transport cases
    };
    // Adds the path, so the rows list just the status and the body.
    auto route = [](Json rest) {
        rest["path"] = "/api/v1/pairing/owner-approve";
        return rest;
    };
    // A 404 without a code gets a code and a text of its own, while one with a code keeps it. For
    // a 409 the two codes that start with pairing_request_ are kept, an unlisted one such as
    // "busy" becomes pairing_request_refused, and a missing one stays null. The daemon's message
    // is used if there is one, such as "Too late.". A 200 without an approval and a body that
    // isn't JSON are both malformed, told apart by their provenance.
    std::vector<Case> cases = {
        { "404 empty", route({ { "status", 404 }, { "body", Json::object() } }), "rejected", "handler",
          "owner_approval_unavailable", "Approving from this app isn't available for this ORvik." },
        { "404 coded", route({ { "status", 404 }, { "body", Json { { "error", Json { { "code", "gone" } } } } } }),
          "rejected", "handler", "gone", "This request could not be completed." },
        { "409 expired",
          route({ { "status", 409 },
                  { "body", Json { { "error", Json { { "code", "pairing_request_expired" }, { "message", "Too late." } } } } } }),
          "rejected", "handler", "pairing_request_expired", "Too late." },
        { "409 not waiting",
          route({ { "status", 409 }, { "body", Json { { "error", Json { { "code", "pairing_request_not_waiting" } } } } } }),
          "rejected", "handler", "pairing_request_not_waiting", "This request could not be completed." },
        { "409 other", route({ { "status", 409 }, { "body", Json { { "error", Json { { "code", "busy" } } } } } }),
          "rejected", "handler", "pairing_request_refused", "This request could not be completed." },
        { "409 uncoded", route({ { "status", 409 }, { "body", Json { { "error", Json::object() } } } }), "rejected",
          "handler", nullptr, "This request could not be completed." },
        { "200 not approved", route({ { "status", 200 }, { "body", Json { { "data", Json { { "approved", false } } } } } }),
          "malformed", "bridge", nullptr, "This information could not be read just now." },
        { "500 plain text", route({ { "status", 500 }, { "body_text", "internal failure" } }), "malformed", "transport",
          nullptr, "This information could not be read just now." },
    };
    for (auto const& c : cases) {
        standin::testing::write_script(script_rules(Json::array({ c.rule })));
        // The log keeps the read-backs of earlier rows, so the check below compares with this
        // count instead of a fixed number.
        auto before = tool_calls("pairing_request_get").size();
        auto answer = call("desktop_pairing_request_decide",
                           Json { { "orvikId", "o1" }, { "requestId", "r9" }, { "decision", "approve" } });
        // The call itself succeeds even when the daemon refuses. The refusal is carried inside the
        // attempt, next to the read-back, so callers have to look at the attempt's ok member.
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().dump();
        auto const& attempt = (*answer)["attempt"];
        EXPECT_EQ(attempt["ok"], false) << c.name;
        EXPECT_EQ(attempt["error"]["kind"], c.kind) << c.name;
        EXPECT_EQ(attempt["error"]["provenance"], c.provenance) << c.name;
        EXPECT_EQ(attempt["error"]["code"], c.code) << c.name;
        EXPECT_EQ(attempt["error"]["typed_message"], c.message) << c.name;
        EXPECT_TRUE(attempt["error"]["wait_seconds"].is_null()) << c.name;
        // The read-back still runs (the request is unknown to the daemon).
        EXPECT_EQ(tool_calls("pairing_request_get").size(), before + 1) << c.name;
        EXPECT_EQ((*answer)["readback"]["ok"], false) << c.name;
        EXPECT_TRUE((*answer)["contact"].is_null()) << c.name;
        // The body "internal failure" can't be parsed as JSON. Just the prefix is compared,
        // because the rest is the parser's own wording.
        if (std::string(c.name) == "500 plain text") {
            EXPECT_TRUE(attempt["error"]["legacy_message"].get<std::string>().starts_with("parse daemon response: "))
                << attempt["error"].dump();
        }
        // Here the status was a success and the JSON was readable; approved being false is what
        // makes it fail.
        if (std::string(c.name) == "200 not approved") {
            EXPECT_EQ(attempt["error"]["legacy_message"], "owner-approve answered without an approval");
        }
    }
}

TEST_F(RequestCommandsTest, ALimiterRefusalReadsNothingBack)
{
    start({ "o1" });
    seed(0, "pairing.json", Json { { "incoming_requests", Json::array({ Json { { "request_id", "r1" } } }) } });
    // The limiter's refusal arrives as an ordinary tool payload, not as an rpc error, so it has to
    // be recognised by its content.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "tool", "pairing_request_decline" },
                 { "payload", Json { { "status", "rate_limited" }, { "error", "rate_limited" }, { "wait_seconds", 7 } } } } })));
    auto answer = call("desktop_pairing_request_decide",
                       Json { { "orvikId", "o1" }, { "requestId", "r1" }, { "decision", "decline" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    // The refusals in the table above are followed by a read-back, but this one is not: readback
    // and contact are null, and no pairing_request_get is logged. The wait of 7 seconds is passed
    // on for the caller to use.
    EXPECT_EQ((*answer)["attempt"]["error"]["provenance"], "pre_gate");
    EXPECT_EQ((*answer)["attempt"]["error"]["wait_seconds"], 7);
    EXPECT_TRUE((*answer)["readback"].is_null());
    EXPECT_TRUE((*answer)["contact"].is_null());
    EXPECT_TRUE(tool_calls("pairing_request_get").empty());

    // A read-back that fails is carried, and no contact is read.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "tool", "pairing_request_get" }, { "rpc_error", Json { { "code", -1 }, { "message", "store locked" } } } } })));
    auto approved = call("desktop_pairing_request_decide",
                         Json { { "orvikId", "o1" }, { "requestId", "r1" }, { "decision", "approve" } });
    ASSERT_TRUE(approved) << approved.error().dump();
    // The approval stands although the read after it failed; the two results are reported
    // separately.
    EXPECT_EQ((*approved)["attempt"]["ok"], true);
    EXPECT_EQ((*approved)["readback"]["ok"], false);
    // The text of the rpc error is kept in legacy_message.
    EXPECT_EQ((*approved)["readback"]["error"]["legacy_message"], "store locked");
    EXPECT_TRUE((*approved)["contact"].is_null());
    // A contact is read only once the read-back has confirmed the approval, so the failed read
    // stops the chain here.
    EXPECT_TRUE(tool_calls("contact_get").empty());
}

// ---- invite accept ------------------------------------------------------------------

constexpr char kSecretInvite[] = "quillmere://invite/SECRET";

TEST_F(RequestCommandsTest, RejectedInviteIsNotReadBack)
{
    start({ "o1" });
    // The spaces around the text are there to be trimmed; the request body checked at the end
    // doesn't have them.
    auto answer = call("desktop_invite_accept", Json { { "invite", "  not an invite  " }, { "orvikId", "o1" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    std::vector<std::string> keys;
    for (auto const& [key, _] : answer->items())
        keys.push_back(key);
    // Comparing the list pins the order of the members and shows that check is present even when
    // it is null.
    EXPECT_EQ(keys, (std::vector<std::string> { "status", "accept", "check", "check_readback", "runtime_acquisition" }));
    // A rejected invite is a successful call with a status, unlike the errors for empty input in
    // the next test.
    EXPECT_EQ((*answer)["status"], "rejected");
    EXPECT_EQ((*answer)["accept"]["category"], "invalid_invite");
    EXPECT_TRUE((*answer)["check"].is_null());
    // "skipped" means no read was tried, which the empty route log below confirms. A read that was
    // tried and failed is reported as "unavailable" instead.
    EXPECT_EQ((*answer)["check_readback"], (Json { { "state", "skipped" } }));
    EXPECT_EQ((*answer)["runtime_acquisition"]["state"], "available");
    EXPECT_TRUE(route_calls("GET", "/api/v1/pairing/check").empty());
    EXPECT_TRUE(route_calls("POST", "/api/v1/pairing/accept").at(0)["request"].get<std::string>().ends_with(
        R"({"input":"not an invite"})"));
}

TEST_F(RequestCommandsTest, InviteInputIsCheckedBeforeTheOrvik)
{
    // No daemon is started here, so the texts have to come from the input checks. The first row
    // has a blank invite and an unknown ORvik and gets the invite text, so the invite is checked
    // first.
    for (auto const& [invite, orvik, text] : { std::tuple { "   ", "nobody", "Paste the invite link first." },
                                                std::tuple { kSecretInvite, " ", "Choose the ORvik for this connection." } }) {
        auto refused = call("desktop_invite_accept", Json { { "invite", invite }, { "orvikId", orvik } });
        ASSERT_FALSE(refused);
        // Errors of this command are objects with a category and a message, not the plain strings
        // that the request commands answer.
        EXPECT_EQ(refused.error()["category"], "invalid_input");
        EXPECT_EQ(refused.error()["message"], text);
    }
}

TEST_F(RequestCommandsTest, AcceptedInviteReadsTheConnectionsBack)
{
    start({ "o1" });
    // Gives the read-back a finished connection to return, so the contact c7 below shows that the
    // daemon's answer came through.
    seed(0, "pairing.json",
         Json { { "completed_pairings", Json::array({ Json { { "contact_id", "c7" }, { "name", "Bo" } } }) } });
    // The first read fails, the second answers at once.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "path", "/api/v1/pairing/check" }, { "status", 503 }, { "body", Json::object() }, { "times", 1 } } })));
    auto answer = call("desktop_invite_accept", Json { { "invite", "WXYZ-1234" }, { "orvikId", "o1" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ((*answer)["status"], "accepted");
    EXPECT_EQ((*answer)["accept"]["status"], "waiting_for_peer");
    EXPECT_EQ((*answer)["check"]["completed_pairings"][0]["contact_id"], "c7");
    // The state doesn't mention the failed first read; that is recorded in the diagnostics log,
    // checked below.
    EXPECT_EQ((*answer)["check_readback"], (Json { { "state", "available" } }));
    // Two requests: the one that got the 503 and the one retry.
    EXPECT_EQ(route_calls("GET", "/api/v1/pairing/check").size(), 2u);
    auto lines = diagnostic_lines("pairing-readback");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("first pairing/check read failed: ", 0), 0u) << lines[0];
    // The accept left an outgoing request behind.
    auto listed = call("desktop_pairing_requests", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(listed);
    ASSERT_EQ((*listed)["outgoing_requests"].size(), 1u);
    // The id in the list equals the id from the accept, so both speak of the same request.
    EXPECT_EQ((*listed)["outgoing_requests"][0]["request_id"], (*answer)["accept"]["request_id"]);
}

TEST_F(RequestCommandsTest, BothReadBacksFailingStillAnswersTheAcceptAndLeaksNoInvite)
{
    start({ "o1" });
    // There is no times member, so the rule holds for both reads of the check route.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "path", "/api/v1/pairing/check" }, { "status", 500 },
                 { "body", Json { { "error", Json { { "code", "store_busy" }, { "message", "The pairing store is busy." } } } } } } })));
    ::testing::internal::CaptureStderr();
    // The error output is captured across all three accepts, so the search for the invite at the
    // end covers the successful one and the failing ones.
    auto answer = call("desktop_invite_accept", Json { { "invite", kSecretInvite }, { "orvikId", "o1" } });
    // A failing accept leaves nothing of the invite behind either.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "path", "/api/v1/pairing/accept" }, { "status", 500 },
                 { "body", Json { { "error", Json { { "code", "broken" }, { "message", "Accept failed." } } } } } },
          Json { { "path", "/api/v1/pairing/accept" }, { "close", true } } })));
    auto failed = call("desktop_invite_accept", Json { { "invite", kSecretInvite }, { "orvikId", "o1" } });
    auto dropped = call("desktop_invite_accept", Json { { "invite", kSecretInvite }, { "orvikId", "o1" } });
    // The capture ends before the first ASSERT, since a failing ASSERT would leave the test with
    // the error output still captured.
    auto err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(answer) << answer.error().dump();
    // The invite was accepted, and failing reads afterwards don't change that; check is null and
    // the reason sits in check_readback.
    EXPECT_EQ((*answer)["status"], "accepted");
    EXPECT_TRUE((*answer)["check"].is_null());
    auto const& readback = (*answer)["check_readback"];
    EXPECT_EQ(readback["state"], "unavailable");
    // One read and one retry, then the handler gives up.
    EXPECT_EQ(readback["attempts"], 2);
    // The daemon's "The pairing store is busy." is replaced by a general text for a 500, both here
    // and in the diagnostics lines below.
    EXPECT_EQ(readback["error"]["message"], "The local service stopped while handling this request.");
    EXPECT_EQ(readback["error"]["subject_orvik_id"], "o1");
    // The last member is still runtime_acquisition, so the longer check_readback doesn't disturb
    // the order of the answer.
    EXPECT_EQ(std::prev(answer->end()).key(), "runtime_acquisition");
    auto lines = diagnostic_lines("pairing-readback");
    ASSERT_EQ(lines.size(), 2u) << diagnostics_log();
    EXPECT_EQ(lines[0], "first pairing/check read failed: The local service stopped while handling this request.");
    EXPECT_EQ(lines[1], "second pairing/check read failed: The local service stopped while handling this request.");
    // Diagnostics go to the error output as well as to the file, so both have to be searched for
    // the invite.
    EXPECT_NE(err.find("[desktop] pairing-readback: second pairing/check read failed: "), std::string::npos) << err;

    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()["subject_orvik_id"], "o1");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error()["category"], "runtime_crash") << dropped.error().dump();
    // The word SECRET comes from the test's invite link, so finding it would mean that the link,
    // or its last part, was logged.
    EXPECT_EQ(diagnostics_log().find("SECRET"), std::string::npos);
    EXPECT_EQ(err.find("SECRET"), std::string::npos);
}

// The base class is built before the members, so its constructor has finished when the diagnostics
// path is taken from the root folder.
class InviteAcceptStartTest : public runtime::testing::StartFixture {
protected:
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR",
                                                (daemon_link::orvik_root_dir() / "diag").string() };
    app::testing::HandlerHarness shell;
};

TEST_F(InviteAcceptStartTest, ARestingOrvikIsStartedForTheAcceptButNeverForTheReadBack)
{
    // The started daemon dies on the first read-back; the second read-back
    // must find it stopped rather than start it again.
    standin::testing::write_script(
        script_rules(Json::array({ Json { { "path", "/api/v1/pairing/check" }, { "crash", true } } })));
    auto answer = shell.call("desktop_invite_accept", Json { { "invite", "quillmere://invite/abc" }, { "orvikId", "a" } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ((*answer)["status"], "accepted");
    // "recovered", together with spawn_attempted, reports that the daemon had to be started; for
    // one that already ran the state was "available".
    EXPECT_EQ((*answer)["runtime_acquisition"]["state"], "recovered");
    EXPECT_EQ((*answer)["runtime_acquisition"]["spawn_attempted"], true);
    EXPECT_EQ((*answer)["check_readback"]["state"], "unavailable");
    // However the dying daemon's socket answered the second read, nothing
    // was started for it.
    EXPECT_EQ(serve_runs().size(), 1u);
}

// ---- introductions ----------------------------------------------------------------------

TEST_F(RequestCommandsTest, IntroductionRunsItsThreeLegsAcrossTwoDaemons)
{
    start({ "o1", "o2" });
    // The spaces in the id and the empty display name are deliberate: the requests checked below
    // show where each is cleaned up or replaced.
    Json teammate { { "orvik_id", " o2 " }, { "display_name", "" }, { "quillmere_id", "q-2" }, { "owner_scope", "" } };
    auto answer = call("desktop_introduce_teammate", Json { { "fromOrvikId", "o1" }, { "teammate", teammate } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ((*answer)["leg"], "complete");
    EXPECT_EQ((*answer)["outcome"], "connected");
    EXPECT_EQ((*answer)["was_already_connected"], false);
    // The complete leg carries a response from one daemon to the other. Neither that nor an invite
    // may appear in what the caller gets.
    EXPECT_FALSE(answer->contains("invite"));
    EXPECT_FALSE(answer->contains("response"));

    std::vector<std::string> legs;
    // The log is in order of arrival, so the list shows both the sequence of the legs and the
    // daemon that handled each. The prefix is 21 characters long, which leaves "open", "accept" or
    // "complete".
    for (auto const& line : standin::testing::read_log("http"))
        if (auto target = line["target"].get<std::string>(); target.starts_with("/api/v1/introduction/"))
            legs.push_back(line["orvik"].get<std::string>() + " " + target.substr(21));
    EXPECT_EQ(legs, (std::vector<std::string> { "o1 open", "o2 accept", "o1 complete" }));
    auto open_request = route_calls("POST", "/api/v1/introduction/open").at(0)["request"].get<std::string>();
    // The open leg forwards the teammate as given, with the spaces in " o2 " and the empty display
    // name.
    EXPECT_TRUE(open_request.ends_with(
        R"({"context":{"orvik_id":"o1","owner_scope":""},"candidate":{"orvik_id":" o2 ","display_name":"","quillmere_id":"q-2","owner_scope":""}})"))
        << open_request;
    auto complete_request = route_calls("POST", "/api/v1/introduction/complete").at(0)["request"].get<std::string>();
    // The complete leg uses the trimmed id instead, and takes it as the label too, because the
    // display name is empty.
    EXPECT_NE(complete_request.find(R"("orvik_id":"o2","teammate_label":"o2","response":")"), std::string::npos)
        << complete_request;

    // Connected now: the open leg says so and nothing is sent to the teammate.
    auto again = call("desktop_introduce_teammate", Json { { "fromOrvikId", "o1" }, { "teammate", teammate } });
    ASSERT_TRUE(again) << again.error().dump();
    // leg names the last step that ran. It is "open" here because the first daemon already knows
    // the contact, and it returns the same contact_id as before.
    EXPECT_EQ((*again)["leg"], "open");
    EXPECT_EQ((*again)["outcome"], "already_connected");
    EXPECT_EQ((*again)["contact_id"], (*answer)["contact_id"]);
    // Still 1, from the first introduction.
    EXPECT_EQ(route_calls("POST", "/api/v1/introduction/accept").size(), 1u);

    auto options = call("desktop_introduction_options",
                        Json { { "orvikId", "o1" }, { "ownerScope", " " }, { "candidates", Json::array({ teammate }) } });
    ASSERT_TRUE(options) << options.error().dump();
    EXPECT_EQ((*options)["options"].size(), 1u);
    // The introduction above made the teammate a contact, so the option offered is to send rather
    // than to introduce.
    EXPECT_EQ((*options)["options"][0]["state"], "connected");
    EXPECT_EQ((*options)["options"][0]["action"], "send");
}

TEST_F(RequestCommandsTest, IntroductionFailuresAreTexts)
{
    start({ "o1", "o2" });
    auto refused = call("desktop_introduce_teammate",
                        Json { { "fromOrvikId", "o1" }, { "teammate", Json { { "orvik_id", "  " } } } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Choose the ORvik to introduce.");
    auto no_source = call("desktop_introduction_options", Json { { "orvikId", "" }, { "candidates", Json::array() } });
    ASSERT_FALSE(no_source);
    EXPECT_EQ(no_source.error(), "Choose the ORvik this share travels from.");
    // Both calls must be refused before a leg starts. Other requests may be in the log, so the
    // loop looks just for introduction targets.
    for (auto const& line : standin::testing::read_log("http")) {
        EXPECT_FALSE(line["target"].get<std::string>().starts_with("/api/v1/introduction/")) << line.dump();
    }

    // Both answers are readable JSON with the wrong content: the offer has nothing in it to pass
    // on, and options is a text where a list is expected.
    standin::testing::write_script(script_rules(Json::array(
        { Json { { "path", "/api/v1/introduction/open" }, { "body", Json { { "data", Json { { "outcome", "offer" } } } } } },
          Json { { "path", "/api/v1/introduction/options" }, { "body", Json { { "data", Json { { "options", "none" } } } } } } })));
    auto unfinished = call("desktop_introduce_teammate",
                           Json { { "fromOrvikId", "o1" }, { "teammate", Json { { "orvik_id", "o2" } } } });
    ASSERT_FALSE(unfinished);
    EXPECT_EQ(unfinished.error(), "Quillmere couldn't finish that introduction. Try again in a moment.");
    // The flow stops after the open leg, so the teammate's daemon is never contacted.
    EXPECT_TRUE(route_calls("POST", "/api/v1/introduction/accept").empty());
    auto bad_options = call("desktop_introduction_options", Json { { "orvikId", "o1" }, { "candidates", Json::array() } });
    ASSERT_FALSE(bad_options);
    // The same text as for the unfinished introduction: the caller learns that it failed, not
    // which part of the answer was wrong.
    EXPECT_EQ(bad_options.error(), "Quillmere couldn't finish that introduction. Try again in a moment.");
}

}
}
