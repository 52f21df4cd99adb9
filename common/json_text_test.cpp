#include "common/json_text.h"
#include "common/testing/array_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere::common {
namespace {

// Every key reads as the JSON writer spells it, whether it is copied as it
// stands or needs escapes.
TEST(JsonTextWriter, KeysAreWrittenAsTheJsonWriterWritesThem)
{
    std::string const keys[] = {
        "orvik_id", "", "with space", "quote\"inside", "back\\slash", "tab\there", "line\nfeed",
        std::string("nul\0byte", 8), "\x1f", "del\x7f", "caf\xC3\xA9", "bad\xFF",
    };
    for (auto const& key : keys) {
        JsonTextWriter out;
        out.text("{");
        out.key(key);
        out.value(Json(1));
        out.text("}");
        auto written = std::move(out).finish();
        auto text = prewritten_json_text(written);
        ASSERT_TRUE(text) << key;
        EXPECT_EQ(*text, "{" + dump_json(Json(key)) + ":1}") << key;
        if (key != "bad\xFF") {
            auto parsed = parse_json(*text);
            ASSERT_TRUE(parsed) << key;
            EXPECT_TRUE(parsed->contains(key)) << key;
        }
    }
}

// Plain texts are recognised eight bytes at a time: a byte that must be
// escaped or checked as UTF-8 is found wherever it stands in the word, in the
// last short word, or alone, and the key and the text read as the JSON writer
// spells them.
TEST(JsonTextWriter, EveryByteOfALongTextIsLookedAt)
{
    std::string const awkward[] = { "\"", "\\", "\n", "\x1f", std::string(1, '\0'), "\x7f", "\xC3\xA9", "\xFF", "\x80" };
    for (std::size_t length = 1; length <= 20; ++length)
        for (std::size_t at = 0; at < length; ++at)
            for (auto const& bytes : awkward) {
                auto text = std::string(length, 'x').replace(at, 1, bytes);
                JsonTextWriter out;
                out.text("{");
                out.key(text);
                out.string(text);
                out.text("}");
                auto written = std::move(out).finish();
                auto expected = "{" + dump_json(Json(text)) + ":" + dump_json(Json(text)) + "}";
                ASSERT_EQ(*prewritten_json_text(written), expected) << length << " " << at << " " << dump_json(Json(bytes));
            }
}

// A text far longer than the room the writer keeps ahead, with rows left
// out on the way, is the text of the rows kept.
TEST(RowText, LongTextWithRowsLeftOutIsWhole)
{
    Json rows = Json::array();
    Json kept = Json::array();
    for (int i = 0; i < 3000; ++i) {
        rows.push_back(i);
        if (i % 3 != 1)
            kept.push_back(Json { { "n", i }, { "text", std::string(static_cast<std::size_t>(i % 97), 'a' + i % 26) } });
    }
    auto put = [](RowText& row, auto const& source) {
        auto const& n = json_tree(source);
        int i = n.template get<int>();
        row.value("n", source);
        row.string("text", std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
        return i % 3 != 1;
    };
    // The rows as bytes, each seen where it stands, and as a tree.
    JsonTextWriter from_bytes;
    auto text = dump_json(rows);
    quillmere::testing::ArrayRows source(text);
    JsonRows list(source, text.size());
    write_rows_put(from_bytes, list, put);
    EXPECT_TRUE(list.read_through());
    EXPECT_EQ(*prewritten_json_text(std::move(from_bytes).finish()), dump_json(kept));
    JsonTextWriter out;
    write_rows_put(out, rows, put);
    auto written = std::move(out).finish();
    EXPECT_EQ(*prewritten_json_text(written), dump_json(kept));
}

// The values a daemon's rows can hold, escapes and bad bytes among them.
std::vector<Json> awkward_values()
{
    return {
        "", "plain", "quote\"inside", "back\\slash", "tab\there", "line\nfeed", std::string("nul\0byte", 8), "\x1f",
        "del\x7f", "caf\xC3\xA9", "smile \xF0\x9F\x98\x80", "bad\xFF", "cut \xE2\x82", "half \xED\xA0\x80",
        "long \xC0\xAF", "\xC2\x85next line", nullptr, true, false, 0, -12, 18446744073709551615u, 0.5, 1e300, 1.0,
        Json::array({ "a\n", 1, nullptr }), Json { { "k\"", "\x01" }, { "n", Json::object() } },
    };
}

// A row written member by member is the text the JSON writer writes of the
// same members built as a tree, whatever they hold.
TEST(RowText, WritesWhatTheJsonWriterWritesOfTheTree)
{
    auto const values = awkward_values();
    JsonTextWriter all;
    RowText whole(all);
    RowTree tree;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto const& value = values[i];
        auto key = "k" + std::to_string(i);
        JsonTextWriter one;
        RowText row(one);
        RowTree expected;
        row.value(key, value);
        expected.value(key, value);
        whole.value(key, value);
        tree.value(key, value);
        if (value.is_string()) {
            auto const& text = value.get_ref<std::string const&>();
            row.string(key + "s", text);
            expected.string(key + "s", text);
            whole.string(key + "s", text);
            tree.string(key + "s", text);
        }
        row.close();
        auto written = std::move(one).finish();
        EXPECT_EQ(*prewritten_json_text(written), dump_json(std::move(expected).take())) << i;
    }
    whole.close();
    auto written = std::move(all).finish();
    EXPECT_EQ(*prewritten_json_text(written), dump_json(std::move(tree).take()));
}

// A literal key is looked at when the program is built: a plain one is
// copied as it stands, one that needs escapes or is not ASCII is written as
// the JSON writer spells it.
TEST(RowText, LiteralKeysReadAsTheJsonWriterWritesThem)
{
    RowKey const keys[] = { "plain", "", "with space", "quote\"inside", "back\\slash", "tab\there", "\x1f", "del\x7f",
                            "caf\xC3\xA9", "bad\xFF", "sixteen_bytes_ok", "seventeen_bytes_k" };
    for (auto const& key : keys) {
        JsonTextWriter out;
        RowText row(out);
        row.value(key, Json(1));
        row.string(key, "x");
        row.close();
        auto written = std::move(out).finish();
        auto spelt = dump_json(Json(std::string(key.name())));
        EXPECT_EQ(*prewritten_json_text(written), "{" + spelt + ":1," + spelt + ":\"x\"}") << key.name();
        bool ascii = std::ranges::all_of(key.name(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        EXPECT_EQ(key.known_plain(), ascii && spelt == "\"" + std::string(key.name()) + "\"") << key.name();
    }
}

// Rows left out take back what they had put, wherever they stand; the
// daemon's rows are freed as they are read.
TEST(RowText, RowsLeftOutLeaveNothingBehind)
{
    struct {
        Json rows;
        std::string text;
    } const cases[] = {
        { Json::array({ 1, -1, 2, -2 }), R"([{"n":1},{"n":2}])" },
        { Json::array({ -1, 1 }), R"([{"n":1}])" },
        { Json::array({ -1, -2 }), "[]" },
        { Json::array({ 0 }), "[{}]" },
        { Json::array(), "[]" },
        { Json::object(), "[]" },
    };
    for (auto const& c : cases) {
        auto rows = c.rows;
        JsonTextWriter out;
        write_rows_put(out, rows, [](RowText& row, auto const& source) {
            auto const& n = json_tree(source);
            if (n != 0)
                row.value("n", Json(n.template get<int>() < 0 ? -n.template get<int>() : n.template get<int>()));
            return n.template get<int>() >= 0;
        });
        EXPECT_TRUE(rows.is_null()) << c.rows.dump();
        auto written = std::move(out).finish();
        EXPECT_EQ(*prewritten_json_text(written), c.text) << c.rows.dump();
    }
}

// Kept rooms serve the longest answers read: a longer room given back takes
// the place of the shortest one kept, and is the one taken next.
TEST(TextRooms, ALongerRoomTakesTheShortestOnesPlace)
{
    constexpr std::size_t kKiB = 1024;
    // Whatever earlier reads kept is taken first.
    for (int i = 0; i < 4; ++i)
        (void)take_text_room(256 * kKiB);
    auto room_of = [](std::size_t size) {
        std::string room;
        room.reserve(size);
        return room;
    };
    keep_text_room(room_of(300 * kKiB));
    keep_text_room(room_of(320 * kKiB));
    auto longer = room_of(700 * kKiB);
    auto const* longer_bytes = longer.data();
    keep_text_room(std::move(longer));
    auto taken = take_text_room(600 * kKiB);
    EXPECT_EQ(taken.data(), longer_bytes);
    EXPECT_TRUE(taken.empty());
    // A room shorter than every kept one is not kept in their place.
    auto other = room_of(330 * kKiB);
    auto const* other_bytes = other.data();
    keep_text_room(std::move(other));
    auto shorter = room_of(260 * kKiB);
    keep_text_room(std::move(shorter));
    auto first = take_text_room(256 * kKiB);
    auto second = take_text_room(256 * kKiB);
    EXPECT_GE(first.capacity(), 320 * kKiB);
    EXPECT_GE(second.capacity(), 320 * kKiB);
    EXPECT_TRUE(first.data() == other_bytes || second.data() == other_bytes);
}

}
}
