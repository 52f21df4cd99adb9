#include "uninstall_protocol/canonical_json.h"
#include "common/testing/large_json.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::uninstall_protocol {
namespace {

using namespace std::string_literals;

TEST(RecordJson, DeepNestingAndTrailingBytesAreAContractFailure)
{
    struct Case {
        char const* name;
        std::string text;
        bool accepted;
    } cases[] = {
        { "arrays at the reader's limit", quillmere::testing::nested_arrays_text(512), true },
        { "arrays 100,000 deep", quillmere::testing::nested_arrays_text(100'000), false },
        { "objects 100,000 deep", quillmere::testing::nested_objects_text(100'000), false },
        { "junk after a NUL", "{\"a\":1}\0junk"s, false },
        { "a NUL at the end", "{\"a\":1}\n\0"s, false },
        { "white space at the end", "{\"a\":1}\n "s, true },
    };
    for (auto const& c : cases) {
        auto parsed = parse_record_json(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(parsed.error(), contract_error()) << c.name;
        }
    }
}

TEST(RecordJson, LargeObjectsCompareByNameInAnyOrder)
{
    constexpr int kMembers = 50'000;
    std::string forward_text = "{";
    std::string backward_text = "{";
    for (int i = 0; i < kMembers; ++i) {
        auto j = kMembers - 1 - i;
        forward_text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
        backward_text += (i ? ",\"m" : "\"m") + std::to_string(j) + "\":" + std::to_string(j);
    }
    auto forward = parse_record_json(forward_text + "}").value();
    auto backward = parse_record_json(backward_text + "}").value();
    EXPECT_TRUE(json_values_equal(forward, backward));
    backward["m7"] = 7.0;
    EXPECT_FALSE(json_values_equal(forward, backward));
    backward.erase("m7");
    backward["n7"] = 7;
    EXPECT_FALSE(json_values_equal(forward, backward));
}

}
}
