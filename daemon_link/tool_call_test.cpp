/*
 * Checks that a tool's answer becomes either its payload or one failure, first on hand-built
 * answers and then through calls to a scripted daemon. The reading tests have a reference: the
 * body parsed whole by read_daemon_answer and unwrapped by daemon_tool_payload, which the readers
 * that go by parts or by rows must match in payload and in failure. Helpers build the input from
 * the inside out: a payload text, the string literal of it, the envelope around that. The daemon
 * tests write their script before the calls that depend on it, and the confirmation tests carry
 * the first answer through first_turn_pending_id and confirm_arguments into the second turn.
 */
#include "daemon_link/tool_call.h"
#include "daemon_link/link_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace quillmere::daemon_link {
namespace {

using standin::testing::read_log;
using standin::testing::write_script;
using testing::LinkTest;
using Kind = DaemonToolPayloadFailureKind;
using From = DaemonToolPayloadProvenance;

// Ample for a call that is meant to be answered; the test of a stalled tool passes its own shorter
// limit, so it need not wait this long.
constexpr Duration kCallLimit { 5000 };

// The text goes in as a string and is not parsed, so a payload is JSON inside a JSON string and is
// decoded twice on the way out. It may therefore be broken JSON, or plain words, in an envelope
// that is well formed.
Json text_answer(std::string text, bool is_error = false)
{
    // Json::array states outright that content is a list of one item, rather than leaving the
    // nested braces to be taken for a list or an object.
    Json answer = { { "jsonrpc", "2.0" }, { "result", { { "content", Json::array({ { { "type", "text" }, { "text", text } } }) } } } };
    // The flag is left out altogether when false, so the ordinary answers also show that a missing
    // isError counts as success.
    if (is_error)
        answer["result"]["isError"] = true;
    return answer;
}

// One row for each way an answer can fail. The tool is named "t", which is why the expected
// technical texts of malformed answers begin with that letter.
TEST(ToolPayload, Unwrapping)
{
    // What goes in is an answer already parsed, so no row can end in a transport failure;
    // everything after it is the failure expected, field by field.
    struct Case {
        char const* name;
        Json answer;
        Kind kind;
        From provenance;
        // The technical text and the owner-facing one are expected apart because they often
        // differ: "disk full" from a handler stays in the first, while the second says only that
        // the request could not be completed. A hint replaces both.
        std::string legacy;
        std::string typed;
        // Taken from a string under "error" before one under "code": the data
        // {"error":"too_fast","code":"x"} gives "too_fast", while an error object holding only
        // "code":"busy" gives "busy".
        std::optional<std::string> code;
        // Present only for a whole number that is not negative. With 30 the rate gate is told as
        // PreGate with a wait of 30; with -1 or 2.5 the wait is dropped and the provenance becomes
        // Handler, though the data still shows the number as sent.
        std::optional<std::uint64_t> wait;
        // Which part of the answer is kept depends on where the failure was told: the bridge
        // error's own data, the error object when "error" is an object, otherwise the whole
        // payload. It is empty when the text was no JSON, as with "disk full".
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
    // The name is added to each message because the rows share the same checks, and a failed
    // comparison alone would not tell which answer it came from.
    for (auto const& c : cases) {
        auto payload = daemon_tool_payload(c.answer, "t");
        // Has to stop the test here: error() may not be read from an expected that holds a value.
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

    // Kept out of the table because the technical text ends in the JSON parser's own wording; only
    // the part before it is fixed.
    auto unparsable = daemon_tool_payload(text_answer("{oops"), "t");
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind, Kind::Malformed);
    EXPECT_THAT(unparsable.error().legacy_message, ::testing::StartsWith("parse t result: "));

    // The image is passed over and the first text item decides alone. Its "not json" fails the
    // answer although the "{}" after it would parse, so there is no search for a text that works.
    auto two_items = Json::parse(R"({"result":{"content":[{"type":"image"},{"type":"text","text":"not json"},{"type":"text","text":"{}"}]}})");
    EXPECT_FALSE(daemon_tool_payload(two_items, "t"));

    // Inside a payload a null "error" means no failure and the member stays in the payload. On the
    // envelope the same null is a rejection, as the first row of the table shows.
    EXPECT_EQ(daemon_tool_payload(text_answer(R"({"error":null,"ok":1})"), "t").value(), Json::parse(R"({"error":null,"ok":1})"));
}

// An answer's body read in parts (its envelope without the long text, the
// text once as the payload) answers exactly as the body read whole: the
// payload, or the same failure, whatever the envelope's layout.
TEST(ToolPayload, ABodyReadInPartsAnswersAsReadWhole)
{
    // Dumped twice: the inner dump writes the payload as text, the outer one turns that text into
    // a quoted string literal that can be joined straight into an envelope. The line break in the
    // row is thus escaped once for the payload and its backslash once more for the envelope.
    std::string const long_text = common::dump_json(Json(common::dump_json(Json { { "rows", Json::array({ "a\n\"b\"", 2, nullptr }) } })));
    // The layouts aim at what a reader in parts could miss: text before type, an image item that
    // also has a text, keys given twice, an escaped "text", and errors that come after the
    // payload's text. The deep values sit inside two objects, so 510 and 509 brackets make 512 and
    // 511 levels. The NUL bytes are joined as std::string(1, '\0') because a string built from a
    // plain literal would end at them.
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
        // The reference path: the envelope is parsed in full before anything is unwrapped from it.
        auto whole = read_daemon_answer(body);
        std::expected<Json, DaemonToolPayloadFailure> expected = whole ? daemon_tool_payload(*whole, "t")
                                                                       : std::unexpected(DaemonToolPayloadFailure::from(whole.error()));
        // A body that cannot be read as an answer at all never reaches the unwrapping, so the
        // failure expected of it is the exchange's and carries the provenance Transport.
        if (!whole)
            expected.error().provenance = From::Transport;
        auto parts = daemon_tool_payload_of_body(body, "t");
        // Once both sides agree on success or failure, the test of expected alone decides below
        // whether value or error may be read from either.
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
        // The writer can refuse a payload too, and its failure must come through the list readers
        // just as their own failures do.
        if (auto failure = template_failure(payload))
            return std::unexpected(DaemonToolPayloadFailure::from(*failure));
        // The remaining payload is put in the answer as it was handed over, so a list's key
        // wrongly left in it, or another member lost, shows up in the comparison.
        Json answer { { "rest", payload }, { "rows", Json::array() } };
        // A row is handed over for this one call and may be moved from, which spares a copy of
        // each.
        rows.each([&](Json& row) { answer["rows"].push_back(std::move(row)); });
        return answer;
    };
    // Writes the envelope with the same dump for each case, so here a case differs from the next
    // in its payload alone; the last two bodies in the table are written out by hand instead.
    auto body = [](std::string const& payload) {
        return common::dump_json(text_answer(payload));
    };
    // by_rows is false when no parts can be made of the body and also when its list fails before
    // its end. A payload with no list, or with an object or a string under "rows", still counts as
    // true: it has an empty list and the member stays in the payload. For nesting, the payload's
    // object and its list add two levels, so 509 brackets make 511 and are read by rows, while 511
    // make 513 and are not.
    struct {
        std::string body;
        bool by_rows; // read on demand, not whole
    } const cases[] = {
        { body(R"({"rows":[{"id":"a","n":1,"ok":false},{"id":"b","n":2.5,"ok":true}],"next_cursor":"c2"})"), true },
        { body(R"( {"before":{"k":[1,2]},"rows":[],"after":null} )"), true },
        { body(R"({"rows":[{"body":"a \"quote\", a \\ and \n, caf\u00e9 \ud83d\ude00"}]})"), true },
        { body("{\"rows\":[{\"body\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}"), true },
        { body(R"({"rows":[{"id":"a"},{},{"id":null},{"id":7},"odd",[1],null]})"), true },
        { body(R"({"rows":[{"n":-1,"m":1e2,"z":-0,"f":0.1,"u":18446744073709551615}]})"), true },
        // An integer past 64 bits is left to the whole reader.
        { body(R"({"rows":[{"n":-1,"m":1e2,"big":18446744073709551616,"f":0.1}]})"), false },
        { body(R"({"status":"error","user_message":"No such contact.","rows":[{"id":"a"}]})"), true },
        { body(R"({"other":1})"), true },
        { body(R"({"rows":{"id":"a"}})"), true },
        { body(R"({"rows":"none"})"), true },
        { body(R"({"error":null,"rows":[{"id":"a"}]})"), true },
        // Keys given twice in a row, and keys with escapes, read as read whole.
        { body(R"({"rows":[{"id":"a"},{"id":"b","id":"c"}]})"), true },
        { body(R"({"rows":[{"id":"a"},{"\u0069d":"b"}]})"), true },
        { body(R"({"r\u006fws":[{"id":"a"}]})"), true },
        // A list named twice, or failing: read whole.
        { body(R"({"rows":[{"id":"a"}],"rows":[{"id":"later"}]})"), false },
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
        // Asked for directly, since the functions that return a finished answer do not tell which
        // way they took to it.
        auto parts = daemon_tool_list_parts(c.body, "t", "rows");
        // parts comes first in the condition because a body that could not be taken apart has no
        // rows to ask. read_through then tells whether the list reads to its end, which a broken
        // last row, as in [{"id":"a"},{"id":"b"},], prevents.
        bool read_by_rows = parts && parts->rows().read_through();
        // Guards the quick path itself. Both paths give equal answers, so if the reader fell back
        // to the whole read each time, every comparison below would still hold and only this one
        // would fail.
        EXPECT_EQ(read_by_rows, c.by_rows) << c.body.substr(0, 200);
        auto by_rows = daemon_tool_list_of_body(c.body, "t", "rows", write);
        // Read where it stands, from a body of the caller's, the same; the
        // body is left as it was.
        std::string owned = c.body;
        // This one takes the string by non-const reference and lengthens it for the time of the
        // read, so it gets a copy and not the table's constant body.
        auto in_place = daemon_tool_list_of_owned_body(owned, "t", "rows", write);
        // Holds for failing bodies too: the padding must be taken off on each way out of the read.
        EXPECT_EQ(owned, c.body);
        ASSERT_EQ(in_place.has_value(), by_rows.has_value()) << c.body.substr(0, 200);
        // Compared as written text and not as values, so the order of members and the way a number
        // is written have to agree as well.
        if (in_place)
            EXPECT_EQ(common::dump_json(*in_place), common::dump_json(*by_rows)) << c.body.substr(0, 200);
        else
            EXPECT_EQ(in_place.error().to_json(), by_rows.error().to_json()) << c.body.substr(0, 200);
        // The reference for the list is the payload read whole and only then split into its rows
        // and the rest.
        auto whole = daemon_tool_payload_of_body(c.body, "t");
        // A placeholder only; both branches below replace it.
        std::expected<Json, DaemonToolPayloadFailure> expected = std::unexpected(DaemonToolPayloadFailure {});
        if (whole) {
            // The list is moved out of the payload before write sees it, so the payload handed on
            // has no "rows", as in the streamed read. When the member is no array it stays where
            // it was, and the rows are made from null.
            common::JsonRows rows(take_tool_list(*whole, "rows"));
            expected = write(*whole, rows);
        } else {
            // Where the payload itself fails, write is not called, and the list reader has to give
            // the very same failure.
            expected = std::unexpected(whole.error());
        }
        ASSERT_EQ(by_rows.has_value(), expected.has_value()) << c.body.substr(0, 200);
        if (expected)
            EXPECT_EQ(common::dump_json(*by_rows), common::dump_json(*expected)) << c.body.substr(0, 200);
        else
            EXPECT_EQ(by_rows.error().to_json(), expected.error().to_json()) << c.body.substr(0, 200);
    }
}

