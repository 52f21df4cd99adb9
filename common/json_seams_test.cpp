#include "common/json_seams.h"
#include "common/json_text.h"

#include <gtest/gtest.h>

namespace quillmere::common {
namespace {

// Every literal is told as the reader tells it: the same text, or refused.
TEST(JsonSeams, StringLiteralsReadAsTheReaderReadsThem)
{
    std::string const literals[] = {
        R"("")",
        R"("plain words")",
        R"("a \"quoted\" word, a \\ and a \/")",
        R"("\b\f\n\r\t")",
        R"("\u0041\u00e9\u20AC\u0000 after a NUL")",
        R"("\ud83d\ude00 and \uD834\uDD1E")",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"",
        R"("{\"messages\":[{\"body\":\"line\\nnext\"}]}")",
        // Refused by the reader, so by the cut as well.
        R"("\x")",
        R"("\u12")",
        R"("\u12g4")",
        R"("\ud83d")",
        R"("\ud83d\u0041")",
        R"("\ude00")",
        "\"a\ttab\"",
        "\"a\x01\"",
        "\"\xC3\"",
        "\"\xC0\xAF overlong\"",
        "\"\xED\xA0\x80 surrogate\"",
        "\"\xF4\x90\x80\x80 past the last\"",
        "\"\xFF\"",
        R"("ends in a backslash\")",
    };
    for (auto const& literal : literals) {
        auto read = read_json(literal);
        auto cut = json_string_value(literal);
        if (read && read->is_string()) {
            ASSERT_TRUE(cut) << literal;
            EXPECT_EQ(*cut, read->get<std::string>()) << literal;
        } else {
            EXPECT_FALSE(cut) << literal;
        }
    }
}

// A long text is read sixteen bytes at a time: each piece, put at every
// place in texts long enough for that, reads as the reader reads it where
// it crosses a block's edge, starts or ends one, or leaves an escape's
// second byte to the next; alone, and with more of an answer after it.
TEST(JsonSeams, StringLiteralsReadAsTheReaderReadsThemWhereverAPieceFalls)
{
    std::string const pieces[] = {
        R"(\")", R"(\\)", R"(\/\n)", R"(\u00e9)", R"(\ud83d\ude00)", "\xC3\xA9", "\xF0\x9F\x98\x80",
        R"(\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\)", R"({\"k\":\"v\"})",
        // Refused wherever they fall.
        "\x01", "\t", R"(\x)", R"(\u12)", "\xC3", "\xE2\x82", R"(\)",
    };
    std::string const after = R"(,"next":"more of the answer after the text, long enough"})";
    for (auto const& piece : pieces)
        for (std::size_t before = 0; before < 40; ++before)
            for (std::size_t tail : { 0, 1, 15, 16, 17, 40 }) {
                auto literal = "\"" + std::string(before, 'a') + piece + std::string(tail, 'b') + "\"";
                auto read = read_json(literal);
                auto cut = json_string_value(literal);
                std::string out;
                auto end = json_string_into(literal + after, 0, out);
                if (read && read->is_string()) {
                    ASSERT_TRUE(cut) << literal;
                    EXPECT_EQ(*cut, read->get<std::string>()) << literal;
                    EXPECT_EQ(end, literal.size()) << literal;
                    EXPECT_EQ(out, read->get<std::string>()) << literal;
                } else {
                    EXPECT_FALSE(cut) << literal;
                    EXPECT_NE(end, literal.size()) << literal;
                }
            }
}

// The end of a text, object or array is found a block at a time: each
// piece put at every place in a long text, in a text inside an object, and
// that object inside an array, ends each where the reader's value ends,
// whatever follows it.
TEST(JsonSeams, ValuesEndWhereTheReadersValueEndsWhereverAPieceFalls)
{
    std::string const pieces[] = {
        R"(\")", R"(\\)", R"(\\\")", R"(\\\\)", R"(\u00e9)", R"({\"k\":[\"v\"]})", "{}[]", "]}", "\xC3\xA9",
    };
    std::string const after = R"(,"after":{"more":["of the answer, long enough to read ahead"]}})";
    for (auto const& piece : pieces)
        for (std::size_t before = 0; before < 40; ++before)
            for (std::size_t tail : { 0, 1, 15, 16, 17 }) {
                auto literal = "\"" + std::string(before, 'a') + piece + std::string(tail, 'b') + "\"";
                auto object = R"({"n":[1,{"x":"y"}],"k":)" + literal + "}";
                auto array = "[" + std::string(before % 3, ' ') + object + "," + literal + "]";
                for (auto const& value : { literal, object, array }) {
                    ASSERT_TRUE(read_json(value)) << value;
                    EXPECT_EQ(json_value_end(value + after, 0), value.size()) << value;
                    // Cut short, it never ends.
                    EXPECT_EQ(json_value_end(std::string_view(value).substr(0, value.size() - 1), 0),
                              std::string_view::npos)
                        << value;
                }
            }
}

// A long list is walked 64 bytes at a time: rows of texts with escapes,
// brackets within texts and nested blocks end where the reader's list ends,
// however they fall across blocks; a backslash outside a text (never
// JSON) is a byte like any other, as it is to the walk a byte at a time.
TEST(JsonSeams, ALongListEndsWhereTheReadersListEnds)
{
    std::string const after = R"(,"next_cursor":"c"})";
    for (std::size_t pad = 0; pad < 70; ++pad) {
        std::string list = "[" + std::string(pad, ' ');
        for (int row = 0; row < 12; ++row) {
            if (row)
                list += ",";
            list += R"({"id":"m)" + std::to_string(row) + R"(","body":"a \"quoted\" [word]\\","n":[)"
                + std::to_string(row) + R"(,{"deep":["}",{"x":"\\\\"}]}],"e":{}})";
        }
        list += "]";
        ASSERT_TRUE(read_json(list)) << list;
        EXPECT_EQ(json_value_end(list + after, 0), list.size()) << pad;
        EXPECT_EQ(json_value_end(std::string_view(list).substr(0, list.size() - 1), 0), std::string_view::npos) << pad;
        auto loose = "[" + std::string(pad, ' ') + R"(\"a")" + std::string(70, ' ') + "]";
        EXPECT_EQ(json_value_end(loose + after, 0), loose.size()) << pad;
    }
}

