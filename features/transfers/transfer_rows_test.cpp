/*
 * Feeds hand-written daemon JSON to the row builders and the accept-decision functions and
 * compares what comes back, mostly as tables of cases run by one loop. The transfer tests cover
 * the tree form of the rows and then require the written form to match it byte for byte, so the
 * source rules need checking only once. Sentence, offer and decision tests follow, each calling
 * its function directly. The tests share only the quota text and a one-record helper, so they can
 * run in any order.
 */
#include "features/transfers/transfer_decide.h"
#include "features/transfers/transfer_rows.h"
#include "common/testing/array_rows.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::transfers {
namespace {

using quillmere::testing::parse;

// A quota that an outgoing row accepts. It is completed with no legs and no bytes charged, which
// is what makes `completed_without_charge` true further down. The same text is given to an
// incoming row, so the null there comes from the direction and not from a bad quota.
constexpr char kQuota[] = R"({"op_ref":"r","net_bytes_per_copy":10,"legs_total":2,"legs_charged":0,"charged_bytes":0,)"
                          R"("path":"direct","wait":null,"resets_at_unix_secs":null,"completed":true,"via_home":null})";

// One record read alone: the named key of its row.
Json row_key(std::string const& record, char const* key)
{
    // The record is wrapped in an array because anything but an array gives no rows at all.
    auto rows = normalize_transfer_rows(parse("[" + record + "]"));
    // A fatal assertion needs a void function, so this one only records the failure and the next
    // line still has to cope with an empty list.
    EXPECT_EQ(rows.size(), 1u) << record;
    // The marker text keeps an empty list from being indexed. A key missing from the row would
    // read as null here, so a null expectation alone does not prove that the key was put.
    return rows.empty() ? Json("<dropped>") : rows[0][key];
}

// Three lookup rules meet in this table. Ids take the first text even if it is white space, file
// names skip blank texts but keep their outer spaces, and sizes take the first key present, so a
// null `file_size` hides a `size_bytes` of 10. Direction is compared exactly: "Outgoing" and "
// outgoing" both lose the next step.
TEST(TransferRows, EachKeyFollowsItsOwnSourceRule)
{
    struct {
        std::string record;
        char const* key;
        Json expected;
    } const cases[] = {
        { R"({"transferId":"t1"})", "transfer_id", "t1" },
        { R"({"transfer_id":4,"id":"t2"})", "transfer_id", "t2" },
        { R"({"transfer_id":" "})", "transfer_id", " " },
        { R"({"id":"t","file_name":"  ","fileName":"a.txt"})", "file_name", "a.txt" },
        { R"({"id":"t","file_name":" a.txt "})", "file_name", " a.txt " },
        { R"({"id":"t","file_name":3,"name":"n.txt"})", "file_name", "n.txt" },
        { R"({"id":"t","file_size":null,"size_bytes":10})", "file_size", nullptr },
        { R"({"id":"t","size_bytes":10})", "file_size", 10 },
        { R"({"id":"t","file_size":"10"})", "file_size", "10" },
        { R"({"id":"t","direction":7})", "direction", "" },
        { R"({"id":"t","still_trying":"true"})", "still_trying", false },
        { R"({"id":"t","still_trying":1})", "still_trying", false },
        { R"({"id":"t","still_trying":true})", "still_trying_message", nullptr },
        { R"({"id":"t","direction":"incoming","send_quota":)" + std::string(kQuota) + R"(,"next_step":"Go."})",
          "send_quota", nullptr },
        { R"({"id":"t","direction":"Outgoing","next_step":"Go."})", "next_step", nullptr },
        { R"({"id":"t","direction":" outgoing","next_step":"Go."})", "next_step", nullptr },
        { R"({"id":"t","direction":"outgoing","next_step":"  Go now.  "})", "next_step", "Go now." },
        { R"({"id":"t","direction":"outgoing","next_step":"Line\nbreak"})", "next_step", nullptr },
        { R"({"id":"t","direction":"outgoing","next_step":")" + std::string(601, 'x') + R"("})", "next_step", nullptr },
        { R"({"id":"t","direction":"outgoing"})", "send_quota", nullptr },
        { R"({"id":"t","direction":"outgoing","send_quota":{"legs_total":1}})", "send_quota", nullptr },
        { R"({"id":"t","created_at":"yesterday"})", "created_at", "yesterday" },
    };
    // The record and the key are printed on failure, since many cases share the same record shape.
    for (auto const& c : cases) {
        EXPECT_EQ(row_key(c.record, c.key), c.expected) << c.record << " -> " << c.key;
    }

    // The quota goes out as a checked view and not as the daemon's object: a derived key appears
    // and `op_ref` is gone.
    auto quota = row_key(R"({"id":"t","direction":"outgoing","send_quota":)" + std::string(kQuota) + "}", "send_quota");
    EXPECT_EQ(quota["completed_without_charge"], true);
    EXPECT_FALSE(quota.contains("op_ref"));
    // A record with nothing but an id still yields all 11 fixed keys, the unknown ones as null,
    // empty text or false. This count is what catches a key that was left out instead of set to
    // null.
    auto full = normalize_transfer_rows(parse(R"([{"id":"t"}])"));
    EXPECT_EQ(full[0].size(), 11u);
}

// A dropped record leaves no gap and no placeholder, so the rows after it move up.
TEST(TransferRows, RecordsWithoutATextIdAreDroppedInOrder)
{
    // Seven records go in and two come out. The number, the bare text and the null are no objects,
    // 7 is no text id, and "" is an empty one.
    auto rows = normalize_transfer_rows(parse(R"([{"id":"a"},5,{"transfer_id":7},"t",null,{"id":""},{"id":"c"}])"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["transfer_id"], "a");
    EXPECT_EQ(rows[1]["transfer_id"], "c");
    // A lone object is not treated as a list of one, even though it would make a valid row.
    EXPECT_EQ(normalize_transfer_rows(parse(R"({"id":"a"})")), Json::array());
}

// The page's text of a transfer list is the text of the rows built as a
// tree, byte for byte, rows that need their keys normalised and rows left
// out among them.
TEST(TransferRows, WrittenListIsTheTextOfTheBuiltRows)
{
    // Seven records give five rows. The one with `transfer_id` "" is dropped although `id` is
    // "gone", because an empty text still ends the search for an id. The others bring in escapes,
    // a tab inside a next step, the largest unsigned 64-bit size, and `read_exact` blocks with
    // differing key order and number form.
    auto const records = parse(std::string(R"([
        {"transferId":"t1","fileName":"caf\u00e9 \"menu\".pdf","size_bytes":10,"direction":"incoming",
         "send_quota":{"legs_total":1},"next_step":"Go.","progress":0.25,"created_at":-5},
        {"id":"gone","transfer_id":""},
        {"id":"t2","direction":"outgoing","send_quota":)") + kQuota + R"(,"next_step":"  Try\tagain  ",
         "status":"streaming","still_trying":true,"still_trying_message":"Retrying\nsoon"},
        5,
        {"id":"t3","direction":"outgoing","send_quota":)" + kQuota + R"(,"next_step":" Check the link. ",
         "file_name":"  ","name":"bad \ud83d\ude00","file_size":18446744073709551615,
         "read_exact":{"seen":true,"activity_version":"0123456789abcdef0123456789abcdef","v":1}},
        {"id":"t4","read_exact":{"v":1,"activity_version":"0123456789abcdef0123456789abcdef","seen":false}},
        {"id":"t5","read_exact":{"v":1.0,"activity_version":"0123456789abcdef0123456789abcdef","seen":false}}
    ])");
    auto expected = common::dump_json(normalize_transfer_rows(records));
    // Without this count, two equally empty results would pass the comparison below.
    ASSERT_EQ(normalize_transfer_rows(records).size(), 5u);
    // The same whether the records were read before or are read from
    // their text one at a time as they are written.
    auto const text = common::dump_json(records);
    testing::ArrayRows source(text);
    // The first list holds parsed records, the second draws them from the text through `source`,
    // which therefore has to outlive it.
    common::JsonRows lists[] = { common::JsonRows(records), common::JsonRows(source, text.size()) };
    for (auto& list : lists) {
        common::JsonTextWriter out;
        write_transfer_rows(out, list);
        auto written = std::move(out).finish();
        // Checked only after the rows are written, as writing is what reads the list to its end.
        EXPECT_TRUE(list.read_through());
        // Comparing text instead of trees makes key order, escapes and number form count as well.
        EXPECT_EQ(*common::prewritten_json_text(written), expected);
    }
}

// The limit applies after trimming, so 602 bytes with a space at each end still pass as 600. The
// pair c2 85 is a control character and is refused, while c2 a9 starts with the same byte but lies
// outside the refused range.
TEST(TransferRows, PlainSentenceCountsBytesAndRefusesControls)
{
    struct {
        Json value;
        // Null means refused, and "" means the value must come back unchanged. The marker is free
        // for this because a blank text gives null, never "".
        Json expected;
    } const cases[] = {
        { Json(std::string(600, 'x')), Json(std::string(600, 'x')) },
        { Json(" " + std::string(600, 'x') + " "), Json(std::string(600, 'x')) },
        { Json(std::string(601, 'x')), nullptr },
        // 300 two-byte letters are 600 bytes; one more is too long.
        { Json([] { std::string s; for (int i = 0; i < 300; ++i) s += "\xc3\xa9"; return s; }()), "" },
        { Json([] { std::string s; for (int i = 0; i < 301; ++i) s += "\xc3\xa9"; return s; }()), nullptr },
        { Json("tab\there"), nullptr },
        { Json("del\x7fhere"), nullptr },
        { Json("c1\xc2\x85here"), nullptr },
        { Json("fine \xc2\xa9 sign"), "fine \xc2\xa9 sign" },
        { Json("   "), nullptr },
        { Json(5), nullptr },
        { Json(nullptr), nullptr },
    };
    for (auto const& c : cases) {
        auto got = daemon_plain_sentence(&c.value);
        auto expected = c.expected == "" ? c.value : c.expected;
        EXPECT_EQ(got, expected) << c.value.dump();
    }
    // A null pointer stands for an absent member, unlike the JSON null in the table, and both must
    // give null.
    EXPECT_EQ(daemon_plain_sentence(nullptr), Json(nullptr));
}

// The key `name` can serve as file name and as sender, so its place in each search order matters:
// with `peer` "P" and `name` "N" the sender is "P", and a blank `name` gives way to `alias`.
// Contact ids follow the id rule, so " " wins over a later "c".
TEST(TransferOfferRows, SenderAndContactKeysAreConsultedInTurn)
{
    struct {
        char const* record;
        char const* expected; // nothing: dropped
    } const cases[] = {
        { R"({"offerId":"o"})", R"({"offer_id":"o","file_name":"","size_bytes":null,"from":"","contact_id":""})" },
        { R"({"offer_id":5})", nullptr },
        { R"({"offer_id":5,"id":"o"})", R"({"offer_id":"o","file_name":"","size_bytes":null,"from":"","contact_id":""})" },
        { R"({"id":"  ","file_name":"  ","fileName":"f.txt","file_size":null,"size_bytes":10,"peer":"P","name":"N"})",
          R"({"offer_id":"  ","file_name":"f.txt","size_bytes":null,"from":"P","contact_id":""})" },
        { R"({"id":"o","file_name":" f ","size":"9","name":" ","alias":"Al","sender_contact_id":"c"})",
          R"({"offer_id":"o","file_name":" f ","size_bytes":"9","from":"Al","contact_id":"c"})" },
        { R"({"id":"o","contact_id":" ","contactId":"c"})",
          R"({"offer_id":"o","file_name":"","size_bytes":null,"from":"","contact_id":" "})" },
    };
    for (auto const& c : cases) {
        auto rows = normalize_transfer_offer_rows(parse(std::string("[") + c.record + "]"));
        if (!c.expected)
            EXPECT_TRUE(rows.empty()) << c.record;
        else {
            // Fatal, because the next line indexes the first row; a wrong count ends the whole
            // test here.
            ASSERT_EQ(rows.size(), 1u) << c.record;
            // The dumped text fixes the exact set of keys and their order, not just the values.
            EXPECT_EQ(rows[0].dump(), c.expected) << c.record;
        }
    }
}

// A confirmation is answered only when every text in the resupply list is "offer_id". Entries that
// are not texts are passed over, and so is a list that is not an array, so [3,"offer_id"] confirms
// while ["offer_id","note"] does not. The state must match exactly, capitals included.
TEST(TransferDecision, ConfirmArgumentsOnlyForAConfirmationTheDesktopCanAnswer)
{
    struct {
        char const* first_turn;
        bool confirms;
    } const cases[] = {
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":" p1 "})", true },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":["offer_id"]})", true },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":[3,"offer_id"]})", true },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":[1,2]})", true },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":"note"})", true },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":["offer_id","note"]})", false },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":["item_id"]})", false },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"  "})", false },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":7})", false },
        { R"({"state":"Awaiting_user_confirmation","pending_confirmation_id":"p1"})", false },
        { R"({"status":"not_found"})", false },
    };
    for (auto const& c : cases) {
        auto arguments = transfer_accept_confirm_args(parse(c.first_turn), "o1");
        EXPECT_EQ(arguments.has_value(), c.confirms) << c.first_turn;
        if (arguments) {
            // One expected text serves all confirming cases, since " p1 " is trimmed to "p1".
            EXPECT_EQ(arguments->dump(), R"({"pending_confirmation_id":"p1","user_response_text":"yes","offer_id":"o1"})")
                << c.first_turn;
        }
    }
}

