/*
 * Checks the rows the page draws by comparing whole serialized text, so key order, added keys and
 * dropped keys all count. Each test parses raw JSON with `parse`, passes it through one builder
 * and compares the `dump` with a literal. Message rows and read-exact blocks have a second route
 * that writes straight into page text, and for those the tests also require both routes to give
 * identical bytes. Most tests walk a table in which a case changes one thing, and they print the
 * input or key on failure to show which case broke. The tests share no state beyond one constant
 * token.
 */
#include "features/conversations/history_rows.h"
#include "features/conversations/read_exact_block.h"
#include "common/json_text.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::conversations {
namespace {

using quillmere::testing::parse;

// Exactly 32 lower-case hex characters, the form `is_hex32` accepts. Cases that need a bad token
// alter this one or spell out their own, so changing its length or case would break the valid
// cases everywhere.
constexpr char kVersion[] = "0123456789abcdef0123456789abcdef";

TEST(ReadExactBlock, OnlyLowerCaseHexOfLength32IsAToken)
{
    // Each rejected text breaks a single rule: length 31 or 33, upper-case letters, a `g` outside
    // the hex range, or no text at all. The last one swaps the character at index 5 for a space,
    // so its length stays 32 and only the character check can refuse it.
    struct {
        std::string text;
        bool token;
    } const cases[] = {
        { kVersion, true },
        { std::string(32, 'f'), true },
        { std::string(31, 'a'), false },
        { std::string(33, 'a'), false },
        { "0123456789ABCDEF0123456789abcdef", false },
        { "0123456789abcdeg0123456789abcdef", false },
        { "", false },
        { std::string(kVersion).replace(5, 1, " "), false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_hex32(c.text), c.token) << c.text;
    }
}

TEST(ReadExactBlock, ValidBlockIsCopiedAndAnyOtherLeavesTheRowAlone)
{
    std::string const good = std::string(R"({"v":1,"activity_version":")") + kVersion + R"(","seen":false})";
    // A block counts only with exactly the three keys, in any order: `v` as the integer 1, a hex
    // token and a boolean `seen`. So `1.0`, `"1"` and `2` all fail for `v`, a fourth key fails,
    // and so does a missing or renamed one.
    struct {
        std::string block;
        bool copied;
    } const cases[] = {
        { good, true },
        { std::string(R"({"seen":true,"activity_version":")") + kVersion + R"(","v":1})", true },
        { std::string(R"({"v":2,"activity_version":")") + kVersion + R"(","seen":false})", false },
        { std::string(R"({"v":1.0,"activity_version":")") + kVersion + R"(","seen":false})", false },
        { std::string(R"({"v":"1","activity_version":")") + kVersion + R"(","seen":false})", false },
        { std::string(R"({"v":1,"activity_version":")") + kVersion + R"(","seen":false,"x":0})", false },
        { std::string(R"({"v":1,"activity_version":")") + kVersion + R"(","seen":"false"})", false },
        { std::string(R"({"v":1,"activity_version":")") + kVersion + R"("})", false },
        { std::string(R"({"v":1,"activity":")") + kVersion + R"(","seen":false})", false },
        { R"({"v":1,"activity_version":"0123456789abcdef0123456789abcde","seen":true})", false },
        { R"({"v":1,"activity_version":"0123456789abcdef0123456789abcdeF","seen":true})", false },
        { "null", false },
        { "[1]", false },
    };
    for (auto const& c : cases) {
        // The block is spliced in as raw JSON text, so the cases `null` and `[1]` arrive as a real
        // null and a real array, not as strings.
        auto source = parse(R"({"message_id":"m1","read_exact":)" + c.block + "}");
        auto row = with_read_exact_block(Json { { "message_id", "m1" } }, source);
        // Written straight into text, the row is the same.
        common::JsonTextWriter out;
        // The row must be closed before `finish` takes the text, since closing ends the object.
        // `finish` is called on a moved writer, so `out` is spent afterwards and each case makes
        // its own.
        common::RowText text(out);
        text.string("message_id", "m1");
        put_read_exact_block(text, source);
        text.close();
        auto written = std::move(out).finish();
        EXPECT_EQ(*common::prewritten_json_text(written), row.dump()) << c.block;
        if (c.copied) {
            auto const& block = source["read_exact"];
            // The expected block is rebuilt in the order v, activity_version, seen. The second
            // case supplies seen first and v last, so equal text proves that the block is written
            // in the fixed order and not copied as it came.
            Json expected { { "v", 1 }, { "activity_version", kVersion }, { "seen", block["seen"] } };
            EXPECT_EQ(row.dump(), Json({ { "message_id", "m1" }, { "read_exact", expected } }).dump()) << c.block;
        } else {
            EXPECT_EQ(row.dump(), R"({"message_id":"m1"})") << c.block;
        }
    }
}

TEST(ReadExactBlock, SourceBlockReplacesTheRowsOwnAndNonObjectRowsPassThrough)
{
    auto source = parse(std::string(R"({"read_exact":{"v":1,"activity_version":")") + kVersion + R"(","seen":true}})");
    // The stale value is replaced where it stands: `read_exact` still comes before `a` in the
    // result. Appending the new block instead would change the text and fail here.
    auto row = with_read_exact_block(parse(R"({"read_exact":"stale","a":1})"), source);
    EXPECT_EQ(row.dump(), std::string(R"({"read_exact":{"v":1,"activity_version":")") + kVersion + R"(","seen":true},"a":1})");
    // An array or a string has nowhere to put the key, so it comes back unchanged even though the
    // source holds a valid block.
    EXPECT_EQ(with_read_exact_block(Json::array({ 1 }), source).dump(), "[1]");
    EXPECT_EQ(with_read_exact_block(Json("text"), source).dump(), R"("text")");
}

TEST(HistoryRows, MessageRowHasItsFixedKeysInOrderAndNothingElse)
{
    // The input is deliberately out of order and carries `archive`, `path` and `digest`, which
    // must not appear in the result. It also sets both `status` and `delivery_state`, to show that
    // the latter wins.
    auto row = normalize_history_row(parse(std::string(R"({
        "archive":"secret","path":"/tmp/x","digest":"d",
        "read_exact":{"v":1,"activity_version":")") + kVersion + R"(","seen":false},
        "created_at":1700000000,"content_type":"text","message_id":"m1","status":"sent",
        "delivery_state":"delivered","body":"  hi\n  there ","direction":"incoming",
        "reconciliation":{"read":true,"peer_received":false},
        "scan_mark":{"level":"threshold"}})"));
    // The body keeps its spaces and line break, `reconciliation` gets its own fixed order, and
    // `scan_mark` shows up only as `content_warning`. The two optional keys, `content_warning` and
    // `read_exact`, come last.
    EXPECT_EQ(row.dump(), std::string(R"({"direction":"incoming","body":"  hi\n  there ","delivery":"delivered",)"
                                      R"("reconciliation":{"peer_received":false,"read":true},"message_id":"m1",)"
                                      R"("content_type":"text","created_at":1700000000,"content_warning":true,)"
                                      R"("read_exact":{"v":1,"activity_version":")")
                  + kVersion + R"(","seen":false}})");
}

TEST(HistoryRows, MessageFieldsFallBackByTheirRules)
{
    // `expected` is JSON text, so an empty string is written with its quotes and a missing time is
    // `null`. Blankness only decides which source is used; the chosen text is not trimmed. For
    // example, `delivery_state` of two spaces yields to `queued`, while ` sent ` is kept with its
    // spaces. `created_at` is passed through whatever its type.
    struct {
        char const* message;
        char const* key;
        char const* expected;
    } const cases[] = {
        { R"({"body":" \n\t","preview":"from preview"})", "body", R"("from preview")" },
        { R"({"body":"","preview":"  "})", "body", R"("")" },
        { R"({"body":5,"preview":"p"})", "body", R"("p")" },
        { R"({})", "delivery", R"("")" },
        { R"({"delivery_state":"  ","status":"queued"})", "delivery", R"("queued")" },
        { R"({"delivery_state":" sent "})", "delivery", R"(" sent ")" },
        { R"({})", "reconciliation", R"({"peer_received":null,"read":null})" },
        { R"({"reconciliation":{"peer_received":true,"read":"yes"}})", "reconciliation",
          R"({"peer_received":true,"read":null})" },
        { R"({"reconciliation":[true]})", "reconciliation", R"({"peer_received":null,"read":null})" },
        { R"({})", "created_at", "null" },
        { R"({"created_at":12.5})", "created_at", "12.5" },
        { R"({"created_at":"yesterday"})", "created_at", R"("yesterday")" },
        { R"({"message_id":7,"direction":null})", "message_id", R"("")" },
        { R"({"direction":" incoming"})", "direction", R"(" incoming")" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(normalize_history_row(parse(c.message))[c.key].dump(), c.expected) << c.message;
    }
}

// A message written straight into the page's text is the text of its row
// built as a tree, byte for byte, whatever it needed normalised.
TEST(HistoryRows, WrittenMessageIsTheTextOfTheBuiltRow)
{
    // A `std::string` copy is needed because the literals below are joined with `+`, which does
    // not work between a literal and a char array.
    std::string const version = kVersion;
    // These inputs stress the places where the two routes could drift apart: escapes, non-ASCII
    // text, control characters including NUL, wrong types, a blank body that falls back to the
    // preview, an invalid read-exact block, and a message that is no object.
    std::string const messages[] = {
        R"({"direction":"incoming","body":"  ","preview":"caf\u00e9 \"menu\"\n","status":"sent","delivery_state":" ",)"
        R"("reconciliation":{"read":"yes","peer_received":true},"scan_mark":{"level":"threshold"},"created_at":-1})",
        R"({"direction":"outgoing","body":"nul \u0000 and \u001f","scan_mark":{"level":"threshold"},)"
        R"("message_id":7,"content_type":"text","created_at":1.5,)"
        R"("read_exact":{"seen":true,"activity_version":")" + version + R"(","v":1}})",
        R"({"direction":"incoming","body":"tab\there","scan_mark":{"level":"below_threshold"},)"
        R"("read_exact":{"v":1,"activity_version":")" + version + R"(","seen":false}})",
        R"({"message_id":"m","read_exact":{"v":1,"activity_version":"short","seen":false}})",
        R"("not a message")",
        R"({})",
    };
    for (auto const& text : messages) {
        auto message = parse(text);
        common::JsonTextWriter out;
        common::RowText row(out);
        write_history_row(row, message);
        row.close();
        auto written = std::move(out).finish();
        EXPECT_EQ(*common::prewritten_json_text(written), common::dump_json(normalize_history_row(message))) << text;
    }
}

TEST(HistoryRows, ContentWarningOnlyForIncomingThresholdMarks)
{
    // A warning needs the exact direction `incoming` and a mark object whose level is `threshold`
    // or `below_threshold`. Both comparisons are case-sensitive, and a bare string as the mark
    // does not count.
    struct {
        char const* message;
        bool warned;
    } const cases[] = {
        { R"({"direction":"incoming","scan_mark":{"level":"threshold"}})", true },
        { R"({"direction":"incoming","scan_mark":{"level":"below_threshold"}})", true },
        { R"({"direction":"incoming","scan_mark":{"level":"clean"}})", false },
        { R"({"direction":"incoming","scan_mark":{"level":"Threshold"}})", false },
        { R"({"direction":"incoming","scan_mark":"threshold"})", false },
        { R"({"direction":"outgoing","scan_mark":{"level":"threshold"}})", false },
        { R"({"direction":"Incoming","scan_mark":{"level":"threshold"}})", false },
    };
    for (auto const& c : cases) {
        auto row = normalize_history_row(parse(c.message));
        // Without a warning the key is absent, not false, so the page must test for its presence.
        EXPECT_EQ(row.contains("content_warning"), c.warned) << c.message;
        if (c.warned) {
            EXPECT_EQ(row["content_warning"], true);
        }
    }
}

TEST(HistoryRows, NonObjectMessageStillYieldsARow)
{
    // Even a bare string gives the full set of fixed keys, with empty texts and nulls, so the page
    // can read them without checking first.
    EXPECT_EQ(normalize_history_row(Json("x")).dump(),
              R"({"direction":"","body":"","delivery":"","reconciliation":{"peer_received":null,"read":null},)"
              R"("message_id":"","content_type":"","created_at":null})");
}

TEST(HistoryRows, ConnectionEventsKeepExactTypeAndNonEmptyIds)
{
    // Two of the seven elements survive, the first and the one whose id is a single space. The id
    // only has to be non-empty text, not non-blank, and the type is compared untrimmed, so a
    // leading space drops the event.
    auto events = normalize_connection_events(parse(R"([
        {"type":"connection_event","event_id":"e1","contact_id":"c1","body":"Ana connected.","created_at":5,"x":1},
        {"type":"Connection_event","event_id":"e2"},
        {"type":" connection_event","event_id":"e3"},
        {"type":"connection_event","event_id":""},
        {"type":"connection_event","event_id":7},
        {"type":"connection_event","event_id":" "},
        "connection_event"])"));
    EXPECT_EQ(events.dump(), R"([{"type":"connection_event","event_id":"e1","contact_id":"c1","body":"Ana connected.",)"
                             R"("created_at":5},{"type":"connection_event","event_id":" ","contact_id":"","body":"",)"
                             R"("created_at":null}])");
    // Anything but an array gives an empty array, so the caller still gets a list to walk.
    EXPECT_EQ(normalize_connection_events(Json::object()).dump(), "[]");
}

TEST(HistoryRows, SkillActivitiesNeedTheirNamesAndDropThePackage)
{
    // Only the first element names itself fully. The others have, in turn, a blank skill name, an
    // empty message id, no direction and another kind.
    auto rows = normalize_skill_activities(parse(R"([
        {"activity_kind":" skill_share ","message_id":" m1 ","skill_name":" Notes ","direction":"incoming",
         "delivery_state":" delivered","review_state":"","review_message_id":" ","install_state":"installed",
         "installed_catalog_id":"cat-1","created_at":9,"archive":"UEsDBA==","signature":"s","path":"/x"},
        {"activity_kind":"skill_share","message_id":"m2","skill_name":"  ","direction":"outgoing"},
        {"activity_kind":"skill_share","message_id":"","skill_name":"A","direction":"outgoing"},
        {"activity_kind":"skill_share","message_id":"m3","skill_name":"A"},
        {"activity_kind":"skill_review","message_id":"m4","skill_name":"A","direction":"outgoing"}])"));
    // Kind, message id and skill name are trimmed, while `delivery_state` keeps its leading space.
    // An empty `review_state` and a blank `review_message_id` both become null.
    EXPECT_EQ(rows.dump(), R"([{"activity_kind":"skill_share","message_id":"m1","skill_name":"Notes",)"
                           R"("direction":"incoming","delivery_state":" delivered","review_state":null,)"
                           R"("review_message_id":null,"install_state":"installed","installed_catalog_id":"cat-1",)"
                           R"("created_at":9}])");
    EXPECT_EQ(normalize_skill_activities(Json()).dump(), "[]");
}

TEST(HistoryRows, FileOffersNeedAKnownStateAndEveryName)
{
    // A complete offer that the cases below spoil one field at a time. Its padded state, identity
    // and file name come out trimmed, and the numeric preview becomes empty text instead of
    // dropping the offer.
    auto base = parse(R"({"activity_kind":"file_offer_pending","activity_state":" accepted ","identity":" o1 ",)"
                      R"("contact_id":"c1","offer_id":"f1","file_name":" a.pdf ","preview":7,"created_at":3,"path":"/p"})");
    EXPECT_EQ(normalize_file_offer_activity(base)->dump(),
              R"({"activity_kind":"file_offer_pending","activity_state":"accepted","identity":"o1","contact_id":"c1",)"
              R"("offer_id":"f1","file_name":"a.pdf","preview":"","created_at":3})");
    struct {
        char const* key;
        Json value;
    } const dropped[] = {
        { "activity_state", "expired" }, { "activity_state", "Pending" }, { "activity_kind", "file_offer" },
        { "identity", " " },             { "contact_id", "" },           { "offer_id", nullptr },
        { "file_name", 3 },
    };
    for (auto const& c : dropped) {
        // A fresh copy for each case keeps one override from leaking into the next, so a refusal
        // is due to that field alone.
        auto offer = base;
        offer[c.key] = c.value;
        EXPECT_FALSE(normalize_file_offer_activity(offer)) << c.key << "=" << c.value.dump();
    }
    auto declined = base;
    declined["activity_state"] = "declined";
    declined["preview"] = " kept as is ";
    // The string in the middle is skipped without disturbing its neighbours: three elements go in,
    // two come out in the same order.
    auto rows = normalize_file_offer_activities(Json::array({ declined, Json("x"), base }));
    // An assertion that stops the test, because the lines below index both rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["activity_state"], "declined");
    EXPECT_EQ(rows[0]["preview"], " kept as is ");
    EXPECT_EQ(rows[1]["activity_state"], "accepted");
}

TEST(HistoryRows, SortTimeIsTheIntegerCreatedAtElseZero)
{
    // Only a JSON integer counts, so `12.0` gives 0 although its value is whole. The last case is
    // the largest unsigned 64-bit number; it must give 0 and not wrap round to -1. Negative times
    // are kept.
    struct {
        char const* row;
        std::int64_t time;
    } const cases[] = {
        { R"({"created_at":1700000000})", 1700000000 },
        { R"({"created_at":-5})", -5 },
        { R"({"created_at":12.0})", 0 },
        { R"({"created_at":"12"})", 0 },
        { R"({"created_at":null})", 0 },
        { R"({})", 0 },
        { R"({"created_at":18446744073709551615})", 0 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(history_created_at(parse(c.row)), c.time) << c.row;
    }
}

}
}
