/*
 * Pins how JSON text becomes a tree and how that tree is written back. Most tests walk a table of
 * cases and stream a case's name or text into each expectation, so a failure shows which entry
 * broke. A text goes through read_json, whose failure carries a kind, a reason and, for a repeated
 * key, the key itself; parse_json and parse_json_with_reason are checked for the error text they
 * give instead. Accepted texts are compared with nlohmann's own parse or written with dump_json
 * and compared with the input. Each test builds its own inputs, so their order does not matter.
 */
#include "common/json.h"
#include "common/testing/large_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace quillmere::common;
using ::testing::HasSubstr;
using Kind = JsonReadFailure::Kind;

using quillmere::testing::nested_arrays_text;
using quillmere::testing::nested_objects_text;
using quillmere::testing::object_text;

// The bound is inclusive: kJsonMaxDepth levels are read, one more is refused. The 100,000-level
// texts show that refusal holds far past the limit, where a reader that recursed per level could
// run out of stack.
TEST(JsonReader, NestingIsBoundedAndDeeperInputIsMalformed)
{
    struct Case {
        char const* name;
        std::string text;
        bool accepted;
    } cases[] = {
        { "arrays at the limit", nested_arrays_text(kJsonMaxDepth), true },
        { "objects at the limit", nested_objects_text(kJsonMaxDepth), true },
        { "arrays one beyond", nested_arrays_text(kJsonMaxDepth + 1), false },
        { "objects one beyond", nested_objects_text(kJsonMaxDepth + 1), false },
        { "arrays 100,000 deep", nested_arrays_text(100'000), false },
        { "objects 100,000 deep", nested_objects_text(100'000), false },
        { "unclosed arrays 100,000 deep", std::string(100'000, '['), false },
    };
    for (auto const& c : cases) {
        auto read = read_json(c.text);
        EXPECT_EQ(read.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            // What the reader accepts can be copied, compared and written.
            Json copy = *read;
            EXPECT_EQ(copy, *read) << c.name;
            EXPECT_EQ(dump_json(copy), c.text) << c.name;
            EXPECT_TRUE(json_depth_within(copy)) << c.name;
        } else {
            // The run of '[' that is never closed must also land here as TooDeep: the bound is met
            // while brackets are still opening, before the missing ends could make the text
            // Malformed.
            EXPECT_EQ(read.error().kind, Kind::TooDeep) << c.name;
            EXPECT_EQ(read.error().reason, "parse error: nesting deeper than 512 levels") << c.name;
            // parse_json folds the depth failure into the same fixed words as a syntax error, so
            // its callers cannot tell the two apart; read_json's kind can.
            EXPECT_EQ(parse_json(c.text).error(), "malformed JSON") << c.name;
            EXPECT_EQ(read_json(c.text, DuplicateKeys::Refuse).error().kind, Kind::TooDeep) << c.name;
        }
    }
}

TEST(JsonReader, DepthOfATreeBuiltElsewhereIsMeasuredWithoutRecursion)
{
    // A scalar uses no level, so it fits even a bound of 0.
    EXPECT_TRUE(json_depth_within(Json(1), 0));
    EXPECT_TRUE(json_depth_within(quillmere::testing::nested_arrays(kJsonMaxDepth)));
    EXPECT_FALSE(json_depth_within(quillmere::testing::nested_arrays(kJsonMaxDepth + 1)));
    // Each container counts one level: the object is level 1 and the array [1,2] level 2, which
    // just fits. On the next line the inner [2] makes a third level and goes over.
    EXPECT_TRUE(json_depth_within(Json { { "a", { 1, 2 } } }, 2));
    EXPECT_FALSE(json_depth_within(Json { { "a", { 1, { 2 } } } }, 2));
    // Walking, then dropping, a tree far deeper than any stack would allow.
    Json deep = quillmere::testing::nested_arrays(200'000);
    EXPECT_FALSE(json_depth_within(deep));
}

TEST(JsonReader, OnlyWhiteSpaceMayFollowTheValueNotEvenANul)
{
    using namespace std::string_literals;
    struct Case {
        char const* name;
        // Built from literals with the s suffix, which keep their full length; a plain literal
        // turned into a string would end at its first NUL and the case would lose its point. The
        // number case is split in two literals because "\03" would be read as one octal escape.
        std::string text;
        bool accepted;
    } cases[] = {
        { "white space after", "{\"a\":1} \t\r\n"s, true },
        { "NUL then junk", "{\"a\":1}\0junk"s, false },
        { "NUL alone", "{\"a\":1}\0"s, false },
        { "white space then NUL", "{\"a\":1} \n\0 "s, false },
        { "NUL before the value", "\0{\"a\":1}"s, false },
        { "NUL inside a string", "{\"a\":\"x\0y\"}"s, false },
        { "NUL inside a number", "[12\0" "3]"s, false },
        { "junk after", "{\"a\":1} x"s, false },
        { "second value", "{\"a\":1}{}"s, false },
    };
    for (auto const& c : cases) {
        // Refusing repeated keys must not change what counts as well formed, so both modes have to
        // give the same verdict.
        for (auto duplicates : { DuplicateKeys::LastWins, DuplicateKeys::Refuse }) {
            auto read = read_json(c.text, duplicates);
            ASSERT_EQ(read.has_value(), c.accepted) << c.name;
            if (!c.accepted) {
                EXPECT_EQ(read.error().kind, Kind::Malformed) << c.name;
            }
        }
    }
    auto after_value = read_json("{\"a\":1}\n  \0junk"s);
    ASSERT_FALSE(after_value);
    EXPECT_EQ(after_value.error().reason,
              "parse error at line 2, column 3: a NUL byte; only white space may follow the value");
}

// A repeated key keeps the place of its first appearance and takes its last value:
// {"b":1,"a":2,"b":3} reads as {"b":3,"a":2}. Only keys of the same object count as repeats, so
// siblings and nested objects may share a name.
TEST(JsonReader, KeyOrderIsKeptAndARepeatedKeyFollowsTheChoice)
{
    struct Case {
        char const* name;
        std::string text;
        std::string last_wins; // compact dump when a repeated key keeps its last value
        std::string refused_key; // the key Refuse names; empty: accepted as is
    } cases[] = {
        { "order as written", R"({"b":1,"a":{"z":1,"y":2},"c":[{"q":1,"p":2}]})",
          R"({"b":1,"a":{"z":1,"y":2},"c":[{"q":1,"p":2}]})", "" },
        { "repeated at the top", R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})", "b" },
        { "repeated inside", R"({"o":{"x":1,"x":[2]}})", R"({"o":{"x":[2]}})", "x" },
        { "repeated with an object value", R"({"x":{"a":1},"x":{"b":2}})", R"({"x":{"b":2}})", "x" },
        { "same key in sibling objects", R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])", "" },
        { "same key at two levels", R"({"a":{"a":1}})", R"({"a":{"a":1}})", "" },
        { "repeated among many keys", object_text(40, R"(,"k7":"again")"), "", "k7" },
    };
    for (auto const& c : cases) {
        auto kept = read_json(c.text);
        ASSERT_TRUE(kept) << c.name;
        // The reader agrees with nlohmann's own ordered parse, which it replaces.
        EXPECT_EQ(dump_json(*kept), dump_json(Json::parse(c.text))) << c.name;
        // The many-keys case leaves this empty, so there only the comparison with nlohmann's parse
        // checks the result.
        if (!c.last_wins.empty()) {
            EXPECT_EQ(dump_json(*kept), c.last_wins) << c.name;
        }
        auto refusing = read_json(c.text, DuplicateKeys::Refuse);
        if (c.refused_key.empty()) {
            ASSERT_TRUE(refusing) << c.name;
            EXPECT_EQ(*refusing, *kept) << c.name;
        } else {
            ASSERT_FALSE(refusing) << c.name;
            EXPECT_EQ(refusing.error().kind, Kind::DuplicateKey) << c.name;
            EXPECT_EQ(refusing.error().key, c.refused_key) << c.name;
        }
    }
}

TEST(JsonReader, ALargeObjectKeepsItsOrderAndItsRepeatedKeyIsFound)
{
    constexpr std::size_t kKeys = 100'000;
    auto text = object_text(kKeys);
    auto read = read_json(text, DuplicateKeys::Refuse);
    ASSERT_TRUE(read);
    auto const& members = read->get_ref<Json::object_t const&>();
    ASSERT_EQ(members.size(), kKeys);
    // The generated keys run downwards from k100000 to k1, so neither sorting nor reversing the
    // members would pass.
    EXPECT_EQ(members.front().first, "k100000");
    EXPECT_EQ(members.back().first, "k1");
    EXPECT_EQ(dump_json(*read), text);

    auto repeated = read_json(object_text(kKeys, R"(,"k50000":true)"), DuplicateKeys::Refuse);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().key, "k50000");
    auto last_wins = read_json(object_text(kKeys, R"(,"k50000":true)"));
    ASSERT_TRUE(last_wins);
    // Seen as its underlying vector, the object is indexed by position; operator[] on the ordered
    // map itself would look up a key.
    Json::object_t::Container const& kept = last_wins->get_ref<Json::object_t const&>();
    ASSERT_EQ(kept.size(), kKeys);
    // Index i holds the key numbered 100,000 - i, so k50000 belongs at index 50,000. Finding it
    // there with the value true shows that the late repeat replaced the value in place, and the
    // size above shows that no second entry was added.
    EXPECT_EQ(kept[kKeys - 50'000].first, "k50000");
    EXPECT_EQ(kept[kKeys - 50'000].second, true);
}

TEST(JsonReader, ValuesReadAsNlohmannReadsThem)
{
    // The two long integers are the largest unsigned and the smallest signed 64-bit values, the
    // edges at which a number's stored type could change. The last text starts with a UTF-8 byte
    // order mark, which is skipped.
    char const* documents[] = {
        R"(null)", R"(true)", R"(-0)", R"(18446744073709551615)", R"(-9223372036854775808)", R"(1.5e300)",
        R"("\u00e9\ud83d\ude00\n")", R"([])", R"({})", R"([1,[2,[3,{}]],{"a":[null,false]}])",
        "\xEF\xBB\xBF{\"bom\":1}",
    };
    for (auto const* text : documents) {
        auto read = read_json(text);
        ASSERT_TRUE(read) << text;
        auto expected = Json::parse(text);
        EXPECT_EQ(*read, expected) << text;
        // nlohmann compares numbers by value across its integer, unsigned and float types, so
        // equality alone would miss a number stored as the wrong one.
        EXPECT_EQ(read->type(), expected.type()) << text;
    }
}

TEST(JsonReader, FailuresAreToldInOurWordsWithTheirPlaceOnly)
{
    struct Case {
        std::string text;
        char const* reason;
    } const cases[] = {
        { R"({"a":"cut off)", "the answer is not valid JSON at line 1, column 14" },
        { "{\"a\":1,\n \"b\":}", "the answer is not valid JSON at line 2, column 6" },
        { R"({"a":"\u00zz"})", "the answer is not valid JSON at line 1, column 11" },
        { "[1,2", "the answer is not valid JSON at line 1, column 5" },
        { "{\"a\":", "the answer is not valid JSON at line 1, column 6" },
        { "secret-token", "the answer is not valid JSON at line 1, column 1" },
        { "", "the answer is not valid JSON at line 1, column 1" },
    };
    for (auto const& c : cases) {
        auto read = read_json(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind, Kind::Malformed) << c.text;
        EXPECT_EQ(read.error().reason, c.reason) << c.text;
        EXPECT_EQ(parse_json_with_reason(c.text).error(), c.reason) << c.text;
    }
    EXPECT_EQ(parse_json("{\"a\":").error(), "malformed JSON");
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT_EQ(*parse_json_with_reason(R"({"a":1})"), (Json { { "a", 1 } }));
}

// A wide integer kept by the reader or made for an answer is written back
// as the very digits, by both writers, wherever it lies in the tree.
TEST(JsonWriter, WideIntegersAreWrittenAsTheirDigits)
{
    // These are 2^64 - 1, 2^64, 2^70 and 2^128 - 1: the last value that fits 64 bits, the first
    // that does not, one in between and the largest of 128 bits.
    for (std::string digits : { "18446744073709551615", "18446744073709551616", "1180591620717411303424",
                                "340282366920938463463374607431768211455" }) {
        auto text = R"({"a":[1,{"t":)" + digits + R"(}],"b":)" + digits + "}";
        auto kept = read_json(text, DuplicateKeys::LastWins, WideIntegers::Keep);
        ASSERT_TRUE(kept) << digits;
        EXPECT_EQ(dump_json(*kept), text);
        // Must answer for 2^64 - 1 as well, which still fits an ordinary unsigned number.
        auto wide = wide_unsigned_of((*kept)["b"]);
        ASSERT_TRUE(wide) << digits;
        EXPECT_EQ(wide_unsigned_digits(*wide), digits);
        EXPECT_EQ(dump_json(wide_unsigned_json(*wide)), digits);
        EXPECT_EQ(dump_json(Json::array({ wide_unsigned_json(*wide) })), "[" + digits + "]");
    }
    // Zero still needs one digit; a loop that divides until nothing is left would give an empty
    // text.
    EXPECT_EQ(wide_unsigned_digits(0), "0");
}
