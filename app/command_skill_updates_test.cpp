#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/testing/temp_home.h"
#include "features/roster/skill_subscriptions.h"
#include "features/roster/skill_updates.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::app {
namespace {

using testing::failure_text;

namespace fs = std::filesystem;
using common::Json;
using standin::testing::StandinDaemon;

// Opening the stream truncates, so a second call replaces the earlier seed. The stream is a
// temporary that closes at the end of its statement, so the file is complete before the next
// command runs.
void write_json(fs::path const& path, Json const& value)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << value.dump();
}

// What reached the daemon: tool calls by name and arguments, the skill
// update routes by target and body. Finding the orvik in the snapshot may
// probe its health too; that is not counted.
struct SkillCall {
    std::string what;
    // For a tool call these are its arguments, or null when the log line has none. For a route it
    // is the parsed request body, or the raw text as a JSON string when parsing fails.
    Json body;
};

std::vector<SkillCall> skill_calls()
{
    std::vector<SkillCall> out;
    for (auto const& line : standin::testing::read_log("http")) {
        if (line.contains("tool")) {
            out.push_back({ line["tool"].get<std::string>(), line.value("arguments", Json()) });
            continue;
        }
        auto target = line.value("target", std::string());
        if (!target.starts_with("/api/v1/skill/"))
            continue;
        auto raw = line.value("request", std::string());
        // The log holds the raw HTTP request, and the first blank line ends its headers. The
        // offset of 4 skips the two CRLF pairs; with no blank line the body counts as empty.
        auto at = raw.find("\r\n\r\n");
        auto body = at == std::string::npos ? std::string() : raw.substr(at + 4);
        auto parsed = common::parse_json(body);
        out.push_back({ target, parsed ? *parsed : Json(body) });
    }
    return out;
}

// Subscriptions and updates through the handler, against a stand-in daemon
// serving the orvik "nova" on a real socket.
class SkillUpdateCommandsTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    // Reads home.path() in its initializer, so home has to stay declared above it: members are
    // built in declaration order.
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    // Held by pointer because starting can fail and happens in SetUp. As the last member it is
    // destroyed first, while the temporary home and the environment override are still in place.
    std::unique_ptr<StandinDaemon> daemon;

    void SetUp() override
    {
        auto started = StandinDaemon::start({ .orvik_id = "nova" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() }, "nova");
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    fs::path data(char const* name) const { return daemon->data_dir() / name; }
};

TEST_F(SkillUpdateCommandsTest, SubscriptionRowsKeepElevenKeysAndDropThoseWithoutAnId)
{
    // The first element has twelve keys and gives eleven: secret_path disappears and
    // source_contact is reduced to its display_name. In the second, an id of one space keeps the
    // row, because the id is tested as it stands and not trimmed, while contact_id 5 becomes an
    // empty string, can_stop_updates 1 becomes false and the missing forked_at becomes null.
    struct {
        Json element;
        char const* row; // empty: dropped
    } const cases[] = {
        { Json { { "subscription_id", "s-1" }, { "contact_id", "c-ana" }, { "contact_name", "Ana" },
                 { "skill_name", "notes" }, { "state", "active" }, { "role", "subscriber" }, { "catalog_id", "cat-1" },
                 { "catalog_match", { { "exact", true } } }, { "source_contact", { { "display_name", "Ana B" } } },
                 { "can_stop_updates", true }, { "forked_at", 17 }, { "secret_path", "/x" } },
          R"({"subscription_id":"s-1","contact_id":"c-ana","contact_name":"Ana","skill_name":"notes","state":"active",)"
          R"("role":"subscriber","catalog_id":"cat-1","catalog_match":{"exact":true},"source_contact_name":"Ana B",)"
          R"("can_stop_updates":true,"forked_at":17})" },
        // Wrong types count as absent; a role object passes unchanged.
        { Json { { "subscription_id", " " }, { "contact_id", 5 }, { "role", { { "kind", "source" } } },
                 { "source_contact", "Ana" }, { "can_stop_updates", 1 } },
          R"({"subscription_id":" ","contact_id":"","contact_name":"","skill_name":"","state":"",)"
          R"("role":{"kind":"source"},"catalog_id":"","catalog_match":null,"source_contact_name":"",)"
          R"("can_stop_updates":false,"forked_at":null})" },
        { Json { { "subscription_id", "" }, { "state", "active" } }, "" },
        { Json("s-2"), "" },
    };
    for (auto const& c : cases) {
        auto rows = features::roster::normalize_skill_subscription_rows(Json::array({ c.element }));
        if (*c.row == '\0') {
            EXPECT_TRUE(rows.empty()) << c.element.dump();
        } else {
            ASSERT_EQ(rows.size(), 1u) << c.element.dump();
            // Comparing dumped text pins the key order as well as the values.
            EXPECT_EQ(rows[0].dump(), c.row);
        }
    }
}

