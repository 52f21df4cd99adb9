/*
 * Checks the quota view from three sides: which records are accepted and what the view holds,
 * whether the streamed row text equals the dumped tree, and how an HTTP answer changes a row. The
 * cases start from one valid record, kRecord, or from small records written out in place. The
 * streaming tests compare put_send_quota's output for trees, for a missing value and for records
 * read in place, so a change to one path that the other does not share shows up here.
 */
#include "features/transfers/send_quota.h"
#include "common/testing/array_rows.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::transfers {
namespace {

using quillmere::testing::parse;

// The baseline satisfies the charge rule, 10 bytes times 3 legs being 30, so a case that changes
// one of these numbers has to change the others too unless it means to break the rule.
constexpr char kRecord[] = R"({"op_ref":"op-1","net_bytes_per_copy":10,"legs_total":3,"legs_charged":3,)"
                           R"("charged_bytes":30,"path":"official","wait":"send_quota_exhausted",)"
                           R"("resets_at_unix_secs":1700000000,"completed":false,"via_home":null})";

TEST(SendQuotaView, CheckedRecordLosesItsRefAndGainsTheChargeFlag)
{
    auto view = send_quota_view(parse(kRecord));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->dump(), R"({"net_bytes_per_copy":10,"legs_total":3,"legs_charged":3,"charged_bytes":30,)"
                            R"("path":"official","wait":"send_quota_exhausted","resets_at_unix_secs":1700000000,)"
                            R"("completed":false,"via_home":null,"completed_without_charge":false})");
    // The first case keeps 10 times 2 equal to 20, so the leg count above the total is the sole
    // reason to refuse it. The third multiplies the largest 64-bit value by 2, which does not fit.
    // The op_ref cases stay valid whatever that member holds. The last three show that the flag
    // needs completed, a direct path and zero charged legs together; changing either of the first
    // two turns it false.
    struct {
        char const* change;
        std::optional<bool> without_charge; // nothing: no view
    } const cases[] = {
        { R"({"legs_total":1,"legs_charged":2,"charged_bytes":20})", std::nullopt },
        { R"({"charged_bytes":31})", std::nullopt },
        { R"({"net_bytes_per_copy":18446744073709551615,"legs_charged":2,"charged_bytes":0})", std::nullopt },
        { R"({"extra":true})", std::nullopt },
        { R"({"op_ref":"not a reference!"})", false },
        { R"({"op_ref":null})", false },
        { R"({"op_ref":{"x":[1]}})", false },
        { R"({"completed":true,"path":"direct","legs_charged":0,"charged_bytes":0})", true },
        { R"({"completed":true,"path":"unknown","legs_charged":0,"charged_bytes":0})", false },
        { R"({"completed":false,"path":"direct","legs_charged":0,"charged_bytes":0})", false },
    };
    for (auto const& c : cases) {
        auto record = parse(kRecord);
        // update replaces members of the same name and adds the rest, so each case states just its
        // difference from the baseline.
        record.update(parse(c.change));
        auto read = send_quota_view(record);
        // Fatal on a mismatch, since the lines below dereference both the view and the expected
        // flag.
        ASSERT_EQ(read.has_value(), c.without_charge.has_value()) << c.change;
        if (read) {
            EXPECT_FALSE(read->contains("op_ref")) << c.change;
            EXPECT_EQ((*read)["completed_without_charge"], *c.without_charge) << c.change;
        }
    }
    auto no_ref = parse(kRecord);
    no_ref.erase("op_ref");
    EXPECT_TRUE(send_quota_view(no_ref));
    // The record's values given by position in an array are refused; the members have to be named.
    EXPECT_FALSE(send_quota_view(parse(R"(["op-1",10,3,3,30,"official",null,null,false,null])")));
}

