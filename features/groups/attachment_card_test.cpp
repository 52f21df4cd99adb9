#include "features/groups/attachment_card.h"
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::features::groups {
namespace {

// A file card with `member` (a whole "key":value, or nothing) put before
// its first member, and `value` in place of its file_size.
std::string file_card(std::string const& member = "", std::string const& size = "1000")
{
    return "{" + member + R"("qm_group_attachment":"v2","kind":"file","fanout_id":"f1","file_name":"report.pdf",)"
        + R"("file_size":)" + size + R"(,"sha256":"aa","store":"uploading","share_expires_at_ms":1800000000000})";
}

constexpr char kUnsupported[] = R"({"version":"unsupported","kind":"unsupported"})";

std::string card_with(std::string const& file_name, std::string const& size)
{
    return R"({"version":"v2","kind":"file","fanout_id":"f1","file_name":")" + file_name + R"(","file_size":)" + size
        + R"(,"store":"uploading","share_expires_at_ms":1800000000000})";
}

// A card written plainly is read without the JSON reader; every text near
// one must still get the reader's verdict: the card, the unsupported card
// (marked but broken) or none.
TEST(GroupAttachmentCard, ReadsAsTheJsonReaderWouldWhateverTheWriting)
{
    std::string const card = card_with("report.pdf", "1000");
    struct {
        std::string body;
        std::string expected; // "" for no card
    } const cases[] = {
        { file_card(), card },
        { " \n\t" + file_card() + "\r\n", card },
        { "\xEF\xBB\xBF" + file_card(), card },
        // A repeated key keeps its first place and its last value.
        { file_card(R"("file_name":"old.pdf",)"), card },
        { file_card(R"("store":"bogus",)"), card },
        { file_card().substr(0, file_card().size() - 1) + R"(,"store":"bogus"})", kUnsupported },
        { file_card("", "0"), card_with("report.pdf", "0") },
        { file_card("", "18446744073709551615"), card_with("report.pdf", "18446744073709551615") },
        { file_card("", "18446744073709551616"), kUnsupported },
        { file_card("", "0123"), kUnsupported },
        { file_card("", "1.5"), kUnsupported },
        { file_card("", "1e3"), kUnsupported },
        { file_card("", "-1"), kUnsupported },
        { file_card("", "true"), kUnsupported },
        { file_card("", "null"), kUnsupported },
        { file_card("", R"("1000")"), kUnsupported },
        { file_card("", "1000 "), card },
        { file_card() + "x", kUnsupported },
        { file_card() + std::string(1, '\0'), kUnsupported },
        { file_card().substr(0, file_card().size() - 1), kUnsupported },
        { file_card().substr(0, file_card().size() - 1) + ",}", kUnsupported },
        { R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f","skill_name":" Notes ","x":{"a":[1]}})",
          R"({"version":"v1","kind":"skill","fanout_id":"f","skill_name":"Notes"})" },
        { R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f","skill_name":"N\u00f6tes"})",
          "{\"version\":\"v1\",\"kind\":\"skill\",\"fanout_id\":\"f\",\"skill_name\":\"N\xC3\xB6tes\"}" },
        { R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f","skill_name":"a\"b"})",
          R"({"version":"v1","kind":"skill","fanout_id":"f","skill_name":"a\"b"})" },
        { R"({"qm_group_attachment":"v1","kind":"skill","fanout_id":"f","skill_name":"	"})", kUnsupported },
        { R"({"qm_group_attachment_note":"x"})", kUnsupported },
        { R"({"qm_group_attachment":"v3","kind":"file","fanout_id":"f"})", kUnsupported },
        { R"({"qm_group_attachment": broken)", kUnsupported },
        { R"({"other":1})", "" },
        { "{}", "" },
        { "{ }", "" },
        { "[1]", "" },
        { "hello", "" },
    };
    for (auto const& c : cases) {
        auto read = normalize_group_attachment_card("json", c.body);
        EXPECT_EQ(read ? read->dump() : "", c.expected) << c.body;
        // The page's text of a history row puts the card member by member.
        std::string written;
        if (auto card = read_group_attachment_card("json", c.body)) {
            common::JsonTextWriter out;
            common::RowText row(out);
            card->put(row);
            row.close();
            written = *common::prewritten_json_text(std::move(out).finish());
        }
        EXPECT_EQ(written, c.expected) << c.body;
    }
}

}
}
