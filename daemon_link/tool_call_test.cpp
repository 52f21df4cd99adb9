#include "daemon_link/tool_call.h"
#include "daemon_link/link_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillmere::daemon_link {
namespace {

using standin::testing::read_log;
using standin::testing::write_script;
using testing::LinkTest;
using Kind = DaemonToolPayloadFailureKind;
using From = DaemonToolPayloadProvenance;

constexpr Duration kCallLimit { 5000 };

Json text_answer(std::string text, bool is_error = false)
{
    Json answer = { { "jsonrpc", "2.0" }, { "result", { { "content", Json::array({ { { "type", "text" }, { "text", text } } }) } } } };
    if (is_error)
        answer["result"]["isError"] = true;
    return answer;
}

TEST(ToolPayload, Unwrapping)
{
    struct Case {
        char const* name;
        Json answer;
        Kind kind;
        From provenance;
        std::string legacy;
        std::string typed;
        std::optional<std::string> code;
        std::optional<std::uint64_t> wait;
        std::optional<Json> data;
    } cases[] = {
        { "bridge error holding null", Json::parse(R"({"error":null})"), Kind::Rejected, From::Bridge, "tool call failed",
          "This request could not be completed.", std::nullopt, std::nullopt, std::nullopt },
        { "bridge error with data", Json::parse(R"({"error":{"message":"gate","data":{"error":"too_fast","code":"x","wait_seconds":9}}})"),
          Kind::Rejected, From::Bridge, "gate", "gate", "too_fast", 9, Json::parse(R"({"error":"too_fast","code":"x","wait_seconds":9})") },
        { "no result", Json::parse(R"({"jsonrpc":"2.0"})"), Kind::Malformed, From::Bridge, "t returned no content",
          "This request returned an unreadable response.", std::nullopt, std::nullopt, std::nullopt },
        { "content not an array", Json::parse(R"({"result":{"content":{}}})"), Kind::Malformed, From::Bridge, "t returned no content",
          "This request returned an unreadable response.", std::nullopt, std::nullopt, std::nullopt },
        { "empty content", Json::parse(R"({"result":{"content":[]}})"), Kind::Malformed, From::Bridge, "t returned no text content",
          "This request returned an unreadable response.", std::nullopt, std::nullopt, std::nullopt },
        { "text not a string", Json::parse(R"({"result":{"content":[{"type":"text","text":5}]}})"), Kind::Malformed, From::Bridge,
          "t returned no text content", "This request returned an unreadable response.", std::nullopt, std::nullopt, std::nullopt },
        { "handler words with isError", text_answer("disk full", true), Kind::Rejected, From::Handler, "disk full",
          "This request could not be completed.", std::nullopt, std::nullopt, std::nullopt },
        { "rate gate", text_answer(R"({"status":"rate_limited","error":"rate_limited","wait_seconds":30})"), Kind::Rejected,
          From::PreGate, "rate_limited", "rate_limited", "rate_limited", 30,
          Json::parse(R"({"status":"rate_limited","error":"rate_limited","wait_seconds":30})") },
        { "rate gate with negative wait", text_answer(R"({"status":"rate_limited","error":"rate_limited","wait_seconds":-1})"),
          Kind::Rejected, From::Handler, "rate_limited", "rate_limited", "rate_limited", std::nullopt,
          Json::parse(R"({"status":"rate_limited","error":"rate_limited","wait_seconds":-1})") },
        { "rate gate with fractional wait", text_answer(R"({"status":"rate_limited","error":"rate_limited","wait_seconds":2.5})"),
          Kind::Rejected, From::Handler, "rate_limited", "rate_limited", "rate_limited", std::nullopt,
          Json::parse(R"({"status":"rate_limited","error":"rate_limited","wait_seconds":2.5})") },
        { "error object", text_answer(R"({"error":{"code":"busy","wait_seconds":4}})"), Kind::Rejected, From::Handler,
          "tool call failed", "This request could not be completed.", "busy", 4, Json::parse(R"({"code":"busy","wait_seconds":4})") },
        { "hint and user message", text_answer(R"({"error":"nope","hint":"Try later.","user_message":"x"})"), Kind::Rejected,
          From::Handler, "Try later.", "Try later.", "nope", std::nullopt, Json::parse(R"({"error":"nope","hint":"Try later.","user_message":"x"})") },
        { "user message only", text_answer(R"({"error":"nope","user_message":"Ask the owner."})"), Kind::Rejected, From::Handler,
          "nope", "Ask the owner.", "nope", std::nullopt, Json::parse(R"({"error":"nope","user_message":"Ask the owner."})") },
        { "isError with a payload", text_answer(R"({"message":"refused by policy"})", true), Kind::Rejected, From::Handler,
          "refused by policy", "This request could not be completed.", std::nullopt, std::nullopt, Json::parse(R"({"message":"refused by policy"})") },
        { "array payload", text_answer("[1,2]"), Kind::Malformed, From::Bridge, "t returned a non-object response",
          "This information could not be read just now.", std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        auto payload = daemon_tool_payload(c.answer, "t");
        ASSERT_FALSE(payload) << c.name;
        auto const& failure = payload.error();
        EXPECT_EQ(failure.kind, c.kind) << c.name;
        EXPECT_EQ(failure.provenance, c.provenance) << c.name;
        EXPECT_EQ(failure.legacy_message, c.legacy) << c.name;
        EXPECT_EQ(failure.typed_message, c.typed) << c.name;
        EXPECT_EQ(failure.code, c.code) << c.name;
        EXPECT_EQ(failure.wait_seconds, c.wait) << c.name;
        EXPECT_EQ(failure.data, c.data) << c.name;
    }

    auto unparsable = daemon_tool_payload(text_answer("{oops"), "t");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind, Kind::Malformed);
    EXPECT_THAT(unparsable.error().legacy_message, ::testing::StartsWith("parse t result: "));

    auto two_items = Json::parse(R"({"result":{"content":[{"type":"image"},{"type":"text","text":"not json"},{"type":"text","text":"{}"}]}})");
    EXPECT_FALSE(daemon_tool_payload(two_items, "t"));

    EXPECT_EQ(daemon_tool_payload(text_answer(R"({"error":null,"ok":1})"), "t").value(), Json::parse(R"({"error":null,"ok":1})"));
}

// An answer's body read in parts (its envelope without the long text, the
// text once as the payload) answers exactly as the body read whole: the
// payload, or the same failure, whatever the envelope's layout.
TEST(ToolPayload, ABodyReadInPartsAnswersAsReadWhole)
{
    std::string const long_text = common::dump_json(Json(common::dump_json(Json { { "rows", Json::array({ "a\n\"b\"", 2, nullptr }) } })));
    std::string const bodies[] = {
        R"({"jsonrpc":"2.0","id":"q","result":{"content":[{"type":"text","text":)" + long_text + "}]}}",
        "\n  { \"result\" : { \"content\" : [ { \"text\" : " + long_text + " , \"type\" : \"text\" } ] } }\r\n",
        R"({"result":{"content":[{"type":"image","data":"x"},{"type":"text","text":"{\"first\":1}"},{"type":"text","text":"{\"second\":2}"}]}})",
        R"({"result":{"content":[{"text":"{\"image\":1}","type":"image"},{"type":"text","text":"{\"real\":1}"}]}})",
        R"({"result":{"content":[{"text":"\ud83d","type":"image"},{"type":"text","text":"{}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{}"},{"type":"text","text":"\ud83d"}]}})",
        R"({"result":{"isError":true,"content":[{"type":"text","text":"disk full"}]}})",
        R"({"result":{"isError":true,"content":[{"type":"text","text":"{\"message\":\"refused\"}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{\"error\":\"nope\",\"hint\":\"Try later.\"}"}]}})",
        R"({"error":{"message":"gate","data":{"error":"too_fast","wait_seconds":9}},"result":{"content":[{"type":"text","text":"{}"}]}})",
        R"({"result":{"content":[{"type":"text","text":5}]}})",
        R"({"result":{"content":[{"type":"te\u0078t","text":"{\"escaped type\":true}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{\"k\":\"\\u00e9\\ud83d\\ude00\"}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"\ud83d"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{oops"}]}})",
        R"({"result":{"content":[{"type":"text","text":"[1,2]"}]}})",
        R"({"result":{"content":{}}})",
        R"({"result":[],"jsonrpc":"2.0"})",
        R"({"result":{"content":[{"type":"text","text":"{}"}]},"result":{"content":[{"type":"text","text":"{\"later\":1}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{}","text":"{\"later\":1}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{}"}],"extra":[1,}})",
        R"({"result":{"content":[{"type":"text","text":"{}"}]}} trailing)",
        std::string(R"({"result":{"content":[{"type":"text","text":"{}"}]}})") + std::string(1, '\0'),
        std::string(R"({"result":{"content":[{"type":"text","text":"{)") + std::string(1, '\0') + R"(}"}]}})",
        R"({"result":{"content":[{"type":"text","text":"{}"}],"deep":)" + std::string(510, '[') + std::string(510, ']') + "}}",
        R"({"result":{"content":[{"type":"text","text":"{}"}],"deep":)" + std::string(509, '[') + std::string(509, ']') + "}}",
        "not json",
        "",
    };
    for (auto const& body : bodies) {
        auto whole = read_daemon_answer(body);
        std::expected<Json, DaemonToolPayloadFailure> expected = whole ? daemon_tool_payload(*whole, "t")
                                                                       : std::unexpected(DaemonToolPayloadFailure::from(whole.error()));
        if (!whole)
            expected.error().provenance = From::Transport;
        auto parts = daemon_tool_payload_of_body(body, "t");
        ASSERT_EQ(parts.has_value(), expected.has_value()) << body.substr(0, 200);
        if (expected)
            EXPECT_EQ(*parts, *expected) << body.substr(0, 200);
        else
            EXPECT_EQ(parts.error().to_json(), expected.error().to_json()) << body.substr(0, 200);
    }
}

