#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "daemon_link/tool_call.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_frame.h"
#include "gateway/admission.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

// Builds an active room carried by o1 with three members: the orvik itself, known by a public id,
// and two contacts, known by contact id. Tests count on this shape: a send reaches two people, Ann
// and Bo, since the self member is not a recipient. Callers change single keys on the returned
// value to get the odd rooms they need.
Json room(std::string id, Json history = Json::array())
{
    return Json { { "group_id", id }, { "name", "Room " + id }, { "lifecycle_state", "active" },
                  { "carriers", Json::array({ "o1" }) },
                  { "members", Json::array({ Json { { "quillmere_id", "q-self" }, { "is_self", true } },
                                            Json { { "contact_id", "a" }, { "display_name", "Ann" } },
                                            Json { { "contact_id", "b" }, { "display_name", "Bo" } } }) },
                  { "history", std::move(history) } };
}

// The group commands through the handler, against a stand-in daemon that
// carries the rooms of the shared world file.
class GroupCommandsTest : public ::testing::Test {
protected:
    // The order of these members matters. The home has to exist before the diagnostics path is
    // derived from it, and both environment variables are set before the handler is built.
    // Destruction runs the other way, so the daemon and the handler are gone before the variables
    // and the home are.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    void SetUp() override
    {
        // The cache is reached through a function and does not belong to the fixture, so summaries
        // stored by an earlier test in the same process could otherwise still count as fresh here.
        features::conversations::CONVERSATION_SUMMARIES_CACHE().empty();
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the
        // daemon pointer without checking it for null.
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        // The registry record comes from the started daemon, so it can be written only after the
        // start succeeded. The handler finds o1 through this registry; an id without a record is
        // answered as not available on this device.
        standin::testing::write_registry({ daemon->registry_record() });
        seed(Json::array({ room("g") }));
    }

    // The hook is set through a free function and would outlive the test that set it. TearDown
    // also runs when the body stopped at a failed assertion, so a throwing hook cannot leak into
    // the next test.
    void TearDown() override { features::groups::set_group_work_hook(nullptr); }

    static void seed(Json rooms, Json extra = Json::object())
    {
        extra["rooms"] = std::move(rooms);
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "groups.json", extra.dump()));
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    platform::InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    // The arguments of every tool call the stand-in received, in order.
    static std::vector<Json> tool_arguments(std::string const& tool)
    {
        std::vector<Json> out;
        for (auto const& line : standin::testing::read_log("http")) {
            // Log lines without a tool name read as an empty one and are skipped like those of
            // other tools.
            if (line.value("tool", "") != tool)
                continue;
            // The log keeps the raw HTTP request. The JSON body starts after the blank line that
            // ends the headers, four characters past the start of the separator.
            auto request = line["request"].get<std::string>();
            auto body = common::parse_json(request.substr(request.find("\r\n\r\n") + 4));
            // A body that does not parse still adds a null entry, so the number of entries keeps
            // matching the number of calls.
            out.push_back(body ? (*body)["params"]["arguments"] : Json());
        }
        return out;
    }

    // Counts requests to the tool endpoint whatever tool they name. The count covers the log so
    // far, so a test that has already reached the daemon compares against an earlier count instead
    // of zero.
    static std::size_t tool_calls()
    {
        std::size_t calls = 0;
        // The comparison yields a bool, which adds one for a matching line and zero for another.
        for (auto const& line : standin::testing::read_log("http"))
            calls += line.value("target", "") == "/api/v1/mcp/rpc";
        return calls;
    }
};

// Several rows are wrong in two ways at once, and the answer shows which check comes first. A
// blank orvik beats an empty group, an unknown orvik beats a blank group, and only with " o1 "
// trimmed to a known orvik is the blank group reported. Missing keys and wrong types are refused
// ahead of these, in the argument reader's wording.
TEST_F(GroupCommandsTest, TheOrvikIsFoundBeforeTheRoomAndRefusalsReachNoDaemon)
{
    struct Case {
        Json args;
        std::string failure;
    } const cases[] = {
        { Json { { "orvikId", "o1" } },
          "invalid args `groupId` for command `desktop_group_members`: command desktop_group_members missing required "
          "key groupId" },
        { Json { { "orvikId", 5 }, { "groupId", "g" } },
          "invalid args `orvikId` for command `desktop_group_members`: invalid type: integer `5`, expected a string" },
        { Json { { "orvikId", "  " }, { "groupId", "" } }, "Choose an ORvik first." },
        { Json { { "orvikId", "nobody" }, { "groupId", "  " } }, "That ORvik is not available on this device." },
        { Json { { "orvikId", " o1 " }, { "groupId", " \t" } }, "Choose a group first." },
    };
    for (auto const& c : cases) {
        auto answer = call("desktop_group_members", c.args);
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_EQ(answer.error(), c.failure) << c.args.dump();
    }
    // Checked after the whole loop, so a single refusal that had gone to the daemon first would
    // show up here.
    EXPECT_EQ(tool_calls(), 0u);

    // The group id is trimmed before it is sent: "  g " reaches the daemon as "g", and the answer
    // repeats the trimmed form.
    auto members = call("desktop_group_members", Json { { "orvikId", "o1" }, { "groupId", "  g " } });
    ASSERT_TRUE(members) << members.error().dump();
    EXPECT_EQ(tool_arguments("group_members"), (std::vector<Json> { Json { { "group_id", "g" } } }));
    // The full text is compared, so key order is part of the contract as well as the values. Texts
    // the daemon left out come back as empty strings, while absent times come back as null. Ann's
    // id "a" lands in quillmere_id and local_contact_id stays empty.
    EXPECT_EQ(members->dump(),
              R"({"orvik_id":"o1","group_id":"g","members":[)"
              R"({"quillmere_id":"q-self","local_contact_id":"","display_name":"","role":"","is_self":true,"joined_at":null},)"
              R"({"quillmere_id":"a","local_contact_id":"","display_name":"Ann","role":"","is_self":false,"joined_at":null},)"
              R"({"quillmere_id":"b","local_contact_id":"","display_name":"Bo","role":"","is_self":false,"joined_at":null}],)"
              R"("invitations":[],"invitation_states":null,"lifecycle_state":"active","disbanded_at_ms":null,)"
              R"("membership_state":"","membership_message":"","invited_by":null,"invited_at":null,"expires_at":null})");
}

