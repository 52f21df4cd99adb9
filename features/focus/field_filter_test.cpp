// The field office's filter, its time window, the task discovery and the
// journal's own filter and merge: pure tables.
#include "features/focus/field_filter.h"
#include "features/focus/journal.h"

#include <gtest/gtest.h>

namespace quillmere::features::focus {
namespace {

// Sends a value through reading, normalising and writing back. A refusal is recorded as a failure
// and gives null, so the remaining cases still run.
Json normalised(Json const& sent)
{
    auto read = read_field_filter(sent);
    EXPECT_TRUE(read) << sent.dump();
    return read ? field_filter_json(normalize_field_filter(*read)) : Json();
}

TEST(FieldOfficeFilter, ReadsAndNormalisesEveryField)
{
    // The defaults exist twice, as member initialisers and as fallbacks in normalising; this keeps
    // the two equal.
    EXPECT_EQ(field_filter_json(normalize_field_filter({})).dump(), normalised(Json::object()).dump());
    // Each case checks one key of the normalised filter. The two array cases show values taken by
    // position: the seventh is task_ids, and a short array leaves the rest to the defaults.
    struct {
        char const* sent;
        char const* key;
        Json expected;
    } const cases[] = {
        { R"({"limit":0})", "limit", 1 },
        { R"({"limit":500})", "limit", 500 },
        { R"({"limit":501})", "limit", 500 },
        { R"({"limit":null})", "limit", 200 },
        { R"({"kind":"Note"})", "kind", "all" },
        { R"({"kind":"worknote"})", "kind", "all" },
        { R"({"kind":"decision"})", "kind", "decision" },
        { R"({"timeWindow":"year"})", "timeWindow", "week" },
        { R"({"provenance":"contacts"})", "provenance", "all" },
        { R"({"query":"\u00a0 ab \n"})", "query", "ab" },
        { R"({"taskIds":[" a ",""," ","a"]})", "task_ids", Json::array({ "a", "a" }) },
        { R"(["q","note","owner","day",3,"c",["t"]])", "task_ids", Json::array({ "t" }) },
        { R"(["q","note"])", "timeWindow", "week" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalised(Json::parse(c.sent))[c.key], c.expected) << c.sent;
    // 160 bytes is the longest id kept; 161 is dropped, not cut.
    auto long_ids = normalised(Json { { "task_ids", Json::array({ std::string(161, 'x'), std::string(160, 'y') }) } });
    EXPECT_EQ(long_ids["task_ids"], Json::array({ std::string(160, 'y') }));
    // In order: both spellings at once, a negative, a fractional and a textual limit, a kind and
    // an id of the wrong type, eight array values, and a bare string.
    for (auto refused : { R"({"taskIds":[],"task_ids":[]})", R"({"limit":-1})", R"({"limit":1.5})", R"({"limit":"2"})",
                          R"({"kind":3})", R"({"task_ids":[1]})", R"([1,2,3,4,5,6,7,8])", R"("week")" })
        EXPECT_FALSE(read_field_filter(Json::parse(refused))) << refused;
}

TEST(FieldOfficeFilter, TheWindowStartsBackFromNowAndNeverBelowZero)
{
    // 1000 is less than the 3600 seconds of an hour, so the start stops at 0.
    EXPECT_EQ(since_for_filter("hour", 1000), 0u);
    EXPECT_EQ(since_for_filter("week", 1'000'000), 1'000'000u - 604'800u);
    EXPECT_EQ(since_for_filter("month", 3'000'000), 3'000'000u - 2'592'000u);
    EXPECT_FALSE(since_for_filter("all", 1'000'000));
}

TEST(FieldOfficeFilter, DiscoveryKeepsWhereEachIdWasSeen)
{
    FieldOfficeFilter filter;
    filter.task_ids = { "ab", "b" };
    // The first row yields nothing: 42 is not a string, and the object under the inner task_id is
    // not searched, so "hidden" stays out. In the second the marker sits above "inner" and does
    // not count for it; in the third it sits below "a" and does.
    std::vector<Json> history {
        Json::parse(R"({"task_id":42,"x":{"task_id":{"task_id":"hidden"}}})"),
        Json::parse(R"({"qm_agent_task":"v1","list":[{"task_id":"inner"}]})"),
        Json::parse(R"({"taskId":" a ","deep":{"qm_agent_task":"v1"}})"),
    };
    auto journal = Json::parse(R"([{"task_id":"b"},{"task_id":"ab"}])");
    EXPECT_EQ(discover_field_task_ids(history, journal, filter).dump(),
              R"([{"task_id":"a","sources":["history"],"envelope":true},)"
              R"({"task_id":"ab","sources":["filter","journal"],"envelope":false},)"
              R"({"task_id":"b","sources":["filter","journal"],"envelope":false},)"
              R"({"task_id":"inner","sources":["history"],"envelope":false}])");
}

TEST(JournalRows, FilterKeepsKindSourceAndWindow)
{
    FieldOfficeFilter filter;
    filter.provenance = "owner";
    filter.limit = 2;
    // With the window starting at 100, entry 1 shows that the start itself is included and that
    // "operator" passes an "owner" filter. Entry 3 is later but its time is a float, and it is not
    // kept; 4 has no provenance, 5 holds its time as text, 6 is too old, and 8 comes after the
    // limit of 2 is reached.
    auto rows = Json::parse(R"([
        {"entry_id":"1","provenance":"operator","created_at":100},
        {"entry_id":"2","provenance":"owner","created_at":99.5},
        {"entry_id":"3","provenance":"owner","created_at":1e3},
        {"entry_id":"4","created_at":100},
        {"entry_id":"5","provenance":"owner","created_at":"100"},
        {"entry_id":"6","provenance":"owner","created_at":50},
        {"entry_id":"7","provenance":"owner","created_at":200},
        {"entry_id":"8","provenance":"owner","created_at":300}
    ])");
    std::vector<std::string> kept;
    for (auto const& row : filter_journal_entries(rows, filter, 100))
        kept.push_back(row["entry_id"]);
    EXPECT_EQ(kept, (std::vector<std::string> { "1", "7" }));
    // These rows have no kind, so asking for one leaves nothing, even with no window.
    filter.kind = "note";
    EXPECT_TRUE(filter_journal_entries(rows, filter, std::nullopt).empty());
}

TEST(JournalRows, MergeTakesTheCommandLineRowOncePerEntry)
{
    // A result may name a row by reader_id or entry_id: r-2 and e2 both lead to cli[1], which
    // appears once. The messages result yields no row of its own, so cli[0], matched by no journal
    // result, comes last.
    auto results = Json::parse(R"([
        {"source":"journal","entry_id":"r-2","match_snippet":"two"},
        {"source":"journal","entry_id":"e2"},
        {"source":"messages","entry_id":"e1"},
        {"source":"journal","entry_id":7,"match_snippet":"odd"},
        {"source":"journal","entry_id":"gone","match_snippet":"only here"}
    ])");
    auto cli = Json::parse(R"([{"entry_id":"e1","reader_id":"r-1"},{"entry_id":"e2","reader_id":"r-2"}])");
    auto merged = merge_journal_search(results, cli);
    ASSERT_EQ(merged.size(), 4u);
    EXPECT_EQ(merged[0], cli[1]);
    EXPECT_EQ(merged[1]["text"], "odd");
    EXPECT_EQ(merged[1]["snippet_only"], true);
    EXPECT_EQ(merged[2]["entry_id"], "gone");
    EXPECT_EQ(merged[3], cli[0]);
    EXPECT_EQ(snippet_journal_row(Json::object()).dump(),
              R"({"entry_id":null,"kind":null,"provenance":null,"contact_id":null,"task_id":null,"text":null,"binding_id":null,"created_at":null,"snippet_only":true})");
}

}
}