namespace {

// The command's answer of the tests below: the rest of the payload, then
// each row, as the history commands write theirs.
std::expected<Json, DaemonToolPayloadFailure> rows_answer(Json const& payload, common::JsonRows& rows)
{
    // Returns before any row is asked for. The list reader still has to look at the rows behind a
    // status of "error", because a list that does not read to its end is answered from the whole
    // read, whatever the writer has already said.
    if (auto failure = template_failure(payload))
        return std::unexpected(DaemonToolPayloadFailure::from(*failure));
    Json answer { { "rest", payload }, { "rows", Json::array() } };
    rows.each([&](Json& row) { answer["rows"].push_back(std::move(row)); });
    return answer;
}

// The answer of the body read whole, by the one reader, and nothing else.
std::expected<Json, DaemonToolPayloadFailure> read_whole(std::string_view body, bool with_rows)
{
    // Uses none of the functions that read by parts or by rows, so a mistake in those cannot show
    // up on both sides of a comparison and go unnoticed.
    auto answer = read_daemon_answer(body);
    if (!answer) {
        auto out = DaemonToolPayloadFailure::from(answer.error());
        out.provenance = From::Transport;
        return std::unexpected(out);
    }
    auto payload = daemon_tool_payload(*answer, "t");
    // A failure is returned whichever form was asked for. Without rows the payload goes back with
    // its list still in it, to be compared with daemon_tool_payload_of_body.
    if (!payload || !with_rows)
        return payload;
    // Taking the list out changes the payload, so it has to come before the payload is handed to
    // the writer.
    common::JsonRows rows(take_tool_list(*payload, "rows"));
    return rows_answer(*payload, rows);
}

// A JSON string literal of `bytes` as a daemon might write it: quotes,
// backslashes and control bytes escaped, every other byte as it stands
// (invalid UTF-8 included).
std::string literal_of(std::string_view bytes)
{
    // The quotes belong to the result, so callers join it into an envelope without adding their
    // own.
    std::string out = "\"";
    // Unsigned, because where plain char is signed a byte such as 0xC3 would be -61, fall below
    // 0x20 and be escaped as if it were a control byte.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            // Bytes from 0x80 up go through untouched, so a lone 0xFF reaches the readers as bad
            // UTF-8 instead of being mended by the helper.
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string body_of(std::string_view payload_text)
{
    return R"({"jsonrpc":"2.0","id":"q","result":{"content":[{"type":"text","text":)" + literal_of(payload_text) + "}]}}";
}

// Writes members for the front of an object: keys(2, "k", "1") gives "k0":1,"k1":1, with the comma
// at the end, so a further member must follow it. The value is raw JSON, which means a text has to
// bring its own quotes.
std::string keys(int count, std::string const& prefix, std::string const& value)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "\"" + prefix + std::to_string(i) + "\":" + value + ",";
    return out;
}

// Compares both readers with their reference, first the list written by rows, then the plain
// payload. An ASSERT in here leaves only this function, so the caller's loop goes on to the next
// body.
void expect_same_answer(std::string const& body)
{
    // Cuts the body for the message, since some run to a megabyte. As a lambda it is called only
    // when a check fails and its message is put together.
    auto shown = [&] { return body.size() > 300 ? body.substr(0, 300) + "…" : body; };
    auto whole_list = read_whole(body, true);
    auto by_rows = daemon_tool_list_of_body(body, "t", "rows", rows_answer);
    ASSERT_EQ(by_rows.has_value(), whole_list.has_value()) << shown();
    if (whole_list)
        EXPECT_EQ(common::dump_json(*by_rows), common::dump_json(*whole_list)) << shown();
    else
        EXPECT_EQ(by_rows.error().to_json(), whole_list.error().to_json()) << shown();
    // The same bytes again without the writer: this payload keeps its list, so the reader in parts
    // is held to the rows as well as to the other members.
    auto whole_payload = read_whole(body, false);
    auto by_parts = daemon_tool_payload_of_body(body, "t");
    ASSERT_EQ(by_parts.has_value(), whole_payload.has_value()) << shown();
    if (whole_payload)
        EXPECT_EQ(common::dump_json(*by_parts), common::dump_json(*whole_payload)) << shown();
    else
        EXPECT_EQ(by_parts.error().to_json(), whole_payload.error().to_json()) << shown();
}

}