TEST_F(GroupCommandsTest, ListAndSettingsRebuildTheDaemonsRows)
{
    // This room has o1 among the invited and nobody among the carriers, so it must appear under
    // invited_groups and not under groups. Its blank name comes back as an empty text.
    auto invited = room("h");
    invited["carriers"] = Json::array();
    invited["invited"] = Json::array({ "o1" });
    invited["name"] = "  ";
    invited["settings"] = Json { { "join_rule", "invite" }, { "future_key", Json::array({ 1 }) } };
    // A room whose id is the number 7 instead of a text. The expected answer below has no row for
    // it, and the listing still succeeds for the others.
    auto numbered = room("n");
    numbered["group_id"] = 7;
    seed(Json::array({ room("g"), invited, numbered }), Json { { "membership_states", Json { { "h", "invited" } } } });

    auto list = call("desktop_group_list", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(list) << list.error().dump();
    // The rows have a fixed set of keys: what the daemon did not give is null, and the settings of
    // room h do not show up here. The membership states pass through as a separate map keyed by
    // group id.
    EXPECT_EQ(list->dump(),
              R"({"orvik_id":"o1","groups":[{"group_id":"g","name":"Room g","description":null,"avatar_emoji":null,)"
              R"("max_members":null,"lifecycle_state":"active","disbanded_at_ms":null,"membership_state":null,)"
              R"("invited_by":null,"invited_by_quillmere_id":null,"invited_at":null,"expires_at":null}],)"
              R"("invited_groups":[{"group_id":"h","name":"","description":null,"avatar_emoji":null,)"
              R"("max_members":null,"lifecycle_state":"active","disbanded_at_ms":null,"membership_state":null,)"
              R"("invited_by":null,"invited_by_quillmere_id":null,"invited_at":null,"expires_at":null}],)"
              R"("membership_states":{"h":"invited"}})");
    EXPECT_EQ(tool_arguments("group_list"), (std::vector<Json> { Json::object() }));

    // Settings pass whole, members unknown to us included; an orvik that is
    // not in the room gets the daemon's refusal unchanged.
    invited["carriers"] = Json::array({ "o1" });
    // From here on h is the only room the daemon knows, now carried by o1, so its settings may be
    // read.
    seed(Json::array({ invited }));
    auto settings = call("desktop_group_settings", Json { { "orvikId", "o1" }, { "groupId", "h" } });
    ASSERT_TRUE(settings) << settings.error().dump();
    EXPECT_EQ(settings->dump(),
              R"({"orvik_id":"o1","group_id":"h","settings":{"join_rule":"invite","future_key":[1]}})");
    auto stranger = call("desktop_group_settings", Json { { "orvikId", "o1" }, { "groupId", "zz" } });
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error(), "The stand-in knows no group zz.");
}

TEST_F(GroupCommandsTest, ARemovalKeepsTheSendFromTheDaemonAndAStoppedOrvikIsNotStarted)
{
    // A removal whose worker runs: its lease and its bundle's request.
    auto r = gateway::canonical_mutation_runtime_root().value();
    // The refusal needs both parts: a recorded lease at the stage where the monitor has been
    // spawned, and the request file in the directory that will hold the report.
    auto lease = gateway::testing::valid_lease(r, gateway::MutationLeaseStage::MonitorSpawned);
    ASSERT_TRUE(gateway::testing::record_lease(r, lease).has_value());
    fs::create_directory(lease.report_path.parent_path());
    ASSERT_TRUE(common::write_file_atomically(lease.report_path.parent_path() / "request.v3.json", "{}"));
    auto refused = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "body", "hi" } });
    // The lease is released before the answer is checked, so a failed check cannot end the test
    // with the lease still recorded. The second half also depends on it being gone.
    ASSERT_TRUE(gateway::release_active_mutation_lease(r, lease).has_value());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Removal is still running. Wait for its saved report before starting another device change.");
    // The whole HTTP log must be empty, which is stricter than counting tool calls: the send was
    // held back before a request of whatever kind went out.
    EXPECT_TRUE(standin::testing::read_log("http").empty());

    auto record = daemon_link::registry_record_from_json(daemon->registry_record()).value();
    daemon->stop();
    // The length of the listening log before the call. If the command had started a daemon for the
    // stopped orvik, a new line would be added and the comparison at the end would fail.
    auto listening = standin::testing::read_log("listening").size();
    // The expected failure is fetched by calling the stopped daemon directly, not spelled out, so
    // the command has to hand on exactly what the tool call layer reports for a daemon that does
    // not answer.
    auto expected = daemon_link::daemon_tool_call(record, "group_list", Json::object(), 8s);
    ASSERT_FALSE(expected);
    auto list = call("desktop_group_list", Json { { "orvikId", "o1" } });
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), expected.error());
    EXPECT_EQ(standin::testing::read_log("listening").size(), listening);
}