// Only a boolean true counts as cancelled, and it then hides the status; the text "true" is
// ignored. A `transfer_id` of 5 falls back to `transferId`, but an empty text does not.
TEST(TransferDecision, ConfirmAnswersAndEvidenceAreNormalisedByStage)
{
    struct {
        char const* payload;
        char const* expected;
    } const answers[] = {
        { R"({"cancelled":true})", R"({"cancelled":true,"reason":""})" },
        { R"({"cancelled":true,"reason":"owner said no","status":"x"})", R"({"cancelled":true,"reason":"owner said no"})" },
        { R"({"cancelled":"true","status":"completed","transferId":"t1"})", R"({"status":"completed","transfer_id":"t1"})" },
        { R"({"transfer_id":5,"transferId":"t2"})", R"({"status":"","transfer_id":"t2"})" },
        { R"({"transfer_id":"","transferId":"t2"})", R"({"status":"","transfer_id":""})" },
    };
    for (auto const& c : answers) {
        EXPECT_EQ(transfer_confirm_answer(parse(c.payload)).dump(), c.expected) << c.payload;
    }

    // The evidence keeps only known members of the payload, so `x` is gone, and a stage without a
    // read-back shows null.
    auto decline = transfer_decide_evidence("a1", "o1", "decline", "decline", ToolResult(parse(R"({"status":"declined","x":1})")),
                                            std::nullopt);
    EXPECT_EQ(decline.dump(), R"({"orvik_id":"a1","offer_id":"o1","decision":"decline","stage":"decline",)"
                              R"("attempt":{"ok":true,"payload":{"status":"declined"}},"readback":null})");
    auto failure = gateway::DaemonToolPayloadFailure::from("daemon returned HTTP 503");
    auto failed = transfer_decide_evidence("a1", "o1", "accept", "offer", ToolResult(std::unexpected(failure)), std::nullopt);
    // The expected error is built from the same failure object, so its wording can change without
    // touching this test.
    EXPECT_EQ(failed["attempt"].dump(), Json({ { "ok", false }, { "error", failure.to_json() } }).dump());
    auto with_readback = transfer_decide_evidence("a1", "o1", "accept", "confirm",
                                                  ToolResult(parse(R"({"status":"accepted","transfer_id":"t1"})")),
                                                  ToolResult(parse(R"({"transfer_id":"t1","status":4})")));
    // A status that is no text, here 4, becomes "" and leaves the read-back itself ok.
    EXPECT_EQ(with_readback["readback"].dump(), R"({"ok":true,"transfer_id":"t1","status":""})");
}

}
}
