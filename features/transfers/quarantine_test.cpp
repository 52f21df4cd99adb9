/*
 * Pins the pure helpers behind the quarantine commands with tables of JSON texts: the row
 * normalizer, the step that turns a first turn into confirm arguments, and the reading of a final
 * answer. The cases parse a literal, call one helper and compare what comes back, so no daemon or
 * live projection is needed. Rows and confirm arguments are compared as dumped text where their
 * exact shape matters.
 */
#include "features/transfers/quarantine.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

namespace quillmere::features::transfers {
namespace {

using quillmere::testing::parse;

TEST(QuarantineRows, EachKeyFollowsItsOwnSourceRule)
{
    // A non-string item_id such as 7 gives way to id, yet a single space counts as usable and is
    // kept. A blank original_name gives way to originalName, while the padded " b.pdf " stays
    // untrimmed. A file_size that is present but null still blocks fileSize 5, the text "5" passes
    // through unconverted, and a bare size is not read.
    struct {
        char const* item;
        char const* row; // the one row it yields, or "" when it is dropped
    } const cases[] = {
        { R"({"itemId":"q1"})", R"({"item_id":"q1","original_name":"","file_size":null,"status":""})" },
        { R"({"item_id":7,"id":"q2"})", R"({"item_id":"q2","original_name":"","file_size":null,"status":""})" },
        { R"({"item_id":" "})", R"({"item_id":" ","original_name":"","file_size":null,"status":""})" },
        { R"({"item_id":7})", "" },
        { R"({"item_id":""})", "" },
        { R"("q1")", "" },
        { R"({"id":"q","original_name":"   ","originalName":"a.pdf"})",
          R"({"item_id":"q","original_name":"a.pdf","file_size":null,"status":""})" },
        { R"({"id":"q","name":" b.pdf "})", R"({"item_id":"q","original_name":" b.pdf ","file_size":null,"status":""})" },
        { R"({"id":"q","original_name":4,"name":"n"})", R"({"item_id":"q","original_name":"n","file_size":null,"status":""})" },
        { R"({"id":"q","file_size":null,"fileSize":5})", R"({"item_id":"q","original_name":"","file_size":null,"status":""})" },
        { R"({"id":"q","fileSize":"5"})", R"({"item_id":"q","original_name":"","file_size":"5","status":""})" },
        { R"({"id":"q","size":5})", R"({"item_id":"q","original_name":"","file_size":null,"status":""})" },
        { R"({"id":"q","status":3})", R"({"item_id":"q","original_name":"","file_size":null,"status":""})" },
        { R"({"id":"q","status":"released","path":"/secret","extra":1})",
          R"({"item_id":"q","original_name":"","file_size":null,"status":"released"})" },
    };
    for (auto const& c : cases) {
        auto rows = normalize_quarantine_item_rows(parse(std::string(R"({"items":[)") + c.item + "]}"));
        // Comparing text instead of trees also pins the order of the four members and shows that
        // extras such as path are left out.
        EXPECT_EQ(rows.dump(), std::string(c.row).empty() ? "[]" : std::string("[") + c.row + "]") << c.item;
    }
}

TEST(QuarantineRows, KeepTheDaemonsOrderAndReadNothingButAnItemsArray)
{
    // The null entry yields no row, so b and a close up to positions 0 and 1, in arrival order and
    // not sorted.
    auto rows = normalize_quarantine_item_rows(parse(R"({"items":[{"id":"b"},null,{"id":"a"}]})"));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["item_id"], "b");
    EXPECT_EQ(rows[1]["item_id"], "a");
    for (auto payload : { R"({})", R"({"items":{"id":"a"}})", R"([{"id":"a"}])", R"({"Items":[{"id":"a"}]})" })
        EXPECT_EQ(normalize_quarantine_item_rows(parse(payload)), Json::array()) << payload;
}

TEST(QuarantineRelease, ConfirmsOnlyAFirstTurnThatAsksForNothingAgain)
{
    // One string entry in the resupply list is enough to refuse, even an empty one: [1,""] fails
    // while [1,2] passes, and a bare string in place of the list is ignored. The pending id is
    // trimmed, so " p1 " is sent as p1 and two spaces count as no id. The state must match in case
    // and sit under state, not status.
    struct {
        char const* first_turn;
        char const* confirm; // nullptr: refused
    } const cases[] = {
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":" p1 "})",
          R"({"pending_confirmation_id":"p1","user_response_text":"yes"})" },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":[1,2]})",
          R"({"pending_confirmation_id":"p1","user_response_text":"yes"})" },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":"item_id"})",
          R"({"pending_confirmation_id":"p1","user_response_text":"yes"})" },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":["item_id"]})",
          nullptr },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"p1","resupply_args_on_confirm":[1,""]})",
          nullptr },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":"  "})", nullptr },
        { R"({"state":"awaiting_user_confirmation","pending_confirmation_id":5})", nullptr },
        { R"({"state":"awaiting_user_confirmation"})", nullptr },
        { R"({"state":"Awaiting_user_confirmation","pending_confirmation_id":"p1"})", nullptr },
        { R"({"status":"awaiting_user_confirmation","pending_confirmation_id":"p1"})", nullptr },
        { R"({"status":"released"})", nullptr },
    };
    for (auto const& c : cases) {
        auto arguments = quarantine_release_confirm_args(parse(c.first_turn));
        if (c.confirm) {
            // A fatal check, because the next line dereferences the optional.
            ASSERT_TRUE(arguments) << c.first_turn;
            EXPECT_EQ(arguments->dump(), c.confirm) << c.first_turn;
        } else {
            EXPECT_FALSE(arguments) << c.first_turn;
        }
    }
}

TEST(QuarantineOutcome, IsDoneOnlyOnTheExactWord)
{
    // Nothing is trimmed, case-folded or unwrapped: a trailing space, a capital letter or an array
    // around the word all count as not done.
    struct {
        char const* answer;
        bool done;
    } const cases[] = {
        { R"({"status":"released"})", true },
        { R"({"status":"released ","item_id":"q1"})", false },
        { R"({"status":"Released"})", false },
        { R"({"state":"released"})", false },
        { R"({"status":["released"]})", false },
        { R"("released")", false },
    };
    for (auto const& c : cases) {
        auto outcome = quarantine_outcome(parse(c.answer), "released", kQuarantineKeepFailed);
        EXPECT_EQ(outcome.has_value(), c.done) << c.answer;
        if (!outcome) {
            EXPECT_EQ(outcome.error(), kQuarantineKeepFailed) << c.answer;
        }
    }
}

}
}