TEST(JsonSeams, MembersOnlyOfAPlainObject)
{
    auto members = json_members(R"( {"a" : 1, "b":{"c":[1,"}"]}, "d":"x\"y" ,"e":[]} )");
    ASSERT_TRUE(members);
    std::vector<std::pair<std::string, std::string>> seen;
    for (auto const& [key, value] : *members)
        seen.emplace_back(key, value);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>> {
                        { "a", "1" }, { "b", R"({"c":[1,"}"]})" }, { "d", R"("x\"y")" }, { "e", "[]" } }));
    EXPECT_TRUE(json_members("{}").value().empty());
    for (char const* refused : { R"({"a":1,"a":2})", R"({"a\u0062":1})", R"({"a":1} x)", R"([1])", R"({"a":1,})",
                                 R"({"a" 1})", R"({"a":)", R"({"a":[1})", "" })
        EXPECT_FALSE(json_members(refused)) << refused;
}

// A value read by its cuts is the reader's own tree of it, or is refused:
// by both when the reader refuses it, by the cuts alone only when it is laid
// out less plainly than they take.
TEST(JsonSeams, ValuesReadByTheirCutsAreTheReadersTrees)
{
    enum Outcome { Same, BothRefuse, ToTheReader };
    struct {
        std::string text;
        Outcome outcome;
    } const cases[] = {
        { R"({"a":"x","b":[1,2,{"c":null}],"d":{},"e":[],"f":true,"g":false})", Same },
        { " { \"spaced\" : [ 1 , \"two\" ] ,\r\n\"tabs\"\t:\t{ } } ", Same },
        { R"({"esc":"a \"q\" \\ \/ \b\f\n\r\t \u0041\u00e9\u20ac","pair":"\ud83d\ude00","raw":")" "caf\xC3\xA9 \xF0\x9F\x98\x80\"}", Same },
        { R"(["\u0000 after a NUL", ""])", Same },
        { R"([0, 7, 18446744073709551615, 9999999999999999999, 18446744073709551616, 123456789012345678901])", Same },
        { R"([-0, -1, -9223372036854775808, -9223372036854775809, 0.5, 1e3, 1E-2, -2.50, 1.0])", Same },
        { R"({"a":{"b":{"c":[[["deep"]]]}}})", Same },
        { "\"plain\"", Same },
        { "12", Same },
        { "null", Same },
        { R"({"a":1,"a":2})", ToTheReader },
        { R"({"a\u0062":1})", ToTheReader },
        { "{\"caf\xC3\xA9\":1}", ToTheReader },
        { R"({"lone":"\ud83d"})", BothRefuse },
        { R"({"low first":"\ude00\ud83d"})", BothRefuse },
        { R"({"bad escape":"\x"})", BothRefuse },
        { "{\"control\":\"a\tb\"}", BothRefuse },
        { "[\"\xC3\"]", BothRefuse },
        { "[\"\xED\xA0\x80\"]", BothRefuse },
        { R"([0.1, 123.456e-7, 1E+2, 1e308, 4.9e-324, 2.2250738585072011e-308, -0.0, 0.0, 1e-400, -1e-400])", Same },
        { R"([0.30000000000000004, 9007199254740993, 18446744073709551615.0, 1.7976931348623157e308, -5e-1])", Same },
        { R"([1e309])", BothRefuse },
        { R"([-1e309])", BothRefuse },
        { R"([1e])", BothRefuse },
        { R"([-])", BothRefuse },
        { R"([.5])", BothRefuse },
        { R"([01])", BothRefuse },
        { R"([1.])", BothRefuse },
        { R"([+1])", BothRefuse },
        { R"([tru])", BothRefuse },
        { R"([truex])", BothRefuse },
        { R"([nul, 1])", BothRefuse },
        { R"({"a":1,})", BothRefuse },
        { R"([1,])", BothRefuse },
        { R"({"a" 1})", BothRefuse },
        { R"({"a":})", BothRefuse },
        { R"([1 2])", BothRefuse },
        { R"({"a":[1})", BothRefuse },
        { R"(["open)", BothRefuse },
        { std::string("[1,") + std::string(1, '\0') + "]", BothRefuse },
        { std::string("[1]") + std::string(1, '\0'), BothRefuse },
        { std::string(512, '[') + std::string(512, ']'), Same },
        { std::string(513, '[') + std::string(513, ']'), BothRefuse },
    };
    for (auto const& c : cases) {
        auto read = read_json(c.text);
        Json cut;
        auto at = json_skip_space(c.text, 0);
        auto end = json_read_by_cuts(c.text, at, 0, cut);
        bool whole = end != std::string_view::npos && json_skip_space(c.text, end) == c.text.size();
        // Checked without a tree, the value ends where its tree does, and
        // seen where it stands it is written as its tree is.
        std::string scratch;
        EXPECT_EQ(json_check_by_cuts(c.text, at, 0, scratch), end) << c.text;
        if (whole) {
            JsonViewArena arena;
            JsonValueView::Members members;
            auto view = json_view_row(c.text, at, 0, arena, members);
            ASSERT_TRUE(view) << c.text;
            JsonTextWriter written;
            written.value(view->first);
            EXPECT_EQ(*prewritten_json_text(std::move(written).finish()), dump_json(cut)) << c.text;
        }
        switch (c.outcome) {
        case Same:
            ASSERT_TRUE(read) << c.text;
            ASSERT_TRUE(whole) << c.text;
            EXPECT_EQ(cut, *read) << c.text;
            EXPECT_EQ(dump_json(cut), dump_json(*read)) << c.text;
            break;
        case BothRefuse:
            EXPECT_FALSE(read) << c.text;
            EXPECT_FALSE(whole) << c.text;
            break;
        case ToTheReader:
            EXPECT_TRUE(read) << c.text;
            EXPECT_FALSE(whole) << c.text;
            break;
        }
    }
    // A value is read as deep as it stands in its whole text.
    Json cut;
    EXPECT_EQ(json_read_by_cuts("[[1]]", 0, kJsonMaxDepth - 2, cut), 5u);
    EXPECT_EQ(json_read_by_cuts("[[1]]", 0, kJsonMaxDepth - 1, cut), std::string_view::npos);
    // An object of many members is left to the reader, which reads it in
    // time that grows with its size.
    std::string wide = "{";
    for (std::size_t i = 0; i <= kJsonPlainMembers; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += "}";
    EXPECT_EQ(json_read_by_cuts(wide, 0, 0, cut), std::string_view::npos);
    EXPECT_NE(json_read_by_cuts(wide.substr(0, wide.rfind(',')) + "}", 0, 0, cut), std::string_view::npos);
}

// A list's rows are the reader's elements one at a time, from a list
// already read or from its bytes; bytes laid out otherwise, or refused, say
// so and give no row after the first they could not read.
TEST(JsonSeams, RowsOfAListOneAtATime)
{
    auto rows_of = [](JsonRows& rows) {
        std::vector<Json> taken;
        rows.each([&](Json& row) { taken.push_back(std::move(row)); });
        return taken;
    };
    struct {
        std::string text;
        std::size_t taken;
        bool refused;
    } const cases[] = {
        { R"([{"a":1},"two",[3],null])", 4, false },
        { " [ ] ", 0, false },
        { R"([{"a":1},{"a":2,"a":3},{"a":4}])", 1, true },
        { R"([{"a":1},{"b":"\ud83d"},{"a":4}])", 1, true },
        { R"([{"a":1},{"a":2})", 2, true },
        { R"([{"a":1}] x)", 1, true },
        { R"({"a":1})", 0, true },
    };
    for (auto const& c : cases) {
        JsonRows rows(c.text, 0);
        auto taken = rows_of(rows);
        EXPECT_EQ(taken.size(), c.taken) << c.text;
        EXPECT_EQ(rows.read_through(), !c.refused) << c.text;
        if (!c.refused) {
            auto read = read_json(c.text);
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(Json(taken), *read) << c.text;
        }
    }
    JsonRows read(read_json(R"([1,{"b":2}])").value());
    EXPECT_EQ(Json(rows_of(read)), read_json(R"([1,{"b":2}])").value());
    EXPECT_TRUE(read.read_through());
    JsonRows none(Json::object());
    EXPECT_TRUE(rows_of(none).empty());
    EXPECT_TRUE(none.read_through());
}

// A row read over the one before it, as a list's rows are, is the reader's
// element still: members the row before had and this one lacks are gone,
// a member of another form is read afresh, and a row's order is its own.
TEST(JsonSeams, RowsReadOverTheRowBeforeAreTheReadersElements)
{
    std::string const cases[] = {
        R"([{"a":1,"b":"a text longer than sixteen bytes","c":[1,2,3]},{"a":2,"b":"x"},{"a":"3","c":[]},)"
        R"({"b":{"d":1},"a":null},{},{"a":1,"b":"y","c":[4]}])",
        R"([[1,2,[3,4]],[5],[[6]],[],[7,8,9,10]])",
        R"([{"a":{"b":{"c":1}}},{"a":{"b":2}},{"a":{"b":{"c":"t","d":false}}},{"a":{"b":{}}}])",
        R"(["a longer text with \"escapes\" \u00e9 and \ud83d\ude00 more",{"a":1},"b",7,"",[""]])",
    };
    for (auto const& text : cases) {
        JsonRows rows(text, 0);
        Json taken = Json::array();
        rows.each([&](Json& row) { taken.push_back(row); });
        EXPECT_TRUE(rows.read_through()) << text;
        auto read = read_json(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(taken, *read) << text;
        EXPECT_EQ(dump_json(taken), dump_json(*read)) << text;
    }
}

}
}
