#include "common/json_seams.h"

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

}
}
