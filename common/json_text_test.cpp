#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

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

}
}
