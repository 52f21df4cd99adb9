#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

using testing::failure_text;

using common::Json;
using standin::testing::StandinDaemon;

// Saving role card sections through the handler, against a stand-in daemon
// serving one orvik on a real socket: its preview, apply and confirmation
// tools, and the card.json it keeps.
class CardPatchTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    // Empty until SetUp has started the daemon; `card` reads through it, so it cannot be used
    // earlier.
    std::unique_ptr<StandinDaemon> daemon;

    void SetUp() override
    {
        auto started = StandinDaemon::start({ .orvik_id = "nova" });
        // A fatal check: without a daemon there is nothing to take from `started`, and the test
        // body is skipped.
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        auto record = daemon->registry_record();
        record["display_name"] = "Nova";
        // Until this record is written the handler has no `nova` to find. A name that is not
        // registered, such as `ghost`, is refused as not available on this device.
        standin::testing::write_registry({ record }, "nova");
    }

    // Returns the handler's raw result, so a test can look at the saved value or at the failure
    // text.
    platform::InvokeResult patch(Json card_patch, std::string orvik = "nova")
    {
        return shell.call("desktop_apply_card_patch", Json { { "orvikId", orvik }, { "cardPatch", std::move(card_patch) } });
    }

    // The tool calls the daemon received, in order: name and arguments.
    static std::vector<std::pair<std::string, Json>> tool_calls()
    {
        std::vector<std::pair<std::string, Json>> calls;
        // Log lines without a `tool` field are other requests and are passed over. A call logged
        // without arguments is kept with a null in their place, so the count and order stay true.
        for (auto const& line : standin::testing::read_log("http"))
            if (line.contains("tool"))
                calls.emplace_back(line["tool"].get<std::string>(), line.value("arguments", Json()));
        return calls;
    }

    static std::vector<std::string> tool_names()
    {
        std::vector<std::string> names;
        for (auto const& [name, arguments] : tool_calls())
            names.push_back(name);
        return names;
    }

    // Reads the daemon's own file and not the reply, so a test sees what was really kept. A
    // missing or unparsable file gives null, which holds no section and so fails a comparison with
    // expected text.
    Json card() const
    {
        auto text = common::read_file(daemon->data_dir() / "card.json");
        return text ? common::parse_json(*text).value_or(Json()) : Json();
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }
};

// The keys of a patch are judged in the order they are written, and the first bad one picks the
// sentence. With `mission` before a blank `role` the answer is about the section; with the blank
// `role` first it is about the text. One section that can't be edited refuses the whole patch,
// even beside a good `ways`.
TEST_F(CardPatchTest, RefusedPatchesSendNothing)
{
    struct {
        Json patch;
        char const* refusal;
    } const cases[] = {
        { Json::object(), "Choose what to change before saving." },
        { Json::array({ "role" }), "Choose what to change before saving." },
        { Json("role"), "Choose what to change before saving." },
        { Json(nullptr), "Choose what to change before saving." },
        { Json { { "Role", "x" } }, "That section can't be edited here." },
        { Json { { "mission", "x" } }, "That section can't be edited here." },
        { Json { { "role", " \t " } }, "Type the new text before saving." },
        { Json { { "role", 5 } }, "Type the new text before saving." },
        { Json::parse(R"({"ways":"fine","mission":"x"})"), "That section can't be edited here." },
        { Json::parse(R"({"mission":"x","role":"  "})"), "That section can't be edited here." },
        { Json::parse(R"({"role":"  ","mission":"x"})"), "Type the new text before saving." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure_text(patch(c.patch)), c.refusal) << c.patch.dump();
    // The orvik is judged before the patch.
    EXPECT_EQ(failure_text(patch(Json::object(), "ghost")), "ORvik ghost is not available on this device.");
    // Checked once after all the cases: a single preview sent for any of them would show up here.
    EXPECT_TRUE(tool_calls().empty());
}

TEST_F(CardPatchTest, SavedSectionReachesTheCardThroughThreeTurns)
{
    auto saved = patch(Json { { "role", "  New role  " } });
    ASSERT_TRUE(saved) << saved.error().dump();

    auto calls = tool_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, "orvik_template_apply_preview");
    // The outer spaces are gone before the preview is sent: "  New role  " travels as "New role".
    // Comparing the dump also proves that no other field goes along.
    EXPECT_EQ(calls[0].second.dump(), R"({"card_patch":{"role":"New role"}})");
    EXPECT_EQ(calls[1].first, "orvik_template_apply_confirm");
    std::vector<std::string> keys;
    // The seven values come from the daemon's preview, so the test asks only that each is a text
    // with something in it. The names and their order are compared exactly below.
    for (auto const& [key, value] : calls[1].second.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string() && !value.get<std::string>().empty()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string> { "preview_id", "destination", "payload_digest", "base_revision",
                                                "base_digest", "result_digest", "destination_name_revision" }));
    EXPECT_EQ(calls[2].first, "confirm");
    ASSERT_TRUE(calls[2].second.is_object());
    // Two fields, the first being the id and the other the owner's "yes", leave no room for
    // anything else in the confirmation.
    EXPECT_EQ(calls[2].second.size(), 2u);
    EXPECT_EQ(calls[2].second.begin().key(), "pending_confirmation_id");
    EXPECT_EQ(calls[2].second["user_response_text"], "yes");

    EXPECT_EQ((*saved)["status"], "saved");
    EXPECT_EQ((*saved)["orvik_id"], "nova");
    EXPECT_EQ((*saved)["result"]["status"], "applied");
    // Ties the answer to this very save: the id in the result must be the one the confirm call
    // carried.
    EXPECT_EQ((*saved)["result"]["pending_confirmation_id"], calls[2].second["pending_confirmation_id"]);
    EXPECT_EQ(std::vector<std::string>({ saved->begin().key(), std::next(saved->begin()).key(),
                                         std::next(saved->begin(), 2).key() }),
              (std::vector<std::string> { "status", "orvik_id", "result" }));
    EXPECT_EQ(card()["role"], "New role");

    // A later section leaves the saved one as it was.
    ASSERT_TRUE(patch(Json { { "ways", "Reports daily" } }));
    // The second patch names only `ways`, so finding `role` unchanged shows that sections are
    // merged into the card and do not replace it.
    EXPECT_EQ(card()["role"], "New role");
    EXPECT_EQ(card()["ways"], "Reports daily");
}

