// The field office read and the shift digest through the handler against
// the stand-in: the filter as it is read and answered, the worklog runs it
// makes, the journal's roads, the collaboration catalog's pages and the
// digest's checks.
#include "app/testing/standin_orvik_fixture.h"
#include "features/focus/field_filter.h"
#include "features/groups/group_cards.h"
#include "common/files.h"

#include <gtest/gtest.h>

#include <system_error>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

class FieldOfficeTest : public testing::StandinOrvikTest {
protected:
    // Taken once per test, so a test can name an entry's exact time later: base - 60 is when w2
    // was created.
    std::int64_t base = now();

    void SetUp() override
    {
        // Overriding SetUp replaces the fixture's own, so it is called explicitly, before anything
        // is written into the orvik's data directory.
        StandinOrvikTest::SetUp();
        std::string notes;
        // Writes one JSON object per line, newest first. The other ids are built from the entry
        // id, so w1 gets the reader id r-w1 and the task id t-w1.
        for (auto const& [id, kind, at, text] : std::vector<std::tuple<char const*, char const*, int, char const*>> {
                 { "w1", "note", 0, "abacus counted" },
                 { "w2", "output", 60, "delivered the draft" },
                 { "w3", "decision", 120, "chose the second vendor" },
             })
            notes += common::dump_json(Json { { "entry_id", id }, { "reader_id", std::string("r-") + id },
                                              { "kind", kind }, { "provenance", "self" },
                                              { "created_at", base - at }, { "text", text },
                                              { "task_id", std::string("t-") + id }, { "binding_id", nullptr } })
                + "\n";
        ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "worklog.jsonl", notes));
    }

    // Signed, so that ages can be subtracted and the results compared with the number parsed from
    // the command line.
    static std::int64_t now() { return static_cast<std::int64_t>(features::focus::unix_now_secs()); }

    // A discarded Json leaves the filter argument out altogether, while an empty object sends a
    // filter without fields. Tests that expect the read to fail use call() directly instead.
    Json office(Json filter)
    {
        Json args { { "orvikId", "o1" } };
        if (!filter.is_discarded())
            args["filter"] = std::move(filter);
        return ok("desktop_projection_field_office", std::move(args));
    }

    // The arguments of every `orvik worklog ...` (or other) run, in order.
    static std::vector<std::vector<std::string>> worklog_runs(char const* what = "worklog")
    {
        // The second argument is the subcommand, so its presence is checked before it is compared.
        // The log grows through the whole test, so the counts include earlier reads.
        std::vector<std::vector<std::string>> out;
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && line["args"].size() > 1 && line["args"][1] == what)
                out.push_back(line["args"].get<std::vector<std::string>>());
        return out;
    }

    // Replaces the whole control file. That also drops the catalog_requests recorded in it for an
    // earlier case, so each case sees only its own requests.
    static void world(Json value)
    {
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "collaboration.json",
                                                  common::dump_json(value)));
    }

    // The requests are read from the same control file that world() writes. A missing or
    // unreadable file, or one without the key, gives a null, which the caller's is_array check
    // catches.
    static Json catalog_requests()
    {
        auto text = common::read_file(standin::testing::control_dir() / "collaboration.json");
        auto parsed = text ? common::parse_json(*text) : std::unexpected(std::string());
        return parsed ? (*parsed)["catalog_requests"] : Json();
    }

    // Last seen now with a lifetime of 900 seconds, so the binding stays live for the length of a
    // test. The sighting is in milliseconds, the lifetime in seconds.
    void write_live_binding()
    {
        auto ms = now() * 1000;
        Json bindings = Json::array({ Json { { "binding_id", "b1" }, { "orvik_id", "o1" }, { "host_id", "h1" },
                                             { "last_seen_ms", ms }, { "ttl_secs", 900 } } });
        ASSERT_TRUE(common::write_file_atomically(daemon_link::orvik_root_dir() / "bindings.json",
                                                  common::dump_json(Json { { "schema_version", 2 }, { "bindings", bindings } })));
    }
};