// A payload's long list read row by row as it is written gives the answer
// the payload read whole gives, and every failure the same text; the rows
// are read from their bytes, never the whole payload into a tree, whenever
// the answer is laid out as a daemon writes it.
TEST(ToolPayload, AListReadRowByRowAnswersAsTheWholePayload)
{
    // The command's answer: the rest of the payload, then each row, as the
    // history commands write theirs.
    auto write = [](Json const& payload, common::JsonRows& rows) -> std::expected<Json, DaemonToolPayloadFailure> {
        if (auto failure = template_failure(payload))
            return std::unexpected(DaemonToolPayloadFailure::from(*failure));
        Json answer { { "rest", payload }, { "rows", Json::array() } };
        rows.each([&](Json& row) { answer["rows"].push_back(std::move(row)); });
        return answer;
    };
    auto body = [](std::string const& payload) {
        return common::dump_json(text_answer(payload));
    };
    struct {
        std::string body;
        bool by_rows; // read from the list's bytes, not whole
    } const cases[] = {
        { body(R"({"rows":[{"id":"a","n":1,"ok":false},{"id":"b","n":2.5,"ok":true}],"next_cursor":"c2"})"), true },
        { body(R"( {"before":{"k":[1,2]},"rows":[],"after":null} )"), true },
        { body(R"({"rows":[{"body":"a \"quote\", a \\ and \n, caf\u00e9 \ud83d\ude00"}]})"), true },
        { body("{\"rows\":[{\"body\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}"), true },
        { body(R"({"rows":[{"id":"a"},{},{"id":null},{"id":7},"odd",[1],null]})"), true },
        { body(R"({"rows":[{"n":-1,"m":1e2,"big":18446744073709551616,"f":0.1}]})"), true },
        { body(R"({"status":"error","user_message":"No such contact.","rows":[{"id":"a"}]})"), true },
        { body(R"({"other":1})"), true },
        { body(R"({"rows":{"id":"a"}})"), true },
        { body(R"({"rows":"none"})"), true },
        { body(R"({"error":null,"rows":[{"id":"a"}]})"), true },
        // Laid out otherwise, or failing: read whole.
        { body(R"({"rows":[{"id":"a"},{"id":"b","id":"c"}]})"), false },
        { body(R"({"rows":[{"id":"a"},{"\u0069d":"b"}]})"), false },
        { body(R"({"rows":[{"id":"a"}],"rows":[{"id":"later"}]})"), false },
        { body(R"({"r\u006fws":[{"id":"a"}]})"), false },
        { body(R"({"rows":[{"id":"a"},{"id":"\ud83d"}]})"), false },
        { body(R"({"status":"error","rows":[{"id":"\ud83d"}]})"), false },
        { body(R"({"rows":[{"id":"a"},{"id":"b"},]})"), false },
        { body(R"({"rows":[{"id":"a"}]} trailing)"), false },
        { body(R"({"rows":[{"id":"a"}]})" + std::string(1, '\0')), false },
        { body(R"([{"id":"a"}])"), false },
        { body(R"({"error":"nope","hint":"Try later.","rows":[{"id":"a"}]})"), false },
        { common::dump_json(text_answer(R"({"message":"refused","rows":[]})", true)), false },
        { body(R"({"rows":[)" + std::string(511, '[') + std::string(511, ']') + "]}"), false },
        { body(R"({"rows":[)" + std::string(509, '[') + std::string(509, ']') + "]}"), true },
        { R"({"result":{"content":[{"type":"text","text":5}]}})", false },
        { "not json", false },
    };
    for (auto const& c : cases) {
        auto parts = daemon_tool_list_parts(c.body, "t", "rows");
        bool read_by_rows = parts.has_value();
        if (parts && parts->rows) {
            common::JsonRows rows(std::string_view(parts->text).substr(parts->rows->first, parts->rows->second), 1);
            read_by_rows = rows.read_through();
        }
        EXPECT_EQ(read_by_rows, c.by_rows) << c.body.substr(0, 200);
        auto by_rows = daemon_tool_list_of_body(c.body, "t", "rows", write);
        auto whole = daemon_tool_payload_of_body(c.body, "t");
        std::expected<Json, DaemonToolPayloadFailure> expected = std::unexpected(DaemonToolPayloadFailure {});
        if (whole) {
            common::JsonRows rows(take_tool_list(*whole, "rows"));
            expected = write(*whole, rows);
        } else {
            expected = std::unexpected(whole.error());
        }
        ASSERT_EQ(by_rows.has_value(), expected.has_value()) << c.body.substr(0, 200);
        if (expected)
            EXPECT_EQ(common::dump_json(*by_rows), common::dump_json(*expected)) << c.body.substr(0, 200);
        else
            EXPECT_EQ(by_rows.error().to_json(), expected.error().to_json()) << c.body.substr(0, 200);
    }
}