TEST_F(CardPatchTest, DaemonAnswersThatAreNotASaveFail)
{
    // A complete preview answer with all seven fields as non-empty texts. Each variant below
    // spoils one field of it, so a failure can only come from that field.
    Json bind = Json::parse(R"({"preview_id":"p","destination":"card.json","payload_digest":"a","base_revision":"1",
        "base_digest":"b","result_digest":"c","destination_name_revision":"n"})");
    Json no_base = bind;
    no_base.erase("base_digest");
    Json empty_result = bind;
    empty_result["result_digest"] = "";
    // The number 1 in place of the text "1": a value of the wrong type counts as unusable and is
    // not converted.
    Json number_revision = bind;
    number_revision["base_revision"] = 1;
    struct {
        char const* name;
        Json rules;
        std::string failure;
        std::vector<std::string> tools;
    } const cases[] = {
        { "preview without base_digest", Json::array({ Json { { "tool", "orvik_template_apply_preview" }, { "payload", no_base } } }),
          "That change couldn't be saved — please try again.", { "orvik_template_apply_preview" } },
        { "preview with an empty result_digest",
          Json::array({ Json { { "tool", "orvik_template_apply_preview" }, { "payload", empty_result } } }),
          "That change couldn't be saved — please try again.", { "orvik_template_apply_preview" } },
        { "preview with a number revision",
          Json::array({ Json { { "tool", "orvik_template_apply_preview" }, { "payload", number_revision } } }),
          "That change couldn't be saved — please try again.", { "orvik_template_apply_preview" } },
        { "preview refused with a sentence",
          Json::array({ Json { { "tool", "orvik_template_apply_preview" },
                               { "payload", { { "status", "error" }, { "user_message", "  That card is busy.  " } } } } }),
          "That card is busy.", { "orvik_template_apply_preview" } },
        { "preview refused without one",
          Json::array({ Json { { "tool", "orvik_template_apply_preview" }, { "payload", { { "status", "error" } } } } }),
          "That change couldn't be saved — please try again.", { "orvik_template_apply_preview" } },
        { "apply settled at once",
          Json::array({ Json { { "tool", "orvik_template_apply_confirm" }, { "payload", { { "status", "applied" } } } } }),
          "That change couldn't be saved — please try again.",
          { "orvik_template_apply_preview", "orvik_template_apply_confirm" } },
        { "apply waiting without an id",
          Json::array({ Json { { "tool", "orvik_template_apply_confirm" },
                               { "payload", { { "status", "pending_confirmation" }, { "pending_confirmation_id", " " } } } } }),
          "That change couldn't be saved — please try again.",
          { "orvik_template_apply_preview", "orvik_template_apply_confirm" } },
        { "confirm answering saved",
          Json::array({ Json { { "tool", "confirm" }, { "payload", { { "status", "saved" } } } } }),
          "That change couldn't be saved — please try again.",
          { "orvik_template_apply_preview", "orvik_template_apply_confirm", "confirm" } },
    };
    for (auto const& c : cases) {
        // Each script replaces the one before and changes the answer of the one tool it names. The
        // other tools answer as usual, which is how the last case gets through preview and apply
        // to reach its scripted confirm.
        standin::testing::write_script(Json { { "rules", c.rules } });
        // The log still holds the calls of earlier cases. The first five cases make one call each,
        // so the sixth starts at 5 and compares only the names from there on.
        auto before = tool_calls().size();
        EXPECT_EQ(failure_text(patch(Json { { "role", "x" } })), c.failure) << c.name;
        auto names = tool_names();
        // The list of tools shows where the handler stopped: after a bad preview no apply may
        // follow, and after a bad apply no confirm.
        EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(before), names.end()), c.tools)
            << c.name;
    }
    // Looks at the card after all the cases, since a failure text alone would not show that the
    // daemon kept nothing.
    EXPECT_FALSE(card().contains("role")) << "nothing was saved";
}

}
}