TEST_F(FieldOfficeTest, TheFilterSteersTheWorklogRunAndIsAnsweredNormalised)
{
    auto answer = office(Json::object());
    // The keys are collected in the order of the answer, so the comparison fixes their order as
    // well as their names.
    std::vector<std::string> keys;
    for (auto const& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "orvik_id", "generated_at_ms", "bot", "history", "journal_entries",
                                                "journal_error", "next_cursor", "journal_runtime", "task_discovery",
                                                "task_cards", "task_error", "group_cards", "group_error", "skill_flow",
                                                "dossier_sections", "dossier_proposals", "filter" }));
    EXPECT_EQ(answer["filter"].dump(), R"({"query":"","kind":"all","provenance":"all","timeWindow":"week","limit":200,"cursor":"","task_ids":[]})");
    EXPECT_EQ(answer["journal_runtime"], "local_cli");
    EXPECT_TRUE(answer["journal_error"].is_null());
    ASSERT_EQ(answer["journal_entries"].size(), 3u);
    EXPECT_EQ(answer["journal_entries"][0]["entry_id"], "w1");
    // The journal rows' task ids are found, each with where it was seen.
    EXPECT_EQ(answer["task_discovery"][0].dump(), R"({"task_id":"t-w1","sources":["journal"],"envelope":false})");

    // A limit of 0 is raised to 1, both in the filter that is answered and in the --limit passed
    // to the command line.
    auto one = office(Json { { "limit", 0 }, { "kind", "note" } });
    EXPECT_EQ(one["filter"]["limit"], 1);
    auto runs = worklog_runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string> { "orvik", "worklog", "list", "o1", "--limit", "200", "--json" }));
    EXPECT_EQ(runs[1], (std::vector<std::string> { "orvik", "worklog", "list", "o1", "--limit", "1", "--kind", "note", "--json" }));

    // Both names of the task ids at once: refused before anything runs.
    auto twice = call("desktop_projection_field_office",
                      Json { { "orvikId", "o1" }, { "filter", Json { { "taskIds", Json::array() }, { "task_ids", Json::array() } } } });
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "invalid args `filter` for command `desktop_projection_field_office`: duplicate field `task_ids`");
    // Still the two runs of the earlier reads, so the doubled field was refused before the worklog
    // was asked.
    EXPECT_EQ(worklog_runs().size(), 2u);

    ASSERT_TRUE(common::write_file_atomically(data_dir("o1") / "worklog.fail", "journal store locked\n"));
    auto failed = office(Json::object());
    EXPECT_EQ(failed["journal_runtime"], "unavailable");
    EXPECT_EQ(failed["journal_error"], "WR3 worklog query unavailable: journal store locked");
    EXPECT_EQ(failed["journal_entries"].dump(), "[]");
}