// Hostile answers through the streaming reader and through the whole one:
// the same answer or the same failure, byte for byte, whatever the bytes.
TEST(ToolPayload, HostileAnswersReadByTheirCutsAsReadWhole)
{
    using namespace std::literals;
    // The three bytes of U+FEFF in UTF-8, the byte order mark. Some parsers skip it at the very
    // start of a text, so it is tried there and in front of inner values too.
    std::string const mark = "\xEF\xBB\xBF";
    std::string const row = R"({"id":"a","n":1,"body":"x"})";
    // Two rows with a member on either side, so that cutting it short at each byte stops a reader
    // before, inside, between and after the rows.
    std::string const plain = R"({"status":"ok","rows":[)" + row + "," + row + R"(],"next":null})";
    // The brackets count up to the same depths in each shape: {"rows":[ adds two levels, so 509
    // and 510 give 511 and 512, and a row's own object adds a third, so 508 and 509 give the same
    // two. The 100000 open brackets must end in a failure and not exhaust the stack. The 2^19
    // backslashes are 2^18 escaped ones, a text that is nothing but escapes. Literals with a NUL
    // inside use sv or have it added, since the conversion from a plain literal stops there.
    std::vector<std::string> payloads = {
        plain,
        // Marks, wherever a value may begin.
        mark + plain,
        R"({"rows":)" + mark + "[" + row + "]}",
        R"({"rows":[)" + mark + row + "]}",
        R"({"rows":[)" + row + "," + mark + row + "]}",
        R"({"rows":[{"id":)" + mark + R"("a"}]})",
        R"({"next":)" + mark + R"(null,"rows":[]})",
        R"({"rows":[]})" + mark,
        // Escapes, in keys and texts.
        R"({"rows":[{"\u0069d":"a"}]})",
        R"({"r\u006fws":[{"id":"a"}]})",
        R"({"rows":[{"id":"\u0000\u001f\/\b\f\n\r\t\"\\"}]})",
        R"({"rows":[{"id":"\ud83d\ude00 \u00e9 \uDBFF\uDFFF"}]})",
        R"({"rows":[{"id":"\ud83d"}]})",
        R"({"rows":[{"id":"\ude00"}]})",
        R"({"rows":[{"id":"\ud83d\u0041"}]})",
        R"({"rows":[{"id":"\x"}]})",
        R"({"rows":[{"id":"\u12"}]})",
        R"({"rows":[{"id":"\u12g4"}]})",
        "{\"rows\":[{\"id\":\"a\tb\"}]}",
        "{\"rows\":[{\"id\":\"a\x7f\"}]}",
        // Duplicate keys at each level, and across the change from a few keys to many.
        R"({"rows":[{"id":"a","id":"b"}]})",
        R"({"rows":[{"id":"a"}],"rows":[{"id":"b"}]})",
        R"({"rows":[{"id":"a"}],"rows":"none"})",
        R"({"rows":"none","rows":[{"id":"a"}]})",
        "{\"rows\":[{" + keys(40, "k", "1") + R"("k3":2}]})",
        "{" + keys(40, "k", "1") + R"("k0":2,"rows":[]})",
        // Numbers out of range, and not numbers at all.
        R"({"rows":[{"n":1e400}]})",
        R"({"rows":[{"n":-1e400}]})",
        R"({"rows":[{"n":1.7976931348623157e308,"m":5e-324,"z":-0,"f":-0.0}]})",
        R"({"rows":[{"n":18446744073709551615,"m":18446744073709551616,"k":-9223372036854775808,"j":-9223372036854775809}]})",
        R"({"rows":[{"n":9999999999999999999,"m":0000}]})",
        R"({"rows":[{"n":01}]})",
        R"({"rows":[{"n":1.}]})",
        R"({"rows":[{"n":.5}]})",
        R"({"rows":[{"n":1e}]})",
        R"({"rows":[{"n":+1}]})",
        R"({"rows":[{"n":NaN}]})",
        R"({"rows":[{"n":tru}]})",
        R"({"rows":[{"n":nul}]})",
        R"({"rows":[{"n":1"x"}]})",
        "{\"rows\":[{\"n\":" + std::string(400, '9') + "}]}",
        // Deep nesting, at the limit and past it.
        R"({"rows":[)" + std::string(509, '[') + std::string(509, ']') + "]}",
        R"({"rows":[)" + std::string(510, '[') + std::string(510, ']') + "]}",
        R"({"rows":[{"a":)" + std::string(508, '[') + std::string(508, ']') + "}]}",
        R"({"rows":[{"a":)" + std::string(509, '[') + std::string(509, ']') + "}]}",
        R"({"rows":[)" + std::string(100000, '[') + "]}",
        // Many keys, in a row and in the payload.
        "{\"rows\":[{" + keys(200, "k", "\"v\"") + R"("id":"a"}]})",
        "{" + keys(200, "k", "[1]") + R"("rows":[{"id":"a"}]})",
        // Huge texts.
        R"({"rows":[{"body":")" + std::string(1 << 20, 'x') + R"("}]})",
        R"({"rows":[{"body":")" + std::string(1 << 18, '\\') + std::string(1 << 18, '\\') + R"("}]})",
        R"({"rows":[{"body":")" + std::string(1 << 20, 'x') + R"(}]})",
        // UTF-8: valid, overlong, a surrogate, past the last code point, cut short.
        "{\"rows\":[{\"id\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"}]}",
        "{\"rows\":[{\"id\":\"\xC0\xAF\"}]}",
        "{\"rows\":[{\"id\":\"\xED\xA0\x80\"}]}",
        "{\"rows\":[{\"id\":\"\xF4\x90\x80\x80\"}]}",
        "{\"rows\":[{\"id\":\"\xE2\x82\"}]}",
        "{\"rows\":[{\"id\":\"\x80\"}]}",
        "{\"rows\":[{\"caf\xC3\xA9\":\"a\"}]}",
        "{\"rows\":[{\"\xFF\":\"a\"}]}",
        // Rows that are not objects; a list missing, null or no array.
        R"({"rows":[1,"a",null,true,[],[{"id":"a"}],{}]})",
        R"({"next":1})",
        R"({"rows":null})",
        R"({"rows":{"id":"a"}})",
        R"({"rows":5})",
        R"({})",
        R"([])",
        R"(null)",
        R"("rows")",
        "",
        // Spaces a JSON text has no place for, NUL bytes, and what follows the value.
        "{\"rows\":[\f{\"id\":\"a\"}]}",
        "{\"rows\":[\v{\"id\":\"a\"}]}",
        std::string("{\"rows\":[{\"id\":\"a\"}]}") + '\0',
        std::string("{\"rows\":[{\"id\":\"a\0b\"}]}"sv),
        std::string("{\"rows\":[{\"id\":1\0}]}"sv),
        R"({"rows":[{"id":"a"}]} {})",
        R"({"rows":[{"id":"a"}],})",
        R"({"rows":[{"id":"a"},]})",
        R"({"rows":[{"id":"a"}}})",
        R"({"rows":[{"id":"a"] })",
        // Failures told by the payload.
        R"({"error":"nope","hint":"Try later.","rows":[{"id":"a"}]})",
        R"({"error":null,"rows":[{"id":"a"}]})",
        R"({"status":"error","user_message":"No.","rows":[{"id":"\ud83d"}]})",
    };
    // The payload cut short at every byte.
    for (std::size_t cut = 0; cut < plain.size(); ++cut)
        payloads.push_back(plain.substr(0, cut));
    // Each payload goes into an intact envelope first; the bodies that damage the envelope itself
    // are added after them.
    std::vector<std::string> bodies;
    for (auto const& payload : payloads)
        bodies.push_back(body_of(payload));
    // The envelope itself: marks, escapes, keys given twice, many keys, deep
    // values, no text, a cut at every byte.
    std::string const text = literal_of(plain);
    // Already among the bodies through the first payload, so the variants and the cuts below have
    // their undamaged form tested beside them.
    std::string const whole_body = body_of(plain);
    // Several of these put the deciding part after the payload's text: a second "result", a second
    // "text", the number 1e400, isError. A reader that answered as soon as it had the text would
    // differ from the whole read on them. The value under "deep" sits in one object, so 510 and
    // 511 brackets make 511 and 512 levels.
    bodies.insert(bodies.end(), {
        mark + whole_body,
        R"({"jsonrpc":)" + mark + R"("2.0","result":{"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"result":)" + mark + R"({"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"result":{"content":)" + mark + R"([{"type":"text","text":)" + text + "}]}}",
        R"({"result":{"content":[)" + mark + R"({"type":"text","text":)" + text + "}]}}",
        R"({"result":{"content":[{"type":"text","text":)" + mark + text + "}]}}",
        R"({"result":{"content":[{"type":)" + mark + R"("text","text":)" + text + "}]}}",
        R"({"result":{"content":[{"type":"text","text":"\ufeff{\"rows\":[]}"}]}})",
        R"({"res\u0075lt":{"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"result":{"content":[{"type":"text","text":)" + text + R"(}]},"result":{"content":[]}})",
        R"({"result":{"content":[{"type":"text","text":"{}"}]},"jsonrpc":"2.0","jsonrpc":1})",
        R"({"result":{"content":[{"type":"text","text":)" + text + R"(,"text":"{}"}]}})",
        "{" + keys(300, "k", "0") + R"("result":{)" + keys(300, "r", "{}") + R"("content":[{)" + keys(300, "c", "null")
            + R"("type":"text","text":)" + text + "}]}}",
        "{" + keys(300, "k", "0") + R"("k7":1,"result":{"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"deep":)" + std::string(510, '[') + std::string(510, ']') + R"(,"result":{"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"deep":)" + std::string(511, '[') + std::string(511, ']') + R"(,"result":{"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"result":{"content":[{"type":"text","text":)" + text + R"(,"n":1e400}]}})",
        R"({"result":{"content":[{"type":"text","text":)" + text + R"(}],"isError":true}})",
        R"({"error":{"message":"gate"},"result":{"content":[{"type":"text","text":)" + text + "}]}}",
    });
    // Starts with an empty body and ends one byte short of the full one. Cuts inside the payload's
    // text leave a string without its closing quote, the others an envelope that is not closed.
    for (std::size_t cut = 0; cut < whole_body.size(); ++cut)
        bodies.push_back(whole_body.substr(0, cut));
    // Runs last, over one list, so that each body goes through both comparisons whether its
    // trouble lies in the envelope or the payload.
    for (auto const& body : bodies)
        expect_same_answer(body);
}

