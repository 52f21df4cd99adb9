#include "common/json_on_demand.h"
#include "common/json_text.h"
#include "common/testing/array_rows.h"

#include <gtest/gtest.h>

namespace quillmere::common {
namespace {

using quillmere::testing::ArrayRows;

// What the on-demand reader makes of `text` inside an array, as a tree and
// as a row seen where it stands and written: nothing when refused.
struct InArray {
    std::optional<Json> tree;
    std::optional<std::string> written;
};
InArray read_in_array(std::string const& text)
{
    auto array = "[" + text + "]";
    InArray out;
    out.tree = JsonOnDemand(array).tree();
    ArrayRows rows(array);
    std::optional<std::string> written;
    bool read = rows.each_view([&](JsonValueView const& row) {
        JsonTextWriter writer;
        writer.value(row);
        written = std::string(*prewritten_json_text(std::move(writer).finish()));
    });
    if (read)
        out.written = written;
    return out;
}

// Every literal is told as the reader tells it: the same text, or refused.
TEST(JsonOnDemand, StringLiteralsReadAsTheReaderReadsThem)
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
        auto on_demand = read_in_array(literal);
        if (read && read->is_string()) {
            ASSERT_TRUE(on_demand.tree) << literal;
            EXPECT_EQ(*on_demand.tree, Json::array({ *read })) << literal;
            ASSERT_TRUE(on_demand.written) << literal;
            EXPECT_EQ(*on_demand.written, dump_json(*read)) << literal;
        } else {
            EXPECT_FALSE(on_demand.tree) << literal;
            EXPECT_FALSE(on_demand.written) << literal;
        }
    }
}

// Each piece, put at every place in texts long enough for that, reads as
// the reader reads it wherever it falls in the library's blocks; alone, and
// with more of an answer after it.
TEST(JsonOnDemand, StringLiteralsReadAsTheReaderReadsThemWhereverAPieceFalls)
{
    std::string const pieces[] = {
        R"(\")", R"(\\)", R"(\/\n)", R"(\u00e9)", R"(\ud83d\ude00)", "\xC3\xA9", "\xF0\x9F\x98\x80",
        R"(\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\)", R"({\"k\":\"v\"})",
        // Refused wherever they fall.
        "\x01", "\t", R"(\x)", R"(\u12)", "\xC3", "\xE2\x82", R"(\)",
    };
    for (auto const& piece : pieces)
        for (std::size_t before = 0; before < 70; ++before)
            for (std::size_t tail : { 0, 1, 15, 16, 17, 40 }) {
                auto literal = "\"" + std::string(before, 'a') + piece + std::string(tail, 'b') + "\"";
                auto object = R"({"text":)" + literal + R"(,"next":"more of the answer after the text, long enough"})";
                auto read = read_json(object);
                auto on_demand = JsonOnDemand(object).tree();
                if (read) {
                    ASSERT_TRUE(on_demand) << literal;
                    EXPECT_EQ(*on_demand, *read) << literal;
                } else {
                    EXPECT_FALSE(on_demand) << literal;
                }
            }
}