TEST_F(FieldOfficeTest, ASearchGoesToTheDaemonOnlyWhileABindingIsLive)
{
    // Taken before the read, so the start of the week can be checked as a range: 604,800 seconds
    // is seven days, and the clock may tick between this line and the run.
    auto before = now();
    auto offline = office(Json { { "query", " ab " }, { "timeWindow", "week" } });
    EXPECT_EQ(offline["journal_runtime"], "offline_cli");
    ASSERT_EQ(offline["journal_entries"].size(), 1u);
    EXPECT_EQ(offline["journal_entries"][0]["entry_id"], "w1");
    auto runs = worklog_runs();
    ASSERT_EQ(runs.size(), 1u);
    // Five fixed words, the start time and three closing words. The size is asserted first because
    // the checks below index into the list.
    ASSERT_EQ(runs[0].size(), 9u);
    EXPECT_EQ((std::vector<std::string>(runs[0].begin(), runs[0].begin() + 5)),
              (std::vector<std::string> { "orvik", "worklog", "search", "o1", "--since" }));
    auto since = std::stoll(runs[0][5]);
    EXPECT_GE(since, before - 604'800);
    EXPECT_LE(since, now() - 604'800);
    // The query is trimmed from " ab " to "ab" and comes after "--", which by convention ends the
    // options, so a query that begins with a dash is not read as one.
    EXPECT_EQ((std::vector<std::string>(runs[0].begin() + 6, runs[0].end())), (std::vector<std::string> { "--json", "--", "ab" }));
    EXPECT_TRUE(sent("message_search").empty());

    // A live binding: the daemon's journal search is merged with the
    // command line's rows, each entry once.
    serve();
    // Written only now, so the first half of the test ran without a live binding and the second
    // half differs by having one.
    write_live_binding();
    auto live = office(Json { { "query", "the" }, { "timeWindow", "all" }, { "cursor", "0" } });
    EXPECT_EQ(live["journal_runtime"], "message_search_plus_cli");
    EXPECT_TRUE(live["journal_error"].is_null());
    std::vector<std::string> ids;
    for (auto const& row : live["journal_entries"])
        ids.push_back(row["entry_id"]);
    EXPECT_EQ(ids, (std::vector<std::string> { "w2", "w3" }));
    auto calls = sent("message_search");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dump(), R"({"source":"journal","query":"the","limit":200,"cursor":"0"})");
}

// The catalog is read in pages of 4, at most 3 of them, which gives at most 12 cards. Cards
// already read are kept when the reading stops early, and the sentence tells the user why the list
// may be incomplete.
TEST_F(FieldOfficeTest, TheCatalogReadsShortPagesAndSaysWhyItStopped)
{
    serve();
    auto topics = [](int from, int count) {
        Json out = Json::array();
        for (int i = from; i < from + count; ++i)
            out.push_back(Json { { "task_id", "t" + std::to_string(i) }, { "title", "Topic " + std::to_string(i) } });
        return out;
    };
    struct Case {
        char const* name;
        Json script;
        std::size_t cards;
        Json sentence;
    };
    // Thirteen topics are cut to 12, and a third page that still names a cursor also means there
    // is more. A page that returns the cursor just used would lead round in a circle, so reading
    // stops after 2 + 2 = 4 cards. A null cursor is a proper end and gives no sentence.
    Case const cases[] = {
        { "thirteen on one page", Json::array({ Json { { "topics", topics(0, 13) }, { "next_cursor", nullptr } } }), 12,
          "Some collaboration topics are shown. Open the original conversation for more." },
        { "a repeated cursor",
          Json::array({ Json { { "topics", topics(0, 2) }, { "next_cursor", "p1" } },
                        Json { { "topics", topics(2, 2) }, { "next_cursor", "p1" } } }),
          4, "Collaboration topics could not be read completely. Try again." },
        { "a missing route", Json::array({ Json { { "http_status", 404 } } }), 0,
          "Collaboration topics could not be read. Try again." },
        { "three full pages and more",
          Json::array({ Json { { "topics", topics(0, 4) }, { "next_cursor", "p1" } },
                        Json { { "topics", topics(4, 4) }, { "next_cursor", "p2" } },
                        Json { { "topics", topics(8, 4) }, { "next_cursor", "p3" } } }),
          12, "Some collaboration topics are shown. Open the original conversation for more." },
        { "the last page ends", Json::array({ Json { { "topics", topics(0, 3) }, { "next_cursor", nullptr } } }), 3, nullptr },
    };
    for (auto const& c : cases) {
        world(Json { { "catalog_script", c.script } });
        auto answer = office(Json { { "task_ids", Json::array({ " t1 " }) } });
        EXPECT_EQ(answer["task_cards"].size(), c.cards) << c.name;
        EXPECT_EQ(answer["task_error"], c.sentence) << c.name;
        // Walks to the last key, because status_source must close each card and not merely be
        // present.
        for (auto const& card : answer["task_cards"]) {
            std::string last;
            for (auto const& [key, value] : card.items())
                last = key;
            EXPECT_EQ(last, "status_source") << c.name;
            EXPECT_EQ(card["status_source"], "collaboration_catalog") << c.name;
        }
        auto requests = catalog_requests();
        ASSERT_TRUE(requests.is_array()) << c.name;
        EXPECT_LE(requests.size(), 3u) << c.name;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            auto const& body = requests[i]["body"];
            EXPECT_EQ(body["limit"], 4) << c.name;
            EXPECT_EQ(body["task_ids"].dump(), R"(["t1"])") << c.name;
            // The first request has no cursor, and each later one carries the cursor of the page
            // before it: the second request after a page ending in "p1" asks for what comes after
            // "p1".
            EXPECT_EQ(body["after"], i == 0 ? Json(nullptr) : c.script[i - 1]["next_cursor"]) << c.name;
        }
    }
}