// The direction of a row depends on who reads it. The room stores m1 as outgoing because o2 sent
// it; read through o1 the same row is incoming and its sender is "self-o2". The sender of m2 is
// already a public id and passes unchanged.
TEST_F(GroupCommandsTest, AMessageAnotherCarrierSentNamesItsSenderByPublicId)
{
    // A room both orviks carry: what o2 said reaches o1 as a member's message
    // whose sender the page can find among the members.
    auto shared = room("g", Json::array({ Json { { "message_id", "m1" }, { "direction", "outgoing" }, { "body", "hi" },
                                                 { "sender_orvik", "o2" } },
                                          Json { { "message_id", "m2" }, { "direction", "incoming" }, { "body", "yo" },
                                                 { "sender_quillmere_id", "q-bo" } } }));
    shared["carriers"] = Json::array({ "o1", "o2" });
    seed(Json::array({ shared }));
    auto page = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(page) << page.error().dump();
    auto const& entries = (*page)["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["direction"], "incoming");
    EXPECT_EQ(entries[0]["sender_quillmere_id"], "self-o2");
    EXPECT_EQ(entries[1]["sender_quillmere_id"], "q-bo");
}

// A history read row by row as it is written for the page is the history
// read whole, in every row and every failure.
TEST_F(GroupCommandsTest, AHistoryReadRowByRowIsTheHistoryReadWhole)
{
    // The backslashes stay in this raw literal on purpose: the card is placed inside a JSON string
    // in the first payload, so its quotes have to be escaped once already.
    std::string const card = R"({\"qm_group_attachment\":\"v2\",\"kind\":\"file\",\"fanout_id\":\"f1\",)"
                             R"(\"file_name\":\"a.pdf\",\"file_size\":12,\"sha256\":\"ab\",\"store\":\"uploading\",)"
                             R"(\"share_expires_at_ms\":99})";
    std::string const exact = R"("read_exact":{"v":1,"activity_version":"0123456789abcdef0123456789abcdef","seen":true})";
    // Kept as raw text because several entries could not be built from a JSON value: duplicate
    // keys, a trailing comma, a lone surrogate and a misplaced byte-order mark exist only in the
    // written form.
    std::vector<std::string> const payloads = {
        // Plain rows: texts with escapes and pairs, a card, a sender by public id.
        R"({"entries":[{"message_id":"m1","direction":"incoming","body":"a \"q\", a \\, a\nline, caf\u00e9 \ud83d\ude00",)"
            R"("contact_id":"c1","sender":{"id":"q-1","id_domain":"quillmere_id"},"created_at":1700000000000,)"
            R"("delivery_state":"delivered",)" + exact + R"(},)"
            R"({"message_id":"m2","content_type":"json","body":")" + card + R"(","status":"sent","created_at":-5}],)"
            R"("next_cursor":"c2"})",
        "{\"next_cursor\":null,\"entries\":[{\"message_id\":\"m\xC3\xA9\",\"body\":\"\xF0\x9F\x98\x80\"}],\"more\":[1]}",
        // Missing fields and wrong types.
        R"({"entries":[{},{"message_id":5,"body":7,"preview":" shown ","created_at":"x","sender":"q",)"
            R"("delivery_state":[],"status":"  ","read_exact":{"v":1.0,"activity_version":"x","seen":1}},)"
            R"("odd",null,[1],{"body":"   ","preview":"","created_at":1.5e3,"contact_id":{"a":1}}]})",
        R"({"entries":{"message_id":"m"},"next_cursor":7})",
        R"({"next_cursor":"c"})",
        // A key given twice, in a row or of the list: its last value.
        R"({"entries":[{"message_id":"m1","body":"first","body":"second"}]})",
        R"({"entries":[{"message_id":"m1"}],"entries":[{"message_id":"m2"}]})",
        // Failures keep their text.
        R"({"entries":[{"message_id":"m1","body":"\ud83d"}]})",
        R"({"entries":[{"message_id":"m1"},]})",
        // A byte-order mark stands only at the start of a whole text.
        "{\"entries\":\xEF\xBB\xBF[{\"message_id\":\"m1\"}]}",
        "{\"entries\":[\xEF\xBB\xBF{\"message_id\":\"m1\"}]}",
        R"({"error":"no_such_group","hint":"That room is gone.","entries":[]})",
        R"(["entries"])",
    };
    // Scripts one payload and asks for the history at once, so each use replaces the rule of the
    // one before. This lets the comparison below ask for whichever payload it is working on.
    auto answer_to = [&](std::string const& payload) {
        script(Json::array({ Json { { "tool", "group_history" }, { "payload_text", payload } } }));
        return call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    };
    app::testing::expect_rows_read_as_whole(answer_to, "group_history", "entries", payloads,
                                            app::testing::TextFailure::ToolCallText);
    // The first is read through, card and all.
    auto first = answer_to(payloads[0]);
    ASSERT_TRUE(first) << first.error().dump();
    EXPECT_EQ((*first)["entries"].size(), 2u);
    EXPECT_EQ((*first)["entries"][0]["body"], "a \"q\", a \\, a\nline, caf\u00e9 \U0001F600");
    EXPECT_EQ((*first)["entries"][1]["attachment"]["file_name"], "a.pdf");
    EXPECT_EQ((*first)["next_cursor"], "c2");
    script(Json::array());
}