TEST(ToolPayload, TypedUnwrapping)
{
    auto answer = text_answer(R"({"members":[],"runtime_acquisition":"old"})");
    answer["runtime_acquisition"] = { { "spawned", true } };
    auto payload = typed_daemon_tool_payload(answer, "group_members");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dump(), R"({"members":[],"runtime_acquisition":{"spawned":true}})");

    auto malformed = typed_daemon_tool_payload(Json::parse(R"({"result":{}})"), "t");
    EXPECT_EQ(malformed.error().category, RuntimeFailureCategory::RuntimeCrash);
    EXPECT_EQ(malformed.error().message, "The local service stopped while handling this request.");

    auto rejected = typed_daemon_tool_payload(text_answer(R"({"error":"x","hint":"Ask again tomorrow."})"), "t");
    EXPECT_EQ(rejected.error().category, RuntimeFailureCategory::ServerRejected);
    EXPECT_EQ(rejected.error().message, "Ask again tomorrow.");
    EXPECT_EQ(rejected.error().next_action, "Wait a few seconds, then try again.");
}

TEST(ToolPayload, TemplateAnswersAndFirstTurns)
{
    EXPECT_EQ(classify_template_response(Json::parse(R"({"status":"error","user_message":"   "})")).error(),
              "That change couldn't be saved — please try again.");
    EXPECT_EQ(classify_template_response(Json::parse(R"({"status":"error","user_message":" No room. "})")).error(), "No room.");
    EXPECT_TRUE(classify_template_response(Json::parse(R"({"status":"Error"})")));

    using K = FirstTurnOutcome::Kind;
    struct Case {
        char const* tool;
        char const* payload;
        K kind;
        char const* id;
    } cases[] = {
        { "skill_content_write", R"({"state":" awaiting_user_confirmation ","pending_confirmation_id":"   "})", K::MissingId, "" },
        { "skill_content_write", R"({"state":"awaiting_user_confirmation","pending_confirmation_id":" pc-1 "})", K::Pending, "pc-1" },
        { "skill_catalog_import_confirm", R"({"state":"cancelled"})", K::Settled, "" },
        { "skill_catalog_import_confirm", R"({"state":"applied"})", K::UnexpectedState, "" },
        { "orvik_template_apply_confirm", R"({"status":"applied"})", K::Settled, "" },
        { "orvik_template_import_confirm", R"({"status":"pending_confirmation","pending_confirmation_id":7})", K::MissingId, "" },
        { "orvik_template_import_confirm", R"({})", K::UnexpectedState, "" },
        { "group_leave", R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"x"})", K::NotTwoTurn, "" },
    };
    for (auto const& c : cases) {
        auto outcome = first_turn_pending_id(c.tool, Json::parse(c.payload));
        EXPECT_EQ(outcome.kind, c.kind) << c.tool << " " << c.payload;
        EXPECT_EQ(outcome.pending_id, c.id) << c.tool << " " << c.payload;
    }
}

