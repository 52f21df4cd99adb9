/*
 * Exercises the dossier rows on hand-built cards, proposals and history, and the binding history
 * reader on a file written into a temporary home. Each case builds its input in place and shares
 * nothing with the others. Where wording or member order matters, the JSON is compared as dumped
 * text, so a changed issue sentence fails here.
 */
#include "features/focus/field_office.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

namespace quillmere::features::focus {
namespace {

using daemon_link::CardProposal;
using daemon_link::RoleCard;

// A key that matches no row gives a null value, so the expectations that follow fail on their
// comparison.
Json row_of(Json const& rows, std::string const& key)
{
    for (auto const& row : rows)
        if (row["key"] == key)
            return row;
    return Json();
}

TEST(DossierSections, ThreeRowsWithIssuesAndCounts)
{
    RoleCard card;
    // 600 blanks count as empty text and still as 600 characters against the limit of 520, so one
    // body raises both issues.
    card.role = std::string(600, ' ');
    // One character past the limit of 900.
    card.ways = std::string(901, 'w');
    card.boundaries = "No purchases.";
    // Section names match by exact case: "Ways" in p3 is not counted, which leaves two proposals
    // for ways.
    std::vector<CardProposal> proposals = { { "p1", "ways", "x", "", "", "" }, { "p2", "ways", "y", "", "", "" },
                                            { "p3", "Ways", "z", "", "", "" } };
    // A history row counts under its `section` and also under its `card_section`. The first row
    // therefore counts for ways and for role, the second for role despite its numeric `section`,
    // and the bare 7 for nothing: role 2, ways 1.
    std::vector<Json> history = { Json { { "section", "ways" }, { "card_section", "role" } },
                                  Json { { "section", 42 }, { "card_section", "role" } }, Json(7) };
    auto rows = dossier_sections(card, proposals, history);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["key"], "role");
    EXPECT_EQ(rows[1]["key"], "ways");
    EXPECT_EQ(rows[2]["key"], "boundaries");

    auto role = row_of(rows, "role");
    EXPECT_EQ(role["body"], card.role); // as stored, blanks and all
    EXPECT_EQ(role["issues"].dump(), R"(["This section is empty.","This section is over the 520 character limit."])");
    EXPECT_EQ(role["ok"], false);
    EXPECT_EQ(role["history_count"], 2);
    EXPECT_EQ(role["proposal_count"], 0);
    EXPECT_FALSE(role.contains("boundary_state"));

    auto ways = row_of(rows, "ways");
    EXPECT_EQ(ways["issues"].dump(), R"(["This section is over the 900 character limit."])");
    EXPECT_EQ(ways["proposal_count"], 2);
    EXPECT_EQ(ways["history_count"], 1);

    auto boundaries = row_of(rows, "boundaries");
    // Collected in iteration order, so the check below pins the order of the members as well as
    // their names.
    std::vector<std::string> keys;
    for (auto const& [key, value] : boundaries.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "key", "label", "body", "cap", "ok", "issues", "needs_migration",
                                                "proposal_count", "history_count", "boundary_state" }));
    EXPECT_EQ(boundaries["ok"], true);
    EXPECT_EQ(boundaries["label"], "Boundaries");
    EXPECT_EQ(boundaries["cap"], 400);
    EXPECT_EQ(boundaries["boundary_state"]["status"], "legacy");
}

TEST(DossierSections, AnOlderLayoutCardSaysSoOnEverySection)
{
    RoleCard card;
    card.needs_migration = true;
    auto rows = dossier_sections(card, {}, {});
    for (auto const& row : rows) {
        EXPECT_EQ(row["needs_migration"], true);
        // The bodies are empty here, yet the layout issue stands alone: the empty-section issue is
        // not added to it.
        EXPECT_EQ(row["issues"].dump(), Json::array({ kOlderLayoutIssue }).dump());
        EXPECT_EQ(row["body"], "");
    }
}

TEST(BindingHistory, ReadableLinesInFileOrder)
{
    quillmere::testing::TempHome home;
    auto folder = home.path() / "orvik";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(read_binding_history(folder).empty());
    // Covers a CRLF ending, blank lines, padding around 42, a line with two values, which is
    // dropped whole, plain text, and a last line without a newline.
    ASSERT_TRUE(common::write_file_atomically(folder / "bindings_history.jsonl",
                                              "{\"section\":\"ways\"}\r\n\n   42\n{\"a\":1} {\"b\":2}\nnot json\n[1]"));
    auto rows = read_binding_history(folder);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dump(), R"({"section":"ways"})");
    EXPECT_EQ(rows[1].dump(), "42");
    EXPECT_EQ(rows[2].dump(), "[1]");
    EXPECT_TRUE(read_binding_history("").empty());
}

}
}