// The failures come from different layers, and each keeps its own words. An error payload answers
// with its hint, a protocol error with its message, an array in place of an object with a text
// naming the tool, and a bad HTTP status with its number.
TEST_F(GroupCommandsTest, AFailedHistoryReadAnswersTheToolCallsOwnText)
{
    struct Case {
        Json rule;
        std::string failure;
    } const cases[] = {
        { Json { { "payload", Json { { "error", "no_such_group" }, { "hint", "Room g is not known to this daemon." } } } },
          "Room g is not known to this daemon." },
        { Json { { "rpc_error", Json { { "code", -32000 }, { "message", "The room's history is busy." } } } },
          "The room's history is busy." },
        { Json { { "payload_text", "[1]" } }, "group_history returned a non-object response" },
        { Json { { "status", 500 } }, "daemon returned HTTP 500" },
    };
    for (auto const& c : cases) {
        // The cases are const, so the tool name is added to a copy of the rule.
        auto rule = c.rule;
        rule["tool"] = "group_history";
        script(Json::array({ rule }));
        auto answer = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
        ASSERT_FALSE(answer) << c.rule.dump();
        EXPECT_EQ(answer.error(), c.failure) << c.rule.dump();
    }
    script(Json::array());
}

TEST_F(GroupCommandsTest, HistoryPagesAreAskedWithinBoundsAndCardsNeverReachTheStreamAsText)
{
    // Pairs what the page asks with what the daemon should see. A limit is held between 1 and 200,
    // so 0 becomes 1 and 5000 becomes 200, while 17 passes as it is. A blank cursor and a null
    // limit are left out of the request, and " c1 " is trimmed.
    struct Paging {
        Json args;
        Json sent;
    } const paging[] = {
        { Json { { "limit", 0 } }, Json { { "group_id", "g" }, { "limit", 1 } } },
        { Json { { "limit", 5000 } }, Json { { "group_id", "g" }, { "limit", 200 } } },
        { Json { { "limit", 17 }, { "cursor", "  " } }, Json { { "group_id", "g" }, { "limit", 17 } } },
        { Json { { "cursor", " c1 " }, { "limit", nullptr } }, Json { { "group_id", "g" }, { "cursor", "c1" } } },
    };
    for (auto const& p : paging) {
        auto args = p.args;
        args["orvikId"] = "o1";
        args["groupId"] = " g";
        auto answer = call("desktop_group_history", args);
        ASSERT_TRUE(answer) << answer.error().dump();
        // The log grows with each round, so the last entry is the call just made.
        EXPECT_EQ(tool_arguments("group_history").back(), p.sent) << p.args.dump();
    }
    // A negative limit is not pulled up to 1 as zero is; it is refused as an invalid argument.
    auto negative = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "limit", -1 } });
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().get<std::string>().starts_with("invalid args `limit` for command `desktop_group_history`"));

    // An object without entries is still a readable answer: it gives an empty page with no next
    // cursor, not a failure.
    script(Json::array({ Json { { "tool", "group_history" }, { "payload", Json { { "next", 1 } } } } }));
    auto bare = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(bare) << bare.error().dump();
    EXPECT_EQ(bare->dump(), R"({"orvik_id":"o1","group_id":"g","entries":[],"next_cursor":null})");
    script(Json::array());

    Json const file_card = Json { { "qm_group_attachment", "v2" }, { "kind", "file" }, { "fanout_id", "f1" },
                                  { "file_name", "a.pdf" }, { "file_size", 12 }, { "sha256", "ab" },
                                  { "store", "uploading" }, { "share_expires_at_ms", 99 } };
    // Returns the text of the valid card with one key changed. A null value removes the key, which
    // tells a missing field from a blank one: sha256 is tried both ways.
    auto with = [&](char const* key, Json value) {
        auto card = file_card;
        if (value.is_null())
            card.erase(key);
        else
            card[key] = std::move(value);
        return card.dump();
    };
    // What the page gets in place of a card that cannot be accepted, whatever was wrong with it.
    Json const unsupported = Json { { "version", "unsupported" }, { "kind", "unsupported" } };
    // The content type is trimmed and its case ignored, so " JSON " counts as json, but the store
    // value must match exactly and "Uploading" is refused. A v2 card with an unknown key is
    // unsupported, whereas the v1 card may carry one and has its kind trimmed. The checksum is
    // required yet left out of the attachment. The last body is not valid JSON and still must not
    // be shown as text.
    struct Card {
        char const* content_type;
        std::string body;
        Json attachment;
    } const cards[] = {
        { " JSON ", file_card.dump(),
          Json { { "version", "v2" }, { "kind", "file" }, { "fanout_id", "f1" }, { "file_name", "a.pdf" },
                 { "file_size", 12 }, { "store", "uploading" }, { "share_expires_at_ms", 99 } } },
        { "json", with("extra", 1), unsupported },
        { "json", with("store", "Uploading"), unsupported },
        { "json", with("sha256", " "), unsupported },
        { "json", with("sha256", nullptr), unsupported },
        { "json",
          R"({"qm_group_attachment":"v1","kind":" skill ","fanout_id":"f2","skill_name":"Tidy","extra":true})",
          Json { { "version", "v1" }, { "kind", "skill" }, { "fanout_id", "f2" }, { "skill_name", "Tidy" } } },
        { "json", R"({"qm_group_attachment_x"  : broken)", unsupported },
    };
    Json history = Json::array();
    for (std::size_t i = 0; i < std::size(cards); ++i)
        history.push_back(Json { { "message_id", "m" + std::to_string(i) }, { "content_type", cards[i].content_type },
                                 { "body", cards[i].body } });
    // The same card text under the content type "text" is an ordinary message and keeps its body.
    // This row also shows that a blank delivery_state falls back to status, here "sent", and that
    // a sender in the quillmere_id domain fills the public sender id.
    history.push_back(Json { { "message_id", "plain" }, { "content_type", "text" }, { "body", file_card.dump() },
                             { "delivery_state", " " }, { "status", "sent" },
                             { "sender", Json { { "id", "q9" }, { "id_domain", "quillmere_id" } } },
                             { "read_exact", Json { { "v", 1 }, { "activity_version", std::string(32, 'a') },
                                                    { "seen", false } } } });
    // Content of type json that does not carry an attachment marker stays readable text.
    history.push_back(Json { { "message_id", "wrapped" }, { "content_type", "json" },
                             { "body", R"({"qm_group_message":"v1","text":"hello"})" } });
    // A row that is not an object is kept as an empty row, so the page has as many entries as the
    // history and the indexes below line up.
    history.push_back("not an entry");
    seed(Json::array({ room("g", history) }));

    auto page = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(page) << page.error().dump();
    auto const& entries = (*page)["entries"];
    ASSERT_EQ(entries.size(), history.size());
    // The body must be empty for supported and unsupported cards alike; otherwise raw card text
    // would reach the stream.
    for (std::size_t i = 0; i < std::size(cards); ++i) {
        EXPECT_EQ(entries[i]["attachment"], cards[i].attachment) << cards[i].body;
        EXPECT_EQ(entries[i]["body"], "") << cards[i].body;
    }
    auto const& plain = entries[std::size(cards)];
    // Dumping the card text a second time quotes and escapes it as a JSON string, the form it has
    // inside the dumped row.
    EXPECT_EQ(plain.dump(),
              R"({"message_id":"plain","sender_contact_id":null,"sender_quillmere_id":"q9","direction":"",)"
              R"("body":)" + Json(file_card.dump()).dump() + R"(,"attachment":null,"delivery":"sent",)"
              R"("content_type":"text","created_at":null,"read_exact":{"v":1,"activity_version":")"
              + std::string(32, 'a') + R"(","seen":false}})");
    EXPECT_EQ(entries[std::size(cards) + 1]["body"], R"({"qm_group_message":"v1","text":"hello"})");
    EXPECT_EQ(entries[std::size(cards) + 1]["attachment"], nullptr);
    // This row has no read_exact key at all, unlike the other missing values, which are written as
    // null or empty text.
    EXPECT_EQ(entries.back().dump(),
              R"({"message_id":"","sender_contact_id":null,"sender_quillmere_id":null,"direction":"","body":"",)"
              R"("attachment":null,"delivery":"","content_type":"","created_at":null})");
}