// An answer of many keys is read in time that grows with its size: beside
// the whole reader on the same bytes, the streaming reader stays within a
// small factor however many keys the envelope, its result, its text item
// or the payload holds.
TEST(ToolPayload, ManyKeysAreReadInLinearTime)
{
    // Large enough to tell linear from quadratic: looking each new key up among all earlier ones
    // would take about 30000 * 30000 / 2, or 450 million, comparisons.
    constexpr int kKeys = 30000;
    // Holds a single short row, so that in the bodies built around it nearly all the time goes
    // into the keys.
    std::string const text = literal_of(R"({"rows":[{"id":"a"}]})");
    // The same number of distinct keys at five places in turn: the envelope, its result, the text
    // item, the payload and one row. Each is an object that could be searched in its own way, and
    // one slow place would be hidden if they were timed together.
    std::string const bodies[] = {
        "{" + keys(kKeys, "k", "0") + R"("result":{"content":[{"type":"text","text":)" + text + "}]}}",
        R"({"result":{)" + keys(kKeys, "k", "\"v\"") + R"("content":[{"type":"text","text":)" + text + "}]}}",
        R"({"result":{"content":[{)" + keys(kKeys, "k", "[]") + R"("type":"text","text":)" + text + "}]}}",
        body_of("{" + keys(kKeys, "k", "1") + R"("rows":[{"id":"a"}]})"),
        body_of(R"({"rows":[{)" + keys(kKeys, "k", "1") + R"("id":"a"}]})"),
    };
    // The fastest of a few tries each: a busy machine only ever slows one.
    auto fastest = [](auto read) {
        // Starts at the largest value there is, so that the first try replaces it whatever it
        // took.
        auto best = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            // steady_clock does not jump when the system's time is set, which could otherwise give
            // a try a false or even negative length.
            auto start = std::chrono::steady_clock::now();
            read();
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        // Turned into fractional seconds so that the two times can be multiplied and compared as
        // plain numbers.
        return std::chrono::duration<double>(best).count();
    };
    for (auto const& body : bodies) {
        // The answer is checked before anything is timed, because a read that gave up early would
        // look quick.
        auto by_rows = daemon_tool_list_of_body(body, "t", "rows", rows_answer);
        ASSERT_TRUE(by_rows) << body.substr(0, 100);
        // Stops the test on any other count, as the next check reads the first row by its index.
        ASSERT_EQ((*by_rows)["rows"].size(), 1u) << body.substr(0, 100);
        EXPECT_EQ((*by_rows)["rows"][0]["id"], "a") << body.substr(0, 100);
        auto streamed = fastest([&] { (void)daemon_tool_list_of_body(body, "t", "rows", rows_answer); });
        // Timed with the rows written as well, so both sides do the same work from body to answer.
        auto whole = fastest([&] { (void)read_whole(body, true); });
        // A ratio and not a fixed time, so the check holds on slow and fast machines alike: if the
        // whole read takes 10 ms, the streamed one has to stay under 40.
        EXPECT_LT(streamed, 4 * whole) << body.substr(0, 100);
    }
}