class ToolCallTest : public LinkTest { };

TEST_F(ToolCallTest, RequestBodyAndSuccess)
{
    Json arguments = { { "group_id", "g1" }, { "limit", 3 } };
    auto payload = daemon_tool_call(m_record, "echo", arguments, kCallLimit);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ((*payload)["arguments"], arguments);
    EXPECT_THAT(last_request(), ::testing::EndsWith(
        R"({"jsonrpc":"2.0","id":"quillmere-desktop","method":"tools/call","params":{"name":"echo","arguments":{"group_id":"g1","limit":3}}})"));
    EXPECT_THAT(last_request(), ::testing::StartsWith("POST /api/v1/mcp/rpc HTTP/1.1\r\n"));
}

TEST_F(ToolCallTest, ScriptedFailuresAgainstTheDaemon)
{
    write_script({ { "rules",
                     {
                         Json { { "tool", "slow_down" }, { "payload", { { "status", "rate_limited" }, { "error", "rate_limited" }, { "wait_seconds", 30 } } } },
                         Json { { "tool", "fails" }, { "payload", { { "message", "policy says no" } } }, { "is_error", true } },
                         Json { { "tool", "bridge" }, { "rpc_error", { { "code", -32000 }, { "message", "bridge down" } } } },
                         Json { { "tool", "hangs" }, { "stall", true } },
                     } } });
    auto limited = daemon_read_tool_call(m_record, "slow_down", Json::object(), kCallLimit);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().provenance, From::PreGate);
    EXPECT_EQ(limited.error().wait_seconds, 30u);
    EXPECT_EQ(limited.error().code, "rate_limited");

    EXPECT_EQ(daemon_tool_call(m_record, "fails", Json::object(), kCallLimit).error(), "policy says no");
    EXPECT_EQ(daemon_tool_call(m_record, "bridge", Json::object(), kCallLimit).error(), "bridge down");
    EXPECT_EQ(daemon_tool_call(m_record, "no_such_tool", Json::object(), kCallLimit).error(), "unknown tool: no_such_tool");

    auto stalled = daemon_read_tool_call(m_record, "hangs", Json::object(), Duration(300));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().provenance, From::Transport);
    EXPECT_EQ(stalled.error().typed_message, "This information could not be read just now.");
    EXPECT_THAT(stalled.error().legacy_message, ::testing::StartsWith("read IPC response: "));
}