TEST_F(GroupCommandsTest, ASendIsTrimmedAndOnlyAnAcceptanceEmptiesTheSummaries)
{
    auto& cache = features::conversations::CONVERSATION_SUMMARIES_CACHE();
    // Tells whether the summaries stored just before would still be served, which is how the test
    // sees that the cache was emptied.
    auto cached = [&] { return cache.fresh_copy(std::chrono::steady_clock::now()).has_value(); };
    cache.store(std::chrono::steady_clock::now(), Json { { "conversations", Json::array() } });

    // Both group and body are blank here, and the group is complained about first.
    auto blank = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", " " }, { "body", " " } });
    EXPECT_EQ(blank.error(), "Choose a group first.");
    auto empty = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "body", " \n" } });
    EXPECT_EQ(empty.error(), "Type a message before sending.");
    EXPECT_EQ(tool_calls(), 0u);

    // Acceptance takes the exact status "accepted" together with a broadcast id that is not empty.
    // "Accepted" with an id fails, as does "accepted" with an empty or missing id. A message from
    // the daemon is used as the failure when it has text; otherwise a general sentence stands in.
    struct Refusal {
        Json payload;
        std::string failure;
    } const refusals[] = {
        { Json { { "status", "Accepted" }, { "broadcast_id", "b1" }, { "message", "The room is full." } },
          "The room is full." },
        { Json { { "status", "accepted" }, { "broadcast_id", "" } }, "The group message was not accepted for delivery." },
        { Json { { "status", "accepted" }, { "message", "" } }, "The group message was not accepted for delivery." },
    };
    for (auto const& r : refusals) {
        script(Json::array({ Json { { "tool", "group_send" }, { "payload", r.payload } } }));
        auto answer = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "body", "hi" } });
        ASSERT_FALSE(answer) << r.payload.dump();
        EXPECT_EQ(answer.error(), r.failure);
        EXPECT_TRUE(cached()) << r.payload.dump();
    }
    script(Json::array());

    auto sent = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", " g " }, { "body", "  hi  " },
                                                  { "mentionTargets", Json::array({ " a", "", "a ", "b" }) } });
    ASSERT_TRUE(sent) << sent.error().dump();
    EXPECT_EQ(tool_arguments("group_send").back().dump(),
              R"({"group_id":"g","text":"hi","mention_targets":[{"contact_id":"a"},{"contact_id":"b"}]})");
    // The keys are gathered in the order they are written, since the page's answer has a fixed
    // order. The daemon's own reply sits whole under "result".
    std::vector<std::string> keys;
    for (auto const& [key, value] : sent->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "status", "orvik_id", "group_id", "broadcast_id", "recipients", "result" }));
    EXPECT_EQ((*sent)["status"], "accepted");
    EXPECT_EQ((*sent)["recipients"], 2);
    EXPECT_EQ((*sent)["result"]["broadcast_id"], (*sent)["broadcast_id"]);
    // The accepted send has changed the conversation, so the stored summaries must be gone, in
    // contrast to the refusals above.
    EXPECT_FALSE(cached());

    // The broadcast id is the new history row's message id.
    auto page = call("desktop_group_history", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(page) << page.error().dump();
    EXPECT_EQ((*page)["entries"][0]["message_id"], (*sent)["broadcast_id"]);
    EXPECT_EQ((*page)["entries"][0]["body"], "hi");

    // One entry of the wrong type fails the whole command under the argument's name; the valid "a"
    // is not sent on alone.
    auto targets = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "body", "x" },
                                                     { "mentionTargets", Json::array({ "a", 3 }) } });
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error(),
              "invalid args `mentionTargets` for command `desktop_group_send`: invalid type: integer `3`, expected a string");
}