// The page's text of a row is put member by member, not dumped from the
// view's tree: both must be the same bytes, every optional member set.
TEST(SendQuotaView, WrittenRowHoldsTheViewsText)
{
    // The input members are in another order than the view's, which shows that the output order is
    // fixed by the writer and not taken from the daemon. The path given as {"direct":null} also
    // comes out as plain "direct".
    auto const record = parse(R"({"via_home":{"same_account":false},"completed":true,"op_ref":"x",)"
                              R"("path":{"direct":null},"wait":"connecting","resets_at_unix_secs":5,)"
                              R"("net_bytes_per_copy":7,"legs_total":2,"legs_charged":1,"charged_bytes":7})");
    std::string const view = R"({"net_bytes_per_copy":7,"legs_total":2,"legs_charged":1,"charged_bytes":7,)"
                             R"("path":"direct","wait":"connecting","resets_at_unix_secs":5,"completed":true,)"
                             R"("via_home":{"same_account":false},"completed_without_charge":false})";
    auto built = send_quota_view(record);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->dump(), view);
    auto const refused = parse(R"({"legs_total":1})");
    // Three sources go through one loop: a valid record, a record lacking most members, and no
    // value at all. The last two must both write null, so the member is present in either case.
    // The null pointer needs its pair type spelled out, as the type cannot be deduced from
    // nullptr.
    for (auto const& [value, expected] : { std::pair { &record, view }, std::pair { &refused, std::string("null") },
                                           std::pair<Json const*, std::string> { nullptr, "null" } }) {
        common::JsonTextWriter out;
        common::RowText row(out);
        put_send_quota(row, value);
        // The row has to be closed before the writer is finished, or the text would lack its
        // closing brace.
        row.close();
        EXPECT_EQ(*common::prewritten_json_text(std::move(out).finish()), R"({"send_quota":)" + expected + "}");
    }
}

// A record seen where it stands, as a transfer row's member is read, is
// put as its tree is: the same view, or null where the tree reads none.
TEST(SendQuotaView, ARecordSeenWhereItStandsIsPutAsItsTree)
{
    std::string record = kRecord;
    // Puts the given members in front of the record's own. Where a name occurs twice the record's
    // value therefore comes last: "legs_charged":1 is followed by the original 3. A name the
    // record does not have, such as extra, simply stays.
    auto with = [&](std::string_view members) { return "{" + std::string(members) + "," + record.substr(1); };
    std::string const texts[] = {
        record,
        with(R"("legs_charged":1,"charged_bytes":10)"), // a key given twice: the last value
        with(R"("legs_charged":4)"),
        with(R"("extra":true)"),
        with(R"("op_ref":{"x":[1]})"),
        with(R"("wait":null,"resets_at_unix_secs":null)"),
        with(R"("path":{"direct":null},"completed":true,"legs_charged":0,"charged_bytes":0)"),
        with(R"("via_home":{"same_account":true})"),
        with(R"("via_home":{"same_account":1})"),
        with(R"("net_bytes_per_copy":-1)"),
        with(R"("net_bytes_per_copy":1.5)"),
        with(R"("legs_total":null)"),
        with(R"("leg\u0073_total":4,"legs_charged":4,"charged_bytes":40)"),
        R"({"op_ref":"op-1","net_bytes_per_copy":10,"legs_total":3,"legs_charged":3,"charged_bytes":30,"path":"official","completed":false})",
        R"({"net_bytes_per_copy":10,"legs_total":3,"legs_charged":3,"charged_bytes":30,"path":"official"})",
        R"(["op-1",10,3,3,30,"official",null,null,false,null])",
        R"({})",
        R"("official")",
    };
    // Generic over the pointer type, so a tree and a record seen in place go through the same
    // steps and their texts can be compared directly.
    auto written = [](auto const* value) {
        common::JsonTextWriter out;
        common::RowText row(out);
        put_send_quota(row, value);
        row.close();
        return std::string(*common::prewritten_json_text(std::move(out).finish()));
    };
    std::size_t views = 0;
    for (auto const& text : texts) {
        auto tree = common::read_json(text);
        ASSERT_TRUE(tree) << text;
        // Each text becomes the single element of an array, because the reader under test hands
        // out array rows.
        quillmere::testing::ArrayRows source("[" + text + "]");
        common::JsonRows rows(source, text.size());
        rows.each_row([&](auto const& row) {
            // The callback may be instantiated for more than one row type; only the in-place view
            // is of interest here. The counter records that this branch really ran.
            if constexpr (std::is_same_v<std::decay_t<decltype(row)>, common::JsonValueView>) {
                ++views;
                EXPECT_EQ(written(&row), written(&*tree)) << text;
                EXPECT_EQ(checked_send_quota(row).has_value(), checked_send_quota(*tree).has_value()) << text;
            }
        });
        EXPECT_TRUE(rows.read_through()) << text;
    }
    // Without this count, rows handed over in another form would skip the comparisons and the test
    // would still pass.
    EXPECT_EQ(views, std::size(texts));
    // The record's own view holds; these are not all refused.
    auto const own = common::read_json(kRecord);
    ASSERT_TRUE(own);
    EXPECT_NE(written(&*own), R"({"send_quota":null})");
}

