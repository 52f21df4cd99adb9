// A daemon answer cut off or garbled: the command fails with the daemon
// link's text for it, the JSON reader's own words at most, and nothing of
// the reader's machinery (its name, its exception text, the bytes it read
// last) reaches the page.

#include "app/testing/standin_orvik_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::app {
namespace {

using common::Json;

class UnreadableDaemonAnswerTest : public testing::StandinOrvikTest {};

TEST_F(UnreadableDaemonAnswerTest, CommandsFailWithTheLinksTextAndNoReaderMachinery)
{
    serve();
    struct Command {
        char const* name;
        Json args;
        Json rule; // where the broken answer is served
        char const* failure; // the text it fails with, or its beginning
    } const commands[] = {
        { "desktop_contact_set_alias", Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "alias", "Ann" } },
          Json { { "path", "/api/v1/contact/set-alias" } }, "parse daemon response: " },
        { "desktop_contact_set_note", Json { { "orvikId", "o1" }, { "contactId", "c1" }, { "note", "Met in May" } },
          Json { { "tool", "contact_set_note" } }, "parse daemon response: " },
        { "desktop_conversation_mark_read",
          Json { { "orvikId", "o1" }, { "conversationKind", "contact" }, { "conversationId", "c1" } },
          Json { { "path", "/api/v1/conversation/mark-read" } }, "parse daemon response: " },
    };
    std::string const bodies[] = {
        R"({"data":{"status":"saved","alias":"Ann)", // cut inside a text
        R"({"jsonrpc":"2.0","result":)",               // cut before a value
        R"({"data":{"status":"saved"},})",             // a comma before the end
        R"({"data":"\u00zz"})",                        // a broken escape
        R"({"a":1}} and more)",                        // bytes after the value
        "not json",
        "",
    };
    for (auto const& command : commands)
        for (auto const& body : bodies) {
            auto rule = command.rule;
            rule["status"] = 200;
            rule["body_text"] = body;
            script(Json::array({ rule }));
            auto answer = call(command.name, command.args);
            auto const label = std::string(command.name) + " answered " + body;
            ASSERT_FALSE(answer.has_value()) << label << ": " << answer->dump();
            auto const text = answer.error().dump();
            for (auto const* machinery : { "json.exception", "last read", "nlohmann", "parse error" })
                EXPECT_EQ(text.find(machinery), std::string::npos) << label << ": " << text;
            ASSERT_TRUE(answer.error().is_string()) << label << ": " << text;
            EXPECT_TRUE(answer.error().get<std::string>().starts_with(command.failure)) << label << ": " << text;
        }
}

}
}