TEST_F(GroupCommandsTest, DeliveryIsAskedByBroadcastElseByRoomUntilItCompletes)
{
    // With two reads set, the broadcast is still in progress at the first status question and
    // complete at the second. The two questions below rely on that count, so a further status call
    // between them would change the states.
    seed(Json::array({ room("g") }), Json { { "broadcast_reads", 2 } });
    auto sent = call("desktop_group_send", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "body", "hi" } });
    ASSERT_TRUE(sent) << sent.error().dump();
    auto id = (*sent)["broadcast_id"].get<std::string>();

    // When both ids are given the broadcast wins and the group id is not sent. The leading space
    // is trimmed from the id first.
    auto first = call("desktop_group_broadcast_status",
                      Json { { "orvikId", "o1" }, { "broadcastId", " " + id }, { "groupId", "g" } });
    ASSERT_TRUE(first) << first.error().dump();
    EXPECT_EQ(tool_arguments("group_broadcast_status").back().dump(),
              R"({"include_members":true,"broadcast_id":")" + id + R"("})");
    EXPECT_EQ((*first)["state"], "in_progress");
    EXPECT_EQ((*first)["orvik_id"], "o1");

    // An empty broadcast id counts as none, so the question goes out by room instead. It is the
    // second read, and the broadcast now reports both recipients.
    auto latest = call("desktop_group_broadcast_status", Json { { "orvikId", "o1" }, { "broadcastId", "" }, { "groupId", "g " } });
    ASSERT_TRUE(latest) << latest.error().dump();
    EXPECT_EQ(tool_arguments("group_broadcast_status").back().dump(), R"({"include_members":true,"group_id":"g"})");
    EXPECT_EQ((*latest)["state"], "completed");
    EXPECT_EQ((*latest)["sent"], 2);
    EXPECT_EQ((*latest)["members"].size(), 2u);

    // Earlier calls have already reached the daemon, so the count is taken here and compared
    // afterwards. A missing broadcast id with a null group id leaves nothing to ask about and is
    // refused locally.
    auto calls = tool_calls();
    auto neither = call("desktop_group_broadcast_status", Json { { "orvikId", "o1" }, { "groupId", nullptr } });
    EXPECT_EQ(neither.error(), "Choose a group message to check.");
    EXPECT_EQ(tool_calls(), calls);

    // An answer that is not an object, be it an array, null, a text or a number, gets this
    // command's own sentence, unlike the history command, whose text names the tool. In the last
    // row the daemon claims another orvik_id, and the answer carries the one that was asked.
    struct Odd {
        Json rule;
        Json expected; // a text is the failure
    } const odd[] = {
        { Json { { "payload_text", "[1,2]" } }, "The group delivery status was not readable." },
        { Json { { "payload_text", "null" } }, "The group delivery status was not readable." },
        { Json { { "payload_text", "\"text\"" } }, "The group delivery status was not readable." },
        { Json { { "payload_text", "3" } }, "The group delivery status was not readable." },
        { Json { { "payload", Json { { "error", "no_such_broadcast" }, { "hint", "That message is not known here." } } } },
          "That message is not known here." },
        { Json { { "status", 500 } }, "daemon returned HTTP 500" },
        { Json { { "payload", Json { { "orvik_id", "elsewhere" }, { "state", "x" } } } },
          Json { { "orvik_id", "o1" }, { "state", "x" } } },
    };
    for (auto const& o : odd) {
        auto rule = o.rule;
        rule["tool"] = "group_broadcast_status";
        script(Json::array({ rule }));
        auto answer = call("desktop_group_broadcast_status", Json { { "orvikId", "o1" }, { "broadcastId", "b" } });
        // The type of the expected value picks the side to compare: a text is matched against the
        // error, an object against the successful answer.
        if (o.expected.is_string())
            EXPECT_EQ(answer.error(), o.expected);
        else
            EXPECT_EQ(*answer, o.expected);
    }
}