TEST_F(SkillUpdateCommandsTest, SubscriptionsAreReadFromTheListTheAnswerNames)
{
    // Whether `subscriptions` is present decides, not whether it is usable: the text "many" gives
    // an empty list and the rows beside it are ignored. A numeric scope reads as empty, and the
    // row with an empty id is dropped, leaving r-1 alone.
    struct {
        Json seed;
        char const* scope;
        std::vector<std::string> ids;
    } const cases[] = {
        { Json { { "scope", "all_contacts" }, { "subscriptions", { { { "subscription_id", "s-1" } } } } }, "all_contacts",
          { "s-1" } },
        // An older daemon's `rows` counts only without `subscriptions`.
        { Json { { "rows", { { { "subscription_id", "r-1" } }, { { "subscription_id", "" } } } } }, "", { "r-1" } },
        { Json { { "subscriptions", "many" }, { "rows", { { { "subscription_id", "r-1" } } } } }, "", {} },
        { Json { { "scope", 3 } }, "", {} },
    };
    for (auto const& c : cases) {
        write_json(data("skill-subscriptions.json"), c.seed);
        auto read = shell.call("desktop_skill_subscriptions", Json { { "orvikId", " nova " } });
        ASSERT_TRUE(read) << failure_text(read);
        std::vector<std::string> keys;
        for (auto const& [key, value] : read->items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string> { "orvik_id", "scope", "subscriptions" }));
        EXPECT_EQ((*read)["orvik_id"], "nova");
        EXPECT_EQ((*read)["scope"], c.scope) << c.seed.dump();
        std::vector<std::string> ids;
        for (auto const& row : (*read)["subscriptions"])
            ids.push_back(row["subscription_id"].get<std::string>());
        EXPECT_EQ(ids, c.ids) << c.seed.dump();
    }
    ASSERT_FALSE(skill_calls().empty());
    EXPECT_EQ(skill_calls().back().what, "skill_subscribe_list");
    EXPECT_EQ(skill_calls().back().body, Json::object());
}