// A value read on demand is the reader's own tree of it, or is refused
// when the reader refuses it; seen where it stands it is written as its
// tree is. Keys with escapes and keys given twice read as the reader reads
// them (the last value given in the first one's place).
TEST(JsonOnDemand, ValuesReadOnDemandAreTheReadersTrees)
{
    // ToTheReader: an integer past 64 bits or a number of more than 19
    // digits, which the on-demand reader leaves to the reader.
    enum Outcome { Same, BothRefuse, ToTheReader };
    struct {
        std::string text;
        Outcome outcome;
    } const cases[] = {
        { R"({"a":"x","b":[1,2,{"c":null}],"d":{},"e":[],"f":true,"g":false})", Same },
        { " { \"spaced\" : [ 1 , \"two\" ] ,\r\n\"tabs\"\t:\t{ } } ", Same },
        { R"({"esc":"a \"q\" \\ \/ \b\f\n\r\t \u0041\u00e9\u20ac","pair":"\ud83d\ude00","raw":")" "caf\xC3\xA9 \xF0\x9F\x98\x80\"}", Same },
        { R"(["\u0000 after a NUL", ""])", Same },
        { R"([0, 7, 18446744073709551615, 9999999999999999999, 18446744073709551616, 123456789012345678901])", ToTheReader },
        { R"([0, 7, 18446744073709551615, 9999999999999999999])", Same },
        { R"([-0, -1, -9223372036854775808, -9223372036854775809, 0.5, 1e3, 1E-2, -2.50, 1.0])", ToTheReader },
        { R"([-0, -1, -9223372036854775808, 0.5, 1e3, 1E-2, -2.50, 1.0])", Same },
        { R"({"a":{"b":{"c":[[["deep"]]]}}})", Same },
        { "\"plain\"", Same },
        { "12", Same },
        { "null", Same },
        { R"({"a":1,"a":2})", Same },
        { R"({"a\u0062":1})", Same },
        { "{\"caf\xC3\xA9\":1}", Same },
        { R"({"lone":"\ud83d"})", BothRefuse },
        { R"({"low first":"\ude00\ud83d"})", BothRefuse },
        { R"({"bad escape":"\x"})", BothRefuse },
        { "{\"control\":\"a\tb\"}", BothRefuse },
        { "[\"\xC3\"]", BothRefuse },
        { "[\"\xED\xA0\x80\"]", BothRefuse },
        { R"([0.1, 123.456e-7, 1E+2, 1e308, 4.9e-324, 2.2250738585072011e-308, -0.0, 0.0, 1e-400, -1e-400])", Same },
        { R"([0.30000000000000004, 9007199254740993, 18446744073709551615.0, 1.7976931348623157e308, -5e-1])", ToTheReader },
        { R"([0.30000000000000004, 9007199254740993, 184467440737095516.5, 1.7976931348623157e308, -5e-1])", Same },
        { R"([0.1234567890123456789012, 1234567890123456789.0, 0.00000000000000000000001])", ToTheReader },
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
        auto part = read_json_part(c.text, 0);
        // Inside an array, one level down, as the reader reads it there too.
        auto deeper = c.text.size() < 512 || c.text.front() != '[' ? read_in_array(c.text) : InArray {};
        switch (c.outcome) {
        case Same:
            ASSERT_TRUE(read) << c.text;
            ASSERT_TRUE(part) << c.text;
            EXPECT_EQ(*part, *read) << c.text;
            EXPECT_EQ(dump_json(*part), dump_json(*read)) << c.text;
            if (c.text.size() < 512) {
                ASSERT_TRUE(deeper.tree) << c.text;
                EXPECT_EQ(dump_json(*deeper.tree), "[" + dump_json(*read) + "]") << c.text;
                ASSERT_TRUE(deeper.written) << c.text;
                EXPECT_EQ(*deeper.written, dump_json(*read)) << c.text;
            }
            break;
        case BothRefuse:
            EXPECT_FALSE(read) << c.text;
            EXPECT_FALSE(part) << c.text;
            EXPECT_FALSE(deeper.tree) << c.text;
            EXPECT_FALSE(deeper.written) << c.text;
            break;
        case ToTheReader:
            ASSERT_TRUE(read) << c.text;
            EXPECT_FALSE(JsonOnDemand(c.text).tree()) << c.text;
            EXPECT_FALSE(deeper.tree) << c.text;
            ASSERT_TRUE(part) << c.text;
            EXPECT_EQ(dump_json(*part), dump_json(*read)) << c.text;
            break;
        }
    }
    // A value is read as deep as it stands in its whole text.
    EXPECT_TRUE(read_json_part("[[1]]", kJsonMaxDepth - 2));
    EXPECT_FALSE(read_json_part("[[1]]", kJsonMaxDepth - 1));
    // An object of many members, a key given twice among them, reads as
    // the reader reads it.
    std::string wide = "{";
    for (std::size_t i = 0; i <= 200; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += R"(,"k7":"again"})";
    ASSERT_TRUE(read_json_part(wide, 0));
    EXPECT_EQ(dump_json(*read_json_part(wide, 0)), dump_json(read_json(wide).value()));
    EXPECT_EQ(*read_in_array(wide).written, dump_json(read_json(wide).value()));
}

// A key given twice is refused when asked, wherever it stands, and only then.
TEST(JsonOnDemand, RepeatedKeysRefusedWhenAsked)
{
    for (std::string text : { R"({"a":1,"a":2})", R"({"x":[{"b":{"a":1,"\u0061":2}}]})", R"({"a":1,"b":{"a":2}})" }) {
        Json tree;
        bool refused_too = !read_json(text, DuplicateKeys::Refuse);
        bool read = JsonOnDemand(text).read([&](JsonPart& root) { return root.tree(tree, DuplicateKeys::Refuse); });
        EXPECT_EQ(read, !refused_too) << text;
        ASSERT_TRUE(JsonOnDemand(text).tree()) << text;
        EXPECT_EQ(*JsonOnDemand(text).tree(), read_json(text).value()) << text;
    }
}

// A list's rows are the reader's elements one at a time, from a list
// already read or read on demand; rows that would be refused say so and
// give no row after the first that could not be read.
TEST(JsonOnDemand, RowsOfAListOneAtATime)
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
        { R"([{"a":1},{"a":2,"a":3},{"a":4}])", 3, false },
        { R"([{"a":1},{"b":"\ud83d"},{"a":4}])", 1, true },
        { R"([{"a":1},{"a":2})", 2, true },
        { R"([{"a":1}] x)", 1, true },
        { R"({"a":1})", 0, true },
    };
    for (auto const& c : cases) {
        ArrayRows source(c.text);
        JsonRows rows(source, c.text.size());
        auto taken = rows_of(rows);
        EXPECT_EQ(taken.size(), c.taken) << c.text;
        EXPECT_EQ(rows.read_through(), !c.refused) << c.text;
        if (!c.refused) {
            auto read = read_json(c.text);
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(Json(taken), *read) << c.text;
            EXPECT_EQ(dump_json(Json(taken)), dump_json(*read)) << c.text;
        }
    }
    JsonRows read(read_json(R"([1,{"b":2}])").value());
    EXPECT_EQ(Json(rows_of(read)), read_json(R"([1,{"b":2}])").value());
    EXPECT_TRUE(read.read_through());
    JsonRows none(Json::object());
    EXPECT_TRUE(rows_of(none).empty());
    EXPECT_TRUE(none.read_through());
    // Rows no one took are read all the same to know the list reads.
    ArrayRows refused(R"([{"a":1},{"a":tru}])");
    JsonRows untaken(refused, 0);
    EXPECT_FALSE(untaken.read_through());
}