TEST_F(GroupCommandsTest, ACreationCountsOnlyWhenTheDaemonProvesTheRoom)
{
    auto& cache = features::conversations::CONVERSATION_SUMMARIES_CACHE();
    auto cached = [&] { return cache.fresh_copy(std::chrono::steady_clock::now()).has_value(); };
    cache.store(std::chrono::steady_clock::now(), Json { { "conversations", Json::array() } });

    // The orvik is looked up before the name is judged, so an unknown orvik with a blank name is
    // told about the orvik. A missing name is caught earlier still, by the argument reader.
    struct Refused {
        Json args;
        std::string failure;
    } const refused[] = {
        { Json { { "orvikId", "o1" }, { "name", "   " } }, "Give the group a name first." },
        { Json { { "orvikId", "nobody" }, { "name", " " } }, "That ORvik is not available on this device." },
        { Json { { "orvikId", "o1" } },
          "invalid args `name` for command `desktop_group_create`: command desktop_group_create missing required key "
          "name" },
    };
    for (auto const& r : refused)
        EXPECT_EQ(call("desktop_group_create", r.args).error(), r.failure) << r.args.dump();
    EXPECT_EQ(tool_calls(), 0u);

    // Answers that do not prove a room: the cache stays.
    for (auto const& payload : { Json { { "status", "Created" }, { "group_id", "g" } }, Json { { "status", "created" } },
                                 Json { { "status", "created" }, { "group_id", "" } },
                                 Json { { "status", "created" }, { "group_id", 4 } } }) {
        script(Json::array({ Json { { "tool", "group_create" }, { "payload", payload } } }));
        auto answer = call("desktop_group_create", Json { { "orvikId", "o1" }, { "name", "Team" } });
        ASSERT_FALSE(answer) << payload.dump();
        EXPECT_EQ(answer.error(), "The group was not created — try again.") << payload.dump();
        EXPECT_TRUE(cached()) << payload.dump();
    }
    script(Json::array());

    // The name is trimmed at its ends while the two spaces inside are kept. A blank or null
    // description is left out of the request entirely, not sent as an empty text.
    struct Sent {
        Json extra;
        Json arguments;
    } const sent[] = {
        { Json::object(), Json { { "name", "Team  x" } } },
        { Json { { "description", "  " } }, Json { { "name", "Team  x" } } },
        { Json { { "description", nullptr } }, Json { { "name", "Team  x" } } },
        { Json { { "description", " Plans " } }, Json { { "name", "Team  x" }, { "description", "Plans" } } },
    };
    for (auto const& c : sent) {
        auto args = c.extra;
        args["orvikId"] = "o1";
        args["name"] = " \tTeam  x ";
        // Stored again in each round because a successful creation empties the cache; without this
        // the check at the end of the loop would prove nothing from the second round on.
        cache.store(std::chrono::steady_clock::now(), Json { { "conversations", Json::array() } });
        auto created = call("desktop_group_create", args);
        ASSERT_TRUE(created) << created.error().dump();
        EXPECT_EQ(tool_arguments("group_create").back(), c.arguments) << c.extra.dump();
        std::vector<std::string> keys;
        for (auto const& [key, value] : created->items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "status", "orvik_id", "group_id", "result" }));
        EXPECT_EQ((*created)["status"], "created");
        EXPECT_EQ((*created)["group_id"], (*created)["result"]["group_id"]);
        EXPECT_FALSE(cached());
    }
    // The new room is the creator's.
    auto list = call("desktop_group_list", Json { { "orvikId", "o1" } });
    ASSERT_TRUE(list) << list.error().dump();
    // Room g from SetUp plus one room for each of the four creations makes five.
    EXPECT_EQ((*list)["groups"].size(), 1u + std::size(sent));
}