TEST_F(SkillUpdateCommandsTest, StoppingUpdatesSendsTheTrimmedIdAndChecksTheOrvikFirst)
{
    write_json(data("skill-subscriptions.json"),
          Json { { "subscriptions", { { { "subscription_id", "s-1" }, { "state", "active" }, { "can_stop_updates", true } } } } });
    auto stopped = shell.call("desktop_skill_subscribe_revoke", Json { { "orvikId", "nova" }, { "subscriptionId", " s-1 " } });
    ASSERT_TRUE(stopped) << failure_text(stopped);
    EXPECT_EQ(stopped->dump(),
              R"({"orvik_id":"nova","subscription_id":"s-1","result":{"status":"revoked","subscription_id":"s-1"}})");
    // One call in the log shows that the command revokes directly and does not fetch the list
    // first.
    ASSERT_EQ(skill_calls().size(), 1u);
    EXPECT_EQ(skill_calls()[0].what, "skill_subscribe_revoke");
    EXPECT_EQ(skill_calls()[0].body.dump(), R"({"subscription_id":"s-1"})");
    auto read = shell.call("desktop_skill_subscriptions", Json { { "orvikId", "nova" } });
    ASSERT_TRUE(read) << failure_text(read);
    EXPECT_EQ((*read)["subscriptions"][0]["state"], "revoked");

    // The order of the checks shows in the first two cases, where the subscription id is empty too
    // and the ORvik message still wins. The id s-9 passes the local checks, so its refusal comes
    // after a call to the daemon.
    struct {
        Json args;
        char const* failure;
    } const cases[] = {
        { Json { { "orvikId", "" }, { "subscriptionId", "" } }, "Choose an ORvik first." },
        { Json { { "orvikId", "ghost" }, { "subscriptionId", "" } }, "ORvik ghost is not available on this device." },
        { Json { { "orvikId", "nova" }, { "subscriptionId", " \t" } }, features::roster::kPickSubscriptionFirst },
        { Json { { "orvikId", "nova" }, { "subscriptionId", "s-9" } }, "That subscription is not followed here." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure_text(shell.call("desktop_skill_subscribe_revoke", c.args)), c.failure) << c.args.dump();
    // Three calls: the revoke of s-1, the list read after it, and the revoke of s-9.
    EXPECT_EQ(skill_calls().size(), 3u) << "only the unknown subscription reaches the daemon";
}

TEST_F(SkillUpdateCommandsTest, TheListRequestSendsOnlyWhatTheDaemonUnderstands)
{
    // A limit above 500 is capped, so 10000 goes out as 500, while 0, -5 and null are left out.
    // Status is trimmed and then matched by exact case: " held " passes, HELD and pending are
    // dropped without failing the command.
    struct {
        Json args;
        char const* body;
    } const cases[] = {
        { Json { { "status", " held " }, { "limit", 10000 } }, R"({"status":"held","limit":500})" },
        { Json { { "status", "HELD" } }, "{}" },
        { Json { { "status", "pending" }, { "limit", 0 } }, "{}" },
        { Json { { "status", "all" }, { "limit", 50 } }, R"({"status":"all","limit":50})" },
        { Json { { "limit", -5 } }, "{}" },
        { Json { { "status", nullptr }, { "limit", nullptr } }, "{}" },
    };
    for (auto const& c : cases) {
        auto args = c.args;
        args["orvikId"] = "nova";
        auto read = shell.call("desktop_skill_updates", args);
        ASSERT_TRUE(read) << failure_text(read);
        auto sent = skill_calls();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().what, "/api/v1/skill/updates");
        EXPECT_EQ(sent.back().body.dump(), c.body) << c.args.dump();
    }
}

TEST_F(SkillUpdateCommandsTest, UpdateRowsCarryTheDaemonsVerdictsAndItsOwnCounts)
{
    // Four elements go in and two come out, since the one with an empty id and the bare string are
    // dropped. The count of 3.0 is a floating-point number, which is not accepted as an integer,
    // and held_count is absent.
    script(Json::array({ Json {
        { "path", "/api/v1/skill/updates" },
        { "body",
          { { "count", 3.0 },
            { "updates",
              { { { "update_id", "u-1" }, { "subscription_id", "s-1" }, { "contact_id", "c-ana" }, { "from", " Ana " },
                  { "skill_name", "notes" }, { "catalog_id", "cat-1" }, { "arrived_at", 1700000000 },
                  { "at_label", "Tue 10:00" }, { "status", "held_needs_decision" }, { "preview", "yellow" },
                  { "verdict", "red" }, { "pi_blocked", false }, { "inspectable", "true" }, { "adds_permissions", true },
                  { "changes", { "adds web access" } }, { "wants", "Web access." }, { "last_error", 4 } },
                { { "update_id", "u-2" }, { "preview", 7 }, { "verdict", "red" } },
                { { "update_id", "" }, { "status", "held_needs_decision" } },
                "u-4" } } } } } }));
    auto read = shell.call("desktop_skill_updates", Json { { "orvikId", "nova" } });
    ASSERT_TRUE(read) << failure_text(read);
    std::vector<std::string> keys;
    for (auto const& [key, value] : read->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "orvik_id", "count", "held_count", "updates" }));
    // Zero beside two surviving rows: an unusable count is not replaced by the number of rows.
    EXPECT_EQ((*read)["count"], 0);
    EXPECT_EQ((*read)["held_count"], 0);
    ASSERT_EQ((*read)["updates"].size(), 2u);
    // A preview that is text wins over verdict, so yellow stays and red is dropped; in the second
    // row preview is the number 7 and verdict fills in. The text "true" is not a boolean and gives
    // false, the number in last_error gives an empty string, and the missing decided_at gives
    // null.
    EXPECT_EQ((*read)["updates"][0].dump(),
              R"({"update_id":"u-1","subscription_id":"s-1","contact_id":"c-ana","from":" Ana ","skill_name":"notes",)"
              R"("catalog_id":"cat-1","arrived_at":1700000000,"at_label":"Tue 10:00","status":"held_needs_decision",)"
              R"("preview":"yellow","pi_blocked":false,"inspectable":false,"adds_permissions":true,)"
              R"("changes":["adds web access"],"wants":"Web access.","decided_at":null,"last_error":""})");
    EXPECT_EQ((*read)["updates"][1]["preview"], "red");

    struct {
        Json count;
        Json expected;
    } const counts[] = { { 3, 3 }, { -1, 0 }, { "3", 0 }, { nullptr, 0 } };
    for (auto const& c : counts) {
        // The list is text here and reads as empty, yet held_count stays 2, so the counts do not
        // depend on the rows.
        script(Json::array({ Json { { "path", "/api/v1/skill/updates" },
                                    { "body", { { "count", c.count }, { "held_count", 2 }, { "updates", "none" } } } } }));
        read = shell.call("desktop_skill_updates", Json { { "orvikId", "nova" } });
        ASSERT_TRUE(read) << failure_text(read);
        EXPECT_EQ((*read)["count"], c.expected) << c.count.dump();
        EXPECT_EQ((*read)["held_count"], 2);
        EXPECT_EQ((*read)["updates"], Json::array());
    }

    script(Json::array({ Json { { "path", "/api/v1/skill/updates" }, { "status", 503 }, { "body", Json::object() } } }));
    EXPECT_EQ(failure_text(shell.call("desktop_skill_updates", Json { { "orvikId", "nova" } })),
              "daemon returned HTTP 503");
}