TEST(ToolPayload, TypedUnwrapping)
{
    // The payload brings a runtime_acquisition of its own, so that the one set on the envelope
    // next has something to replace.
    auto answer = text_answer(R"({"members":[],"runtime_acquisition":"old"})");
    // Set beside "result" and not within it: this member belongs to the answer as a whole.
    answer["runtime_acquisition"] = { { "spawned", true } };
    auto payload = typed_daemon_tool_payload(answer, "group_members");
    ASSERT_TRUE(payload);
    // The envelope's value wins over "old" and takes its place, leaving the order of the members
    // as it was; comparing the dumped text checks both.
    EXPECT_EQ(payload->dump(), R"({"members":[],"runtime_acquisition":{"spawned":true}})");

    // An answer with no content is told as a crash of the service, with a fixed sentence in place
    // of the technical "t returned no content".
    auto malformed = typed_daemon_tool_payload(Json::parse(R"({"result":{}})"), "t");
    EXPECT_EQ(malformed.error().category, RuntimeFailureCategory::RuntimeCrash);
    EXPECT_EQ(malformed.error().message, "The local service stopped while handling this request.");

    // A refusal keeps the words meant for the owner: the hint becomes the message, ahead of the
    // bare "x", and the next action is supplied by the link.
    auto rejected = typed_daemon_tool_payload(text_answer(R"({"error":"x","hint":"Ask again tomorrow."})"), "t");
    EXPECT_EQ(rejected.error().category, RuntimeFailureCategory::ServerRejected);
    EXPECT_EQ(rejected.error().message, "Ask again tomorrow.");
    EXPECT_EQ(rejected.error().next_action, "Wait a few seconds, then try again.");
}