TEST_F(ToolCallTest, TwoTurnConfirmationWithResuppliedArguments)
{
    write_script({ { "rules", { Json { { "tool", "orvik_template_apply_confirm" }, { "two_turn", { { "resupply_args_on_confirm", { "path", "content" } } } } } } } });
    Json first_arguments = { { "template_id", "t1" }, { "path", "notes.md" }, { "content", "hello" } };
    auto first = daemon_tool_call(m_record, "orvik_template_apply_confirm", first_arguments, kCallLimit);
    ASSERT_TRUE(first) << first.error();
    auto turn = first_turn_pending_id("orvik_template_apply_confirm", *first);
    ASSERT_EQ(turn.kind, FirstTurnOutcome::Kind::Pending);

    // A second turn that changes a resupplied argument is refused by the daemon.
    auto tampered_arguments = confirm_arguments(turn.pending_id, "yes", *first, first_arguments).value();
    tampered_arguments["content"] = "changed";
    auto tampered = daemon_tool_call(m_record, "confirm", tampered_arguments, kCallLimit);
    EXPECT_EQ(tampered.error(), "The confirmation must carry content again, unchanged.");

    auto second_arguments = confirm_arguments(turn.pending_id, "yes", *first, first_arguments);
    ASSERT_TRUE(second_arguments);
    EXPECT_EQ(second_arguments->dump(),
              R"({"pending_confirmation_id":")" + turn.pending_id + R"(","user_response_text":"yes","path":"notes.md","content":"hello"})");
    auto second = daemon_tool_call(m_record, "confirm", *second_arguments, kCallLimit);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["status"], "applied");
    EXPECT_EQ(first_turn_pending_id("orvik_template_apply_confirm", *second).kind, FirstTurnOutcome::Kind::Settled);

    // The pending confirmation is spent.
    EXPECT_EQ(daemon_tool_call(m_record, "confirm", *second_arguments, kCallLimit).error(), "That confirmation is no longer pending.");
}

TEST_F(ToolCallTest, ArgumentThatCannotBeResuppliedStopsBeforeTheSecondTurn)
{
    write_script({ { "rules", { Json { { "tool", "orvik_template_apply_confirm" }, { "two_turn", { { "resupply_args_on_confirm", { "template_id" } } } } } } } });
    auto first = daemon_tool_call(m_record, "orvik_template_apply_confirm", Json { { "orvik", "a" } }, kCallLimit);
    ASSERT_TRUE(first) << first.error();
    auto turn = first_turn_pending_id("orvik_template_apply_confirm", *first);
    ASSERT_EQ(turn.kind, FirstTurnOutcome::Kind::Pending);
    auto calls_before = read_log("http").size();
    auto second = confirm_arguments(turn.pending_id, "yes", *first, Json { { "orvik", "a" } });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the confirmation asks again for template_id, which this action did not send");
    EXPECT_EQ(read_log("http").size(), calls_before);
}

}
}
