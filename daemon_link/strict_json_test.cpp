/*
 * Checks which texts the strict reader accepts and what its error says for the rest.
 */
#include "daemon_link/strict_json.h"
#include "common/testing/large_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace quillmere::daemon_link {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

TEST(StrictJson, RefusesRepeatedKeysDeepNestingAndTrailingBytes)
{
    // Keys are compared within one object only, so two records may both have orvik_id. The columns
    // count from 1: the object fills columns 1 to 20, so the NUL is at 21, and in the last row a
    // space takes 21 and the x is at 22. The s suffix keeps the bytes after the NUL in the string.
    struct Case {
        char const* name;
        std::string text;
        std::string error; // a part of the failure text; empty: accepted
    } cases[] = {
        { "arrays at the reader's limit", quillmere::testing::nested_arrays_text(512), "" },
        { "arrays 100,000 deep", quillmere::testing::nested_arrays_text(100'000),
          "nesting deeper than 512 levels" },
        { "a key given twice", R"({"orviks":[{"orvik_id":"a","orvik_id":"b"}]})", "duplicate field `orvik_id`" },
        { "the same key in two records", R"({"orviks":[{"orvik_id":"a"},{"orvik_id":"b"}]})", "" },
        { "junk after a NUL", "{\"schema_version\":2}\0junk"s, "line 1, column 21" },
        { "junk after the value", R"({"schema_version":2} x)", "line 1, column 22" },
    };
    for (auto const& c : cases) {
        auto parsed = parse_json_refusing_duplicates(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(parsed.has_value()) << c.name << ": " << (parsed ? "" : parsed.error());
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.name;
            EXPECT_THAT(parsed.error(), HasSubstr(c.error)) << c.name;
        }
    }
}

}
}