TEST(ToolPayload, TemplateAnswersAndFirstTurns)
{
    // A user_message of nothing but spaces counts as none and gives way to the general sentence.
    // The next check shows that a real one is trimmed: " No room. " becomes "No room."
    EXPECT_EQ(classify_template_response(Json::parse(R"({"status":"error","user_message":"   "})")).error(),
              "That change couldn't be saved — please try again.");
    EXPECT_EQ(classify_template_response(Json::parse(R"({"status":"error","user_message":" No room. "})")).error(), "No room.");
    // The status is compared exactly, so "Error" with a capital is no failure and the payload is
    // returned.
    EXPECT_TRUE(classify_template_response(Json::parse(R"({"status":"Error"})")));

    using K = FirstTurnOutcome::Kind;
    // The cases show that what counts depends on the tool: the skill tools are judged by "state"
    // and the template tools by "status", and "applied" settles a template apply but is unexpected
    // from a skill import. State and id are trimmed, so " pc-1 " gives "pc-1", while an id of
    // spaces or the number 7 is told as missing. group_leave is not a two-turn tool, and a payload
    // that looks pending does not make it one.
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
        // Checked for every kind: unless the outcome is Pending the id has to stay empty, so that
        // no caller can confirm with a leftover one.
        EXPECT_EQ(outcome.pending_id, c.id) << c.tool << " " << c.payload;
    }
}