TEST(SendQuotaView, QuotaReadDecidesWhatTheRowCarries)
{
    auto const view = send_quota_view(parse(kRecord));
    ASSERT_TRUE(view);
    // The string "held" stands for a value set earlier. It differs from both a view and null, so
    // an untouched row can be told from one that was written.
    Json const held { { "message_id", "m1" }, { "send_quota", "held" } };
    struct {
        std::optional<devices::OperationQuotaAnswer> answer;
        // Whitespace around a 200 body is accepted, but the body with completed inserted a second
        // time gives null, as repeated keys are refused there. A 201 with a perfectly valid record
        // changes nothing, and neither does a 404 whose code differs in case or sits outside
        // error.
        std::optional<Json> quota; // nothing: the row as it was
    } const cases[] = {
        { devices::OperationQuotaAnswer { 200, std::string("\n ") + kRecord + " \n" }, *view },
        { devices::OperationQuotaAnswer { 200, "not json" }, Json(nullptr) },
        { devices::OperationQuotaAnswer { 200, R"({"op_ref":"a"})" }, Json(nullptr) },
        { devices::OperationQuotaAnswer { 200, std::string(kRecord).insert(1, R"("completed":true,)") }, Json(nullptr) },
        { devices::OperationQuotaAnswer { 404, R"( {"error":{"code":"not_found","message":"none"}} )" }, Json(nullptr) },
        { devices::OperationQuotaAnswer { 404, R"({"error":{"code":"Not_found"}})" }, std::nullopt },
        { devices::OperationQuotaAnswer { 404, R"({"code":"not_found"})" }, std::nullopt },
        { devices::OperationQuotaAnswer { 404, "" }, std::nullopt },
        { devices::OperationQuotaAnswer { 503, kRecord }, std::nullopt },
        { devices::OperationQuotaAnswer { 201, kRecord }, std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        auto row = with_send_quota(held, c.answer);
        auto what = c.answer ? std::to_string(c.answer->status) + " " + c.answer->body : "no answer";
        EXPECT_EQ(row["send_quota"], c.quota.value_or(Json("held"))) << what;
        EXPECT_EQ(row["message_id"], "m1") << what;
    }
    // On a row that had no quota, an answer that decides nothing must not add the member, not even
    // as null.
    auto fresh = with_send_quota(Json { { "message_id", "m2" } }, devices::OperationQuotaAnswer { 503, "" });
    EXPECT_FALSE(fresh.contains("send_quota"));
    // The 404 would set null on an object; an array row has no place for the member and comes back
    // unchanged.
    EXPECT_EQ(with_send_quota(Json::array({ 1 }), devices::OperationQuotaAnswer { 404, R"({"error":{"code":"not_found"}})" })
                  .dump(),
              "[1]");
}

}
}
