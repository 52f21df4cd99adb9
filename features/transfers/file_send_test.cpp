/*
 * Feeds hand-written daemon answers to safe_file_quote and checks either the rebuilt estimate or
 * the exact refusal text. The tests start from conforming(), which parses a new answer on each
 * call, so an edit made for one case can't reach the next; only the last test uses its own small
 * inputs. Two refusal texts are kept apart: one for a data object with wrong contents, another for
 * an answer that has no data object.
 */
#include "features/transfers/file_send.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere::features::transfers {
namespace {

using quillmere::testing::parse;

constexpr char kUnreadable[] = "The file estimate was not readable.";

// A conforming estimate, with keys the desktop does not read mixed in.
Json conforming()
{
    // The keys stand in a different order from the expected output, and may_charge_bytes is left
    // out, so the first test also shows that an absent value comes back as null.
    return parse(R"({"data":{
        "extra":"dropped",
        "affordability":"unknown","turn_estimate":"unknown","route_assessment":"undetermined",
        "central_balance":{"as_of_unix_secs":1700000000,"remaining_points":40,"note":"dropped","resets_at_unix_secs":1700086400},
        "relay_fallback":{"single_attempt_points_upper_bound":null,"size_eligible":true,"other":1},
        "direct_payload_points":3,"relay_fallback_max_bytes":20971520,"direct_size_eligible":true,
        "direct_max_bytes":100000000,"recipient_count":1,"file_size":2048,"file_name":"Résumé (final).pdf"}})");
}

// Comparing the dumped text pins the key order as well as the values, inside nested objects too:
// size_eligible must come before the upper bound, though the input has them the other way round.
TEST(SafeFileQuoteTest, AConformingEstimateIsRebuiltInItsOwnOrderWithNothingElse)
{
    auto quote = safe_file_quote(conforming());
    // ASSERT ends the test here on a refusal, because reading *quote without a value would be
    // undefined behaviour.
    ASSERT_TRUE(quote) << quote.error();
    EXPECT_EQ(common::dump_json(*quote),
              R"({"file_name":"Résumé (final).pdf","file_size":2048,"may_charge_bytes":null,"recipient_count":1,)"
              R"("direct_max_bytes":100000000,"direct_size_eligible":true,"relay_fallback_max_bytes":20971520,)"
              R"("route_assessment":"undetermined","direct_payload_points":3,)"
              R"("relay_fallback":{"size_eligible":true,"single_attempt_points_upper_bound":null},)"
              R"("turn_estimate":"unknown","affordability":"unknown",)"
              R"("central_balance":{"remaining_points":40,"as_of_unix_secs":1700000000,"resets_at_unix_secs":1700086400}})");
}