// Every member of a row seen where it stands is found under its key, as
// the reader's tree holds it (a key given twice: its last value), and a key
// the row lacks is not found, whatever bytes it shares with the row's keys.
TEST(JsonOnDemand, MembersOfARowViewAreFoundUnderTheirKeys)
{
    std::string wide = "{";
    for (std::size_t i = 0; i < 40; ++i)
        wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide += R"(,"k3":"again","":"empty"})";
    std::string const rows[] = {
        R"({"message_id":"m1","contact_id":"c1","created_at":5,"axb":1,"ayb":2,"":3})",
        R"({"a\u0062":1,"ab\"c":2,"caf\u00e9":3,"a":{"a":4,"b":5}})",
        R"({"k":1,"k":2,"other":3,"k":{"inner":true}})",
        wide,
    };
    std::string const absent[] = { "azb", "message_ie", "contact_id ", "k99", "a", "b", "ab\\c", "x" };
    for (auto const& text : rows) {
        auto tree = read_json(text);
        ASSERT_TRUE(tree && tree->is_object()) << text;
        ArrayRows source("[" + text + "]");
        JsonRows list(source, text.size());
        std::size_t seen = 0;
        list.each_row([&](auto const& row) {
            if constexpr (std::is_same_v<std::decay_t<decltype(row)>, JsonValueView>) {
                ++seen;
                EXPECT_EQ(row.size(), tree->size()) << text;
                for (auto const& [key, value] : tree->items()) {
                    auto found = row.find(key);
                    ASSERT_TRUE(found) << text << " " << key;
                    EXPECT_EQ(found->own_tree(), value) << text << " " << key;
                }
                for (auto const& key : absent)
                    if (!tree->contains(key))
                        EXPECT_FALSE(row.find(key)) << text << " " << key;
            }
        });
        EXPECT_EQ(seen, 1u) << text;
        EXPECT_TRUE(list.read_through()) << text;
    }
}

// A row read in the room of the one before it, as a list's rows are, is
// the reader's element still: members the row before had and this one
// lacks are gone, a member of another form is read afresh, and a row's
// order is its own.
TEST(JsonOnDemand, RowsReadOverTheRowBeforeAreTheReadersElements)
{
    std::string const cases[] = {
        R"([{"a":1,"b":"a text longer than sixteen bytes","c":[1,2,3]},{"a":2,"b":"x"},{"a":"3","c":[]},)"
        R"({"b":{"d":1},"a":null},{},{"a":1,"b":"y","c":[4]}])",
        R"([[1,2,[3,4]],[5],[[6]],[],[7,8,9,10]])",
        R"([{"a":{"b":{"c":1}}},{"a":{"b":2}},{"a":{"b":{"c":"t","d":false}}},{"a":{"b":{}}}])",
        R"(["a longer text with \"escapes\" \u00e9 and \ud83d\ude00 more",{"a":1},"b",7,"",[""]])",
    };
    for (auto const& text : cases) {
        ArrayRows source(text);
        JsonRows rows(source, text.size());
        Json taken = Json::array();
        std::string written = "[";
        rows.each_row([&](auto const& row) {
            JsonTextWriter writer;
            writer.value(row);
            written += std::string(*prewritten_json_text(std::move(writer).finish())) + ",";
            taken.push_back(json_tree(row));
        });
        written.back() = ']';
        EXPECT_TRUE(rows.read_through()) << text;
        auto read = read_json(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(taken, *read) << text;
        EXPECT_EQ(dump_json(taken), dump_json(*read)) << text;
        EXPECT_EQ(written, dump_json(*read)) << text;
    }
}

}
}