TEST_F(FieldOfficeTest, AGroupReadThatCannotStartFailsTheWholeRead)
{
    serve();
    ASSERT_TRUE(common::write_file_atomically(
        standin::testing::control_dir() / "groups.json",
        common::dump_json(Json { { "rooms", Json::array({ Json { { "group_id", "g1" }, { "name", "Plans" },
                                                                 { "carriers", Json::array({ "o1" }) } } }) } })));
    // A read that succeeds with the same group first, so the failure below can only come from the
    // hook.
    auto answer = office(Json::object());
    ASSERT_EQ(answer["group_cards"].size(), 1u);
    EXPECT_EQ(answer["group_cards"][0]["group_id"], "g1");

    // Throws what std::thread throws when the system can't start another thread, without having to
    // exhaust the system.
    features::groups::set_group_thread_start_hook(
        [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    auto failed = call("desktop_projection_field_office", Json { { "orvikId", "o1" } });
    // Cleared before the assertions: a failed ASSERT leaves the test at once, and the hook would
    // then go on failing group reads in later tests.
    features::groups::set_group_thread_start_hook(nullptr);
    ASSERT_FALSE(failed) << common::dump_json(*failed);
    ASSERT_TRUE(failed.error().is_string()) << common::dump_json(failed.error());
    // Only the beginning is compared, since the rest is the system's error text and differs
    // between platforms.
    EXPECT_TRUE(failed.error().get<std::string>().starts_with("could not start a group read: "))
        << common::dump_json(failed.error());
}

// The orvik is checked before the period: the first row has both wrong and gets the sentence about
// the orvik. The end may not lie before the start, and the start may not be negative.
TEST_F(FieldOfficeTest, TheShiftDigestChecksItsPeriodBeforeItRuns)
{
    struct {
        char const* orvik;
        std::int64_t from;
        std::int64_t to;
        char const* failure;
    } const refused[] = {
        { "  ", 10, 5, "Choose an ORvik first." },
        { "o1", 10, 5, "Choose a valid time period." },
        { "o1", -1, 5, "Choose a valid time period." },
    };
    for (auto const& c : refused) {
        auto answer = call("desktop_shift_digest", Json { { "orvikId", c.orvik }, { "fromSecs", c.from }, { "toSecs", c.to } });
        ASSERT_FALSE(answer) << c.failure;
        EXPECT_EQ(answer.error(), c.failure);
    }
    EXPECT_TRUE(worklog_runs("shift-digest").empty());
    // A period of a single second is valid and includes its own ends: w2 was created at exactly
    // base - 60 and has to appear in it.
    auto at = base - 60;
    auto equal = ok("desktop_shift_digest", Json { { "orvikId", " o1 " }, { "fromSecs", at }, { "toSecs", at } });
    EXPECT_EQ(equal["empty"], false);
    EXPECT_EQ(equal["delivered"][0]["text"], "delivered the draft");
    auto whole = ok("desktop_shift_digest", Json { { "orvikId", "o1" }, { "fromSecs", 0 }, { "toSecs", now() } });
    EXPECT_EQ(whole["decided"][0]["text"], "chose the second vendor");
    EXPECT_EQ(whole["truncated"], false);
}

}
}