// Adds nothing to the fixture but a suite name of its own; m_record, which tells the calls which
// daemon to talk to, is inherited.
class ToolCallTest : public LinkTest { };

TEST_F(ToolCallTest, RequestBodyAndSuccess)
{
    Json arguments = { { "group_id", "g1" }, { "limit", 3 } };
    // No script is written for this tool; its answer repeats the arguments it was given, which
    // shows that they arrived unchanged.
    auto payload = daemon_tool_call(m_record, "echo", arguments, kCallLimit);
    ASSERT_TRUE(payload) << payload.error();
    EXPECT_EQ((*payload)["arguments"], arguments);
    // The body is the last part of the request, so matching the end compares it byte for byte,
    // fixed id and member order included, and leaves the headers between it and the request line
    // open.
    EXPECT_THAT(last_request(), ::testing::EndsWith(
        R"({"jsonrpc":"2.0","id":"quillmere-desktop","method":"tools/call","params":{"name":"echo","arguments":{"group_id":"g1","limit":3}}})"));
    EXPECT_THAT(last_request(), ::testing::StartsWith("POST /api/v1/mcp/rpc HTTP/1.1\r\n"));
}

TEST_F(ToolCallTest, ScriptedFailuresAgainstTheDaemon)
{
    // One rule for each source of failure: the payload itself, the handler's error flag, the
    // bridge's error, and no answer at all. The rules are matched by tool name, so each call below
    // picks its failure by the tool it names.
    write_script({ { "rules",
                     {
                         Json { { "tool", "slow_down" }, { "payload", { { "status", "rate_limited" }, { "error", "rate_limited" }, { "wait_seconds", 30 } } } },
                         Json { { "tool", "fails" }, { "payload", { { "message", "policy says no" } } }, { "is_error", true } },
                         Json { { "tool", "bridge" }, { "rpc_error", { { "code", -32000 }, { "message", "bridge down" } } } },
                         Json { { "tool", "hangs" }, { "stall", true } },
                     } } });
    // Uses the call that returns the full failure, as daemon_tool_call would reduce the
    // provenance, wait and code checked here to one text.
    auto limited = daemon_read_tool_call(m_record, "slow_down", Json::object(), kCallLimit);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().provenance, From::PreGate);
    EXPECT_EQ(limited.error().wait_seconds, 30u);
    EXPECT_EQ(limited.error().code, "rate_limited");

    EXPECT_EQ(daemon_tool_call(m_record, "fails", Json::object(), kCallLimit).error(), "policy says no");
    EXPECT_EQ(daemon_tool_call(m_record, "bridge", Json::object(), kCallLimit).error(), "bridge down");
    // No rule names this tool, and the text comes from the daemon; the link does not check names
    // before it sends.
    EXPECT_EQ(daemon_tool_call(m_record, "no_such_tool", Json::object(), kCallLimit).error(), "unknown tool: no_such_tool");

    // The daemon never answers this tool, so only the limit ends the call, and a short one keeps
    // the test short.
    auto stalled = daemon_read_tool_call(m_record, "hangs", Json::object(), Duration(300));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().provenance, From::Transport);
    EXPECT_EQ(stalled.error().typed_message, "This information could not be read just now.");
    // Only the beginning is compared, because what follows depends on how the read was ended.
    EXPECT_THAT(stalled.error().legacy_message, ::testing::StartsWith("read IPC response: "));
}