TEST_F(SkillUpdateCommandsTest, DecidingChecksTheIdBeforeTheDecisionAndSendsNothingWhenEitherIsBad)
{
    write_json(data("skill-updates.json"),
          Json { { "updates",
                   { { { "update_id", "u-1" }, { "skill_name", "notes" }, { "status", "held_needs_decision" },
                       { "inspectable", true } } } } });
    // Decision matching is case-sensitive, so Install is refused. In the second case both the id
    // and the decision are bad and the id is reported; in the third the ORvik comes before both.
    struct {
        Json args;
        char const* failure;
    } const cases[] = {
        { Json { { "orvikId", "nova" }, { "updateId", "u-1" }, { "decision", "Install" } },
          features::roster::kChooseInstallOrSkip },
        { Json { { "orvikId", "nova" }, { "updateId", " " }, { "decision", "maybe" } }, features::roster::kPickUpdateFirst },
        { Json { { "orvikId", "" }, { "updateId", "" }, { "decision", "" } }, "Choose an ORvik first." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(failure_text(shell.call("desktop_skill_update_decide", c.args)), c.failure) << c.args.dump();
    // Also keeps the count of one below exact, because a refused call that was sent would have
    // stayed in the log.
    EXPECT_TRUE(skill_calls().empty());

    auto decided = shell.call("desktop_skill_update_decide",
                              Json { { "orvikId", "nova" }, { "updateId", " u-1 " }, { "decision", " install " } });
    ASSERT_TRUE(decided) << failure_text(decided);
    EXPECT_EQ((*decided)["orvik_id"], "nova");
    EXPECT_EQ((*decided)["update_id"], "u-1");
    EXPECT_EQ((*decided)["result"]["status"], "installed_by_owner");
    EXPECT_TRUE((*decided)["result"]["message"].is_string());
    ASSERT_EQ(skill_calls().size(), 1u);
    EXPECT_EQ(skill_calls()[0].what, "/api/v1/skill/updates/decide");
    EXPECT_EQ(skill_calls()[0].body.dump(), R"({"update_id":"u-1","decision":"install"})");

    // A refusal arrives as the link's text for its status.
    EXPECT_EQ(failure_text(shell.call("desktop_skill_update_decide",
                                      Json { { "orvikId", "nova" }, { "updateId", "u-9" }, { "decision", "skip" } })),
              "daemon returned HTTP 404");
}

}
}
