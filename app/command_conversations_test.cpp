#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/json_text.h"
#include "common/testing/temp_home.h"
#include "daemon_link/registry.h"
#include "features/conversations/conversation_summaries.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

// The digest expected for an orvik without conversations, such as o2 below, on both the live and
// the listed side.
constexpr char kEmptyDigest[] = "de76365a487b26d7e790212e267ca459877b4cd3eb5b3f4a68eef148dd42460f";

// The Chats list's commands through the handler, against the stand-in
// daemon's `orvik conversations` and its live summaries route.
class ConversationCommandsTest : public ::testing::Test {
protected:
    // Declared first because the diagnostics path is built from it. The shell comes last, so both
    // variables are set by the time the harness is constructed.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;

    // An entry left by another test would be served in place of a run and upset the counts.
    void SetUp() override { features::conversations::CONVERSATION_SUMMARIES_CACHE().empty(); }

    platform::InvokeResult call(std::string const& name, Json args = Json::object())
    {
        return shell.call(name, std::move(args));
    }

    static std::size_t listing_runs()
    {
        std::size_t runs = 0;
        // Adds one for each logged run whose arguments match exactly, so runs of other commands do
        // not count.
        for (auto const& line : standin::testing::read_log("cli"))
            runs += line["args"] == Json::array({ "orvik", "conversations", "--json" });
        return runs;
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    // Names only the first two of the listing's three arguments. The output is plain text and not
    // Json, so a test can also script something that does not parse.
    static Json listing_rule(std::string stdout_text, int exit_code = 0)
    {
        return Json { { "cli", Json::array({ "orvik", "conversations" }) }, { "stdout", std::move(stdout_text) },
                      { "exit_code", exit_code } };
    }
};

TEST_F(ConversationCommandsTest, EmptyListingIsCachedBriefly)
{
    script(Json::array({ listing_rule("{}") }));
    auto before = common::system_clock().unix_ms();
    auto first = call("desktop_conversation_summaries");
    ASSERT_TRUE(first) << first.error().dump();
    auto as_of = (*first)["as_of_ms"].get<std::int64_t>();
    EXPECT_GE(as_of, before);
    // The time is not known beforehand, so it is checked against a lower bound and then put into
    // the expected text. An output of "{}" gives empty arrays for all three lists.
    EXPECT_EQ(first->dump(), R"({"conversations":[],"direct":[],"sources":[],"cached":false,"as_of_ms":)"
                                 + std::to_string(as_of) + "}");
    EXPECT_EQ(listing_runs(), 1u);

    // Served from the stored entry: "cached" turns true, as_of_ms keeps the time of the first run,
    // and no second run is logged.
    auto again = call("desktop_conversation_summaries", Json { { "force", false } });
    ASSERT_TRUE(again) << again.error().dump();
    EXPECT_EQ(again->dump(), R"({"conversations":[],"direct":[],"sources":[],"cached":true,"as_of_ms":)"
                                 + std::to_string(as_of) + "}");
    EXPECT_EQ(listing_runs(), 1u);

    // Force runs the listing again even though the entry is still fresh.
    auto forced = call("desktop_conversation_summaries", Json { { "force", true } });
    ASSERT_TRUE(forced) << forced.error().dump();
    EXPECT_EQ((*forced)["cached"], false);
    EXPECT_EQ(listing_runs(), 2u);
}

TEST_F(ConversationCommandsTest, ForceMustBeABoolean)
{
    // Refused while the arguments are checked, so the listing is never run.
    auto refused = call("desktop_conversation_summaries", Json { { "force", "yes" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(listing_runs(), 0u);
}

TEST_F(ConversationCommandsTest, SourcesPassThroughEvenAsNull)
{
    // A "sources" that is present but null stays null, while a missing one becomes an empty array.
    // "conversations" is treated differently: an object in its place becomes an empty array.
    script(Json::array({ listing_rule(R"({"sources":null,"conversations":{"x":1}})") }));
    auto answer = call("desktop_conversation_summaries");
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_TRUE((*answer)["sources"].is_null());
    EXPECT_EQ((*answer)["conversations"], Json::array());
}

TEST_F(ConversationCommandsTest, FailedForcedRunNeverFallsBackToTheEntry)
{
    // The listing answers once, then every run fails.
    auto once = listing_rule("{}");
    // This rule is used up after one run; the failing rule behind it then answers the next.
    once["times"] = 1;
    script(Json::array({ once, listing_rule("not json", 1) }));
    auto first = call("desktop_conversation_summaries");
    ASSERT_TRUE(first) << first.error().dump();
    auto failed = call("desktop_conversation_summaries", Json { { "force", true } });
    ASSERT_FALSE(failed);
    auto const& failure = failed.error();
    EXPECT_EQ(failure["kind"], "malformed");
    EXPECT_EQ(failure["typed_message"], "This information could not be read just now.");
    EXPECT_EQ(failure["provenance"], "bridge");
    // The wording of legacy_message is left open, but it must be a text and not empty.
    EXPECT_TRUE(failure["legacy_message"].is_string() && !failure["legacy_message"].get<std::string>().empty());
    // An unforced read right after is still served from the entry.
    auto cached = call("desktop_conversation_summaries");
    ASSERT_TRUE(cached) << cached.error().dump();
    EXPECT_EQ((*cached)["cached"], true);
    EXPECT_EQ((*cached)["as_of_ms"], (*first)["as_of_ms"]);
    // The first run and the failed one. The failure neither replaced nor dropped the entry, so the
    // last read needed no run.
    EXPECT_EQ(listing_runs(), 2u);
}

TEST_F(ConversationCommandsTest, EntryAgesInWholeSecondsOnTheClock)
{
    script(Json::array({ listing_rule("{}") }));
    // This clock moves only when told to, so the age of the entry is exact. The function is called
    // directly because it takes the clock as an argument.
    common::ManualClock clock;
    namespace conv = features::conversations;
    // The answer comes written once as the page's text.
    auto read = [&] {
        auto answer = conv::conversation_summaries_blocking(false, clock);
        EXPECT_TRUE(answer);
        // The answer carries its JSON already written as text, so it has to be taken out and
        // parsed before its fields can be read.
        auto text = answer ? common::prewritten_json_text(*answer) : std::nullopt;
        EXPECT_TRUE(text);
        return text ? common::parse_json(*text).value_or(Json()) : Json();
    };
    auto first = read();
    EXPECT_EQ(first["as_of_ms"], clock.unix_ms());
    EXPECT_EQ(first["cached"], false);
    // An age of 2900 ms counts as 2 whole seconds and is still fresh. The 100 ms added below make
    // it 3 seconds, and the listing runs again.
    clock.advance(2900ms);
    auto within = read();
    EXPECT_EQ(within["cached"], true);
    EXPECT_EQ(within["as_of_ms"], first["as_of_ms"]);
    EXPECT_EQ(listing_runs(), 1u);
    clock.advance(100ms);
    auto after = read();
    EXPECT_EQ(after["cached"], false);
    EXPECT_EQ(listing_runs(), 2u);
    // Emptying the cache makes the next unforced read run again.
    conv::CONVERSATION_SUMMARIES_CACHE().empty();
    // The clock has not moved since the second run, so only the emptied cache can explain the
    // third.
    ASSERT_TRUE(conv::conversation_summaries_blocking(false, clock));
    EXPECT_EQ(listing_runs(), 3u);
}

TEST_F(ConversationCommandsTest, SeededOrviksListAndProbeAlike)
{
    auto o1 = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
    ASSERT_TRUE(o1) << o1.error();
    auto o2 = standin::testing::StandinDaemon::start({ .orvik_id = "o2" });
    ASSERT_TRUE(o2) << o2.error();
    // The records come from the running daemons, so the registry can only be written once both are
    // up.
    standin::testing::write_registry({ (*o1)->registry_record(), (*o2)->registry_record() });
    Json seed { { "conversations",
                  Json::array({ Json { { "kind", "contact" }, { "conversation_id", "c1" }, { "display_name", "Ana" },
                                       { "owner_unread_count", 2 },
                                       { "owner_device", Json { { "last_heard_at", 5 }, { "contact_id", "c1" } } } } }) },
                { "direct", Json { { "owner_unread", 0 } } },
                { "source", "live" } };
    // Only o1 gets conversations. o2 is left without the file, and its source reads "cold/stopped"
    // although it is listed as "ok".
    ASSERT_TRUE(common::write_file_atomically((*o1)->data_dir() / "conversations.json", seed.dump()));

    auto listing = call("desktop_conversation_summaries");
    ASSERT_TRUE(listing) << listing.error().dump();
    ASSERT_EQ((*listing)["conversations"].size(), 1u);
    EXPECT_EQ((*listing)["conversations"][0]["identity"], "o1");
    // Only o1 has a "direct" row. The fields its seed leaves out are filled in as null.
    EXPECT_EQ((*listing)["direct"].dump(),
              R"([{"identity":"o1","owner_unread":0,"owner_read_at":null,"last_activity_at":null,"last_message_preview":null}])");
    EXPECT_EQ((*listing)["sources"].dump(), R"([{"orvik_id":"o1","status":"ok","source":"live"},)"
                                            R"({"orvik_id":"o2","status":"ok","source":"cold/stopped"}])");

    // The device was heard from again: the digest does not move.
    seed["conversations"][0]["owner_device"]["last_heard_at"] = 99;
    ASSERT_TRUE(common::write_file_atomically((*o1)->data_dir() / "conversations.json", seed.dump()));
    auto activity = call("desktop_conversation_activity");
    ASSERT_TRUE(activity) << activity.error().dump();
    std::string const ana = "25f0c334497d9750d0bd64e5ebbdb29b51560f17b7211c1f3faa24bd7b3e72f6";
    EXPECT_EQ(activity->dump(), R"({"orviks":[{"orvik_id":"o1","live":true,"digest":")" + ana + R"(","listed":")"
                                    + ana + R"("},{"orvik_id":"o2","live":true,"digest":")" + kEmptyDigest
                                    + R"(","listed":")" + kEmptyDigest + R"("}]})");
}

TEST_F(ConversationCommandsTest, ActivityWithoutRegistryHasNoRows)
{
    // No registry was written for this home; that gives an empty list and not an error.
    auto activity = call("desktop_conversation_activity");
    ASSERT_TRUE(activity) << activity.error().dump();
    EXPECT_EQ(activity->dump(), R"({"orviks":[]})");
}

}
}
