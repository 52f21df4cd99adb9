// Arguments nested far deeper than any record, through the real handler: the
// call answers the invalid-arguments failure and the process goes on.

#include "app/testing/handler_harness.h"
#include "common/json.h"
#include "common/testing/large_json.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmere::app {
namespace {

using common::Json;

TEST(DeepArguments, AnswerTheInvalidArgumentsFailureAndTheProcessLives)
{
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diag { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    constexpr std::size_t kDepth = 100'000;

    // The page's arguments arrive as text; the reader refuses the nesting
    // before any handler sees it.
    std::string text = R"({"orvikIds":)" + quillmere::testing::nested_arrays_text(kDepth) + "}";
    auto read = common::read_json(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, common::JsonReadFailure::Kind::TooDeep);

    struct Case {
        char const* command;
        char const* key;
        std::string failure;
    } cases[] = {
        // A body that takes the value whole.
        { "desktop_daemon_liveness_batch", "orvikIds",
          "invalid args `orvikIds` for command `desktop_daemon_liveness_batch`: nesting deeper than 512 levels" },
        // A body that wants a text.
        { "desktop_group_members", "orvikId",
          "invalid args `orvikId` for command `desktop_group_members`: invalid type: sequence, expected a string" },
    };
    for (auto const& c : cases) {
        Json args = Json::object();
        args[c.key] = quillmere::testing::nested_arrays(kDepth);
        auto answer = shell.call(c.command, std::move(args), std::chrono::seconds(30));
        ASSERT_FALSE(answer.has_value()) << c.command;
        EXPECT_EQ(answer.error(), Json(c.failure)) << c.command;
    }
    // Still serving.
    auto after = shell.call("desktop_append_diagnostic", Json { { "surface", "ui" }, { "line", "still here" } });
    EXPECT_EQ(after, (platform::InvokeResult(Json { { "status", "ok" } })));
}

}
}