TEST_F(ToolCallTest, TwoTurnConfirmationWithResuppliedArguments)
{
    // The first answer will ask for path and content to be sent again with the confirmation.
    // template_id is left out of that list on purpose, to show that it is not resent.
    write_script({ { "rules", { Json { { "tool", "orvik_template_apply_confirm" }, { "two_turn", { { "resupply_args_on_confirm", { "path", "content" } } } } } } } });
    Json first_arguments = { { "template_id", "t1" }, { "path", "notes.md" }, { "content", "hello" } };
    auto first = daemon_tool_call(m_record, "orvik_template_apply_confirm", first_arguments, kCallLimit);
    ASSERT_TRUE(first) << first.error();
    auto turn = first_turn_pending_id("orvik_template_apply_confirm", *first);
    // The id is filled in only for Pending, so going on with any other kind would confirm nothing.
    ASSERT_EQ(turn.kind, FirstTurnOutcome::Kind::Pending);

    // A second turn that changes a resupplied argument is refused by the daemon.
    auto tampered_arguments = confirm_arguments(turn.pending_id, "yes", *first, first_arguments).value();
    // confirm_arguments copies the values of the first call, so the change has to be made
    // afterwards, on its result.
    tampered_arguments["content"] = "changed";
    auto tampered = daemon_tool_call(m_record, "confirm", tampered_arguments, kCallLimit);
    // The refusal does not use up the pending confirmation: the unchanged second turn below
    // succeeds with the same id, which is why the altered one is tried first.
    EXPECT_EQ(tampered.error(), "The confirmation must carry content again, unchanged.");

    auto second_arguments = confirm_arguments(turn.pending_id, "yes", *first, first_arguments);
    ASSERT_TRUE(second_arguments);
    // Pins the order as well: the id, the owner's words, then the asked-for arguments in the order
    // the first answer lists them, with no template_id among them.
    EXPECT_EQ(second_arguments->dump(),
              R"({"pending_confirmation_id":")" + turn.pending_id + R"(","user_response_text":"yes","path":"notes.md","content":"hello"})");
    auto second = daemon_tool_call(m_record, "confirm", *second_arguments, kCallLimit);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["status"], "applied");
    // The same function judges the second answer, so a caller can tell from one place that nothing
    // is left to confirm.
    EXPECT_EQ(first_turn_pending_id("orvik_template_apply_confirm", *second).kind, FirstTurnOutcome::Kind::Settled);

    // The pending confirmation is spent.
    EXPECT_EQ(daemon_tool_call(m_record, "confirm", *second_arguments, kCallLimit).error(), "That confirmation is no longer pending.");
}

TEST_F(ToolCallTest, ArgumentThatCannotBeResuppliedStopsBeforeTheSecondTurn)
{
    write_script({ { "rules", { Json { { "tool", "orvik_template_apply_confirm" }, { "two_turn", { { "resupply_args_on_confirm", { "template_id" } } } } } } } });
    // Sends only "orvik", so the template_id that the first answer asks for again has no earlier
    // value to be taken from.
    auto first = daemon_tool_call(m_record, "orvik_template_apply_confirm", Json { { "orvik", "a" } }, kCallLimit);
    ASSERT_TRUE(first) << first.error();
    auto turn = first_turn_pending_id("orvik_template_apply_confirm", *first);
    ASSERT_EQ(turn.kind, FirstTurnOutcome::Kind::Pending);
    // Counted after the first call, which is in the log as well, so that any further request would
    // raise the number.
    auto calls_before = read_log("http").size();
    auto second = confirm_arguments(turn.pending_id, "yes", *first, Json { { "orvik", "a" } });
    ASSERT_FALSE(second);
    // The message names the missing argument, where sending the confirmation without it would
    // leave the daemon to refuse it.
    EXPECT_EQ(second.error(), "the confirmation asks again for template_id, which this action did not send");
    // An unchanged count shows that the failure was found from the two sets of arguments alone,
    // before anything was sent.
    EXPECT_EQ(read_log("http").size(), calls_before);
}

}
}