// A case changes one top-level key of an otherwise accepted estimate, so a refusal can be put down
// to that key.
TEST(SafeFileQuoteTest, EachFieldOfTheWrongFormRefusesTheWholeEstimate)
{
    using Edit = std::function<void(Json& data)>;
    struct Case {
        char const* name;
        Edit edit;
        char const* expected; // nullptr: accepted
    };
    // Adds the key when the estimate lacks it, as with may_charge_bytes. The edits capture by
    // value because they run after the helper has returned.
    auto set = [](char const* key, Json value) { return [key, value](Json& data) { data[key] = value; }; };
    // Absent and null are different cases: central_balance may be null but not missing, while
    // may_charge_bytes may be either.
    auto drop = [](char const* key) { return [key](Json& data) { data.erase(key); }; };
    // Replaces the whole object, so a key the case leaves out is truly missing. A missing upper
    // bound is refused, although conforming() passes with a null one.
    auto relay = [](Json value) { return [value](Json& data) { data["relay_fallback"] = value; }; };
    // The size limit is 2^53 - 1: 9007199254740991 passes and 9007199254740992 is refused. Sizes
    // written as 1.0 and 1e3 are whole in value but still refused, so they go through parse to
    // keep their written form.
    Case cases[] = {
        { "largest safe size", set("file_size", parse("9007199254740991")), nullptr },
        { "size at 2^53", set("file_size", parse("9007199254740992")), kUnreadable },
        { "negative size", set("file_size", -1), kUnreadable },
        { "fractional size", set("file_size", parse("1.5")), kUnreadable },
        { "size with a point", set("file_size", parse("1.0")), kUnreadable },
        { "size with an exponent", set("file_size", parse("1e3")), kUnreadable },
        { "size as text", set("file_size", "2048"), kUnreadable },
        { "route claims direct", set("route_assessment", "direct"), kUnreadable },
        { "route in capitals", set("route_assessment", "Undetermined"), kUnreadable },
        { "route with a space", set("route_assessment", "undetermined "), kUnreadable },
        { "affordability known", set("affordability", "known"), kUnreadable },
        { "turn estimate given", set("turn_estimate", "3"), kUnreadable },
        { "no affordability", drop("affordability"), kUnreadable },
        { "slash in the name", set("file_name", "a/b.txt"), kUnreadable },
        { "backslash in the name", set("file_name", "a\\b.txt"), kUnreadable },
        { "empty name", set("file_name", ""), kUnreadable },
        { "name as a number", set("file_name", 7), kUnreadable },
        { "punctuation and letters beyond ASCII", set("file_name", "ÄÖ: [x] #1 — ok?.txt"), nullptr },
        { "may charge as text", set("may_charge_bytes", "10"), kUnreadable },
        { "may charge null", set("may_charge_bytes", nullptr), nullptr },
        { "eligibility as a number", set("direct_size_eligible", 1), kUnreadable },
        { "no recipient count", drop("recipient_count"), kUnreadable },
        { "no points figure", drop("direct_payload_points"), kUnreadable },
        { "relay without its upper bound", relay(Json { { "size_eligible", true } }), kUnreadable },
        { "relay upper bound negative", relay(Json { { "size_eligible", true }, { "single_attempt_points_upper_bound", -2 } }), kUnreadable },
        { "relay eligibility missing", relay(Json { { "single_attempt_points_upper_bound", 4 } }), kUnreadable },
        { "relay not an object", relay(Json::array()), kUnreadable },
        { "no relay", drop("relay_fallback"), kUnreadable },
        { "no balance key", drop("central_balance"), kUnreadable },
        { "balance null", set("central_balance", nullptr), nullptr },
        { "balance as text", set("central_balance", "40"), kUnreadable },
        { "balance missing a figure", set("central_balance", Json { { "remaining_points", 1 }, { "as_of_unix_secs", 2 } }), kUnreadable },
        { "balance figure negative", set("central_balance", Json { { "remaining_points", -1 }, { "as_of_unix_secs", 2 }, { "resets_at_unix_secs", 3 } }), kUnreadable },
    };
    for (auto const& c : cases) {
        // Names the case in a failure message. A failed ASSERT below leaves the test, so the cases
        // after it don't run.
        SCOPED_TRACE(c.name);
        auto answer = conforming();
        c.edit(answer["data"]);
        auto quote = safe_file_quote(answer);
        if (c.expected) {
            ASSERT_FALSE(quote) << quote->dump();
            EXPECT_EQ(quote.error(), c.expected);
        } else {
            ASSERT_TRUE(quote) << quote.error();
            // Compared with the edited answer rather than fixed values, so the largest size and
            // the name with punctuation must come back as they were set.
            EXPECT_EQ((*quote)["file_name"], answer["data"]["file_name"]);
            EXPECT_EQ((*quote)["file_size"], answer["data"]["file_size"]);
        }
    }
}

// Covers the forms the first test doesn't: numbers where it had an absent or null figure, and null
// where it had a balance.
TEST(SafeFileQuoteTest, CarriesTheDaemonsFiguresUnchanged)
{
    auto answer = conforming();
    answer["data"]["may_charge_bytes"] = 4096;
    answer["data"]["relay_fallback"]["single_attempt_points_upper_bound"] = 12;
    answer["data"]["central_balance"] = nullptr;
    auto quote = safe_file_quote(answer);
    ASSERT_TRUE(quote) << quote.error();
    EXPECT_EQ((*quote)["may_charge_bytes"], 4096);
    EXPECT_EQ((*quote)["relay_fallback"]["single_attempt_points_upper_bound"], 12);
    EXPECT_TRUE((*quote)["central_balance"].is_null());
}

TEST(SafeFileQuoteTest, AnAnswerWithoutADataObjectIsNotReadable)
{
    // The last input has an estimate key at the top level, which must not be taken for the data
    // object itself.
    for (char const* text : { R"({})", R"({"data":null})", R"({"data":[1]})", R"([])", R"({"file_name":"x"})" }) {
        SCOPED_TRACE(text);
        auto quote = safe_file_quote(parse(text));
        ASSERT_FALSE(quote);
        EXPECT_EQ(quote.error(), "The file response was not readable. Check the card again.");
    }
}

}
}