TEST_F(GroupCommandsTest, AnInvitationIsCheckedThenPassedOnKeyByKey)
{
    // The three blanks are added step by step to show the order of the checks: orvik, then group,
    // then contact. The last row lacks all three and is told about the orvik.
    struct Refused {
        Json args;
        std::string failure;
    } const refused[] = {
        { Json { { "orvikId", "o1" }, { "groupId", "g" }, { "contactId", "  " } }, "Pick a contact to invite first." },
        { Json { { "orvikId", "o1" }, { "groupId", " " }, { "contactId", " " } }, "Choose a group first." },
        { Json { { "orvikId", " " }, { "groupId", " " }, { "contactId", " " } }, "Choose an ORvik first." },
    };
    for (auto const& r : refused)
        EXPECT_EQ(call("desktop_group_invite", r.args).error(), r.failure) << r.args.dump();
    EXPECT_EQ(tool_calls(), 0u);

    auto& cache = features::conversations::CONVERSATION_SUMMARIES_CACHE();
    cache.store(std::chrono::steady_clock::now(), Json { { "conversations", Json::array() } });
    // The known keys of the reply are lifted to the top level, with null for those it lacks, and
    // terminal stays the number 0 and is not turned into a bool. The unknown key "extra" appears
    // only inside "result", where the reply is kept whole.
    script(Json::array({ Json { { "tool", "group_invite" },
                                { "payload", Json { { "status", "sent" }, { "terminal", 0 }, { "extra", "x" } } } } }));
    auto answer = call("desktop_group_invite", Json { { "orvikId", "o1" }, { "groupId", " g " }, { "contactId", " c1 " } });
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(tool_arguments("group_invite").back().dump(), R"({"group_id":"g","contact_id":"c1"})");
    EXPECT_EQ(answer->dump(),
              R"({"orvik_id":"o1","group_id":"g","contact_id":"c1","status":"sent","invitation_state":null,)"
              R"("terminal":0,"updated_at":null,"expires_at":null,"proposal_id":null,"note":null,)"
              R"("result":{"status":"sent","terminal":0,"extra":"x"}})");
    // Unlike a send or a creation, an invitation leaves the stored summaries in place.
    EXPECT_TRUE(cache.fresh_copy(std::chrono::steady_clock::now()).has_value());

    // The stand-in's scripted invitation states, handed out in turn.
    script(Json::array());
    // Two states for three invitations: they are handed out in order, and the last one repeats
    // once the list is used up.
    auto scripted = room("g");
    scripted["invite_states"] = Json::array({ "pending", "accepted" });
    seed(Json::array({ scripted }));
    std::vector<Json> states;
    for (auto contact : { "c1", "c2", "c3" })
        states.push_back(
            call("desktop_group_invite", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "contactId", contact } })
                .value()["invitation_state"]);
    EXPECT_EQ(states, (std::vector<Json> { "pending", "accepted", "accepted" }));
}

TEST_F(GroupCommandsTest, AWorkThatDiesIsAnsweredInItsClassesForm)
{
    // The hook is given the label of the work about to run, and throwing from it stands for a
    // worker that dies. The two labels chosen belong to commands that report such a death
    // differently: the list answers with plain text, the leave preview with a structured error.
    features::groups::set_group_work_hook([](std::string_view label) {
        if (label == "group list" || label == "group leave preview")
            throw std::runtime_error("room lost");
    });
    auto list = call("desktop_group_list", Json { { "orvikId", "o1" } });
    ASSERT_FALSE(list);
    // The text has a variable part between the fixed start and end, so the two ends are matched
    // separately.
    auto text = list.error().get<std::string>();
    EXPECT_TRUE(text.starts_with("group list worker stopped: task ")) << text;
    EXPECT_TRUE(text.ends_with(R"( panicked with message "room lost")")) << text;
    auto log_path = home.path() / "diag" / "diagnostics.log";
    // For this form the failure must not be written to the diagnostics log. A log file that does
    // not exist yet reads as empty and passes as well.
    EXPECT_EQ(common::read_file(log_path).value_or("").find("worker stopped"), std::string::npos);

    ::testing::internal::CaptureStderr();
    auto preview = call("desktop_group_leave_preview", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    // Taking the captured text also ends the capture. It comes before the assertions, so a failed
    // one cannot return with stderr still redirected.
    auto stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(preview);
    // The page gets a category and a general sentence; the label and task details go to stderr and
    // the diagnostics log instead, in two different layouts.
    EXPECT_EQ(preview.error()["category"], "runtime_crash");
    EXPECT_EQ(preview.error()["message"], "The local service stopped while handling this request.");
    EXPECT_NE(stderr_text.find("[desktop] runtime-acquisition: group leave preview worker stopped: task "),
              std::string::npos) << stderr_text;
    EXPECT_NE(common::read_file(log_path).value_or("").find("| runtime-acquisition | group leave preview worker stopped: "),
              std::string::npos);

    // Each worker speaks with its own label.
    features::groups::set_group_work_hook([](std::string_view) { throw std::runtime_error("gone"); });
    // These commands answer in the plain text form. The arguments need only get past the checks
    // made before the worker starts: the skill share names no skill and is still answered by the
    // worker's failure.
    struct Labelled {
        char const* command;
        Json args;
        char const* label;
    } const labelled[] = {
        { "desktop_group_broadcast_status", Json { { "orvikId", "o1" }, { "groupId", "g" } }, "group delivery status" },
        { "desktop_group_attachment_status", Json { { "orvikId", "o1" }, { "includeMembers", true } },
          "group attachment delivery status" },
        { "desktop_group_share_file", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "filePath", "/f" } },
          "group file share" },
        { "desktop_group_share_skill", Json { { "orvikId", "o1" }, { "groupId", "g" } }, "group skill share" },
        { "desktop_group_create", Json { { "orvikId", "o1" }, { "name", "n" } }, "group create" },
        { "desktop_group_invite", Json { { "orvikId", "o1" }, { "groupId", "g" }, { "contactId", "c" } },
          "group invite" },
    };
    for (auto const& l : labelled) {
        auto answer = call(l.command, l.args);
        ASSERT_FALSE(answer) << l.command;
        EXPECT_TRUE(answer.error().get<std::string>().starts_with(std::string(l.label) + " worker stopped: "))
            << answer.error().dump();
    }
    ::testing::internal::CaptureStderr();
    // The disband confirmation is looked for on stderr, as the leave preview was, because its
    // label is reported there.
    auto confirm = call("desktop_group_disband_confirm",
                        Json { { "orvikId", "o1" }, { "pendingConfirmationId", "p" }, { "choice", "confirm" } });
    stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(confirm);
    EXPECT_NE(stderr_text.find("group disband confirmation worker stopped: "), std::string::npos) << stderr_text;
}

}
}
