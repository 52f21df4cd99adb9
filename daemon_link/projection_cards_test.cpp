// The role card, working boundary and card proposal readers against the
// files the daemon side may leave: every one of them reads, none fails.

#include "daemon_link/projection_cards.h"
#include "common/testing/temp_home.h"
#include "tests/projection/fixtures.h"

#include <gtest/gtest.h>

namespace quillmere::daemon_link {
namespace {

using namespace quillmere::projection_testing;

// Gives each test a temporary home, the folder of orvik "a" and a record pointing at it. Members
// are initialised in the order declared, and the lambda for `record` reads `folder`, so `folder`
// has to stand above it. `home` comes first and is therefore destroyed last.
class CardFiles : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    std::filesystem::path folder = orvik_folder("a");
    RegistryRecord record = [this] {
        RegistryRecord out;
        out.orvik_id = "a";
        out.data_dir = folder;
        return out;
    }();
};

// Runs read_card over files that are absent, well formed, in the old form or broken. The rows with
// wrong types expect all texts empty, not just the wrong one: "number role" also loses its valid
// "ways".
TEST_F(CardFiles, RoleCardReadings)
{
    struct Case {
        char const* name;
        std::optional<std::string> text; // nullopt: no card.json
        char const* role;
        char const* ways;
        char const* boundaries;
        // The expected `needs_migration`. It is true in the rows with "mission" or "focus", where
        // even a valid "role" must not come through.
        bool legacy;
        char const* boundary; // the `boundary` field as JSON
    } const cases[] = {
        { "no file", std::nullopt, "", "", "", false, "null" },
        { "three texts", R"({"role":"Researcher","ways":"Reports daily","boundaries":"No purchases"})", "Researcher",
          "Reports daily", "No purchases", false, "null" },
        { "role beside mission", R"({"role":"Researcher","mission":"Old"})", "", "", "", true, "null" },
        { "focus alone", R"({"focus":1})", "", "", "", true, "null" },
        { "null role", R"({"role":null})", "", "", "", false, "null" },
        { "number role", R"({"role":5,"ways":"w"})", "", "", "", false, "null" },
        { "unknown nested key", R"({"role":"R","extra":{"deep":[1,{"x":2}]}})", "R", "", "", false, "null" },
        { "boundary as a string", R"({"role":"R","boundary":"v1.1"})", "R", "", "", false, R"("v1.1")" },
        { "array of three", R"(["R","W","B"])", "R", "W", "B", false, "null" },
        { "array of seven", R"(["R","W","B",null,null,null,{"version":"1.1"}])", "R", "W", "B", false,
          R"({"version":"1.1"})" },
        { "array of eight", R"(["R","W","B",null,null,null,null,null])", "", "", "", false, "null" },
        { "bare string", R"("R")", "", "", "", false, "null" },
        { "not JSON", "role: R", "", "", "", false, "null" },
        { "not UTF-8", "{\"role\":\"R\xE9sum\xE9\"}", "", "", "", false, "null" },
        { "blanks kept", R"({"role":"  R  ","ways":"\tW\n"})", "  R  ", "\tW\n", "", false, "null" },
        { "an unknown key twice", R"({"role":"R","note":1,"note":{"x":2}})", "R", "", "", false, "null" },
        { "role twice", R"({"role":"Old","ways":"W","role":"R"})", "R", "W", "", false, "null" },
        { "role twice, the last a number", R"({"role":"R","role":5})", "", "", "", false, "null" },
        { "boundary twice", R"({"role":"R","boundary":{"version":"1.0"},"boundary":"v1.1"})", "R", "", "", false,
          R"("v1.1")" },
        { "mission twice", R"({"role":"R","mission":"a","mission":"b"})", "", "", "", true, "null" },
    };
    for (auto const& c : cases) {
        // Removes the previous row's file, so a row without text really runs with no card.
        // Removing a file that is not there is no error.
        std::filesystem::remove(folder / "card.json");
        if (c.text)
            write_text(folder / "card.json", *c.text);
        auto card = read_card(record);
        EXPECT_EQ(card.role, c.role) << c.name;
        EXPECT_EQ(card.ways, c.ways) << c.name;
        EXPECT_EQ(card.boundaries, c.boundaries) << c.name;
        EXPECT_EQ(card.needs_migration, c.legacy) << c.name;
        // Comparing the dump shows the type as well as the value: an unset field gives null, while
        // a string keeps its quotes. In "boundary twice" the last value, a string, replaces the
        // object before it.
        EXPECT_EQ(card.boundary.dump(), c.boundary) << c.name;
        // No row gives these three anything but null, so a value here would mean the positions or
        // keys had been mixed up. "array of seven" is the row that would show a shift, as its one
        // object must land in `boundary`.
        EXPECT_TRUE(card.boundary_contract.is_null() && card.boundaries_v1_1.is_null()
                    && card.boundary_metadata.is_null())
            << c.name;
    }
    // A valid card is on disk this time, so the empty role can only come from the record having no
    // data directory.
    write_text(folder / "card.json", R"({"role":"R"})");
    RegistryRecord without_folder;
    without_folder.orvik_id = "a";
    EXPECT_EQ(read_card(without_folder).role, "");
    // A folder where the file should be.
    std::filesystem::remove(folder / "card.json");
    // The path exists but cannot be read as a file, and this too must give the empty card without
    // an exception.
    std::filesystem::create_directory(folder / "card.json");
    EXPECT_EQ(read_card(record).role, "");
}

// Works on cards built in memory, with no files. Each row compares the whole dumped state, which
// pins the key order, the labels and the default scope along with the status and reason.
TEST(WorkingBoundaries, EdgeCases)
{
    struct Case {
        char const* name;
        // A null pointer leaves all four boundary fields unset, the only row here that gives the
        // status "legacy". The others give an object, so they come out as "enforced" or
        // "unverified".
        char const* contract_json; // put in `boundary_contract` unless `in_boundary`
        bool in_boundary;
        char const* expected; // the whole boundary_state
    } const cases[] = {
        { "no contract", nullptr, false,
          R"({"contract_version":"","status":"legacy","enforced":false,"boundary_source":"unknown","boundary_source_label":"Unknown","scope":"Working boundaries","quiet_hours":"","effective_until":"","reason":"missing_contract"})" },
        { "owner, enforced", R"({"version":"V1.1","boundary_source":"Owner","enforced":true,"scope":"Work hours"})", false,
          R"({"contract_version":"1.1","status":"enforced","enforced":true,"boundary_source":"owner","boundary_source_label":"Handler","scope":"Work hours","quiet_hours":"","effective_until":"","reason":"explicit"})" },
        { "version 1.0 with enforced", R"({"version":"1.0","boundary_source":"owner","enforced":true})", false,
          R"({"contract_version":"","status":"unverified","enforced":false,"boundary_source":"owner","boundary_source_label":"Handler","scope":"Working boundaries","quiet_hours":"","effective_until":"","reason":"invalid_version"})" },
        { "enforcement absent", R"({"version":"1.1","boundary_source":"card"})", false,
          R"({"contract_version":"1.1","status":"unverified","enforced":false,"boundary_source":"card","boundary_source_label":"Card","scope":"Working boundaries","quiet_hours":"","effective_until":"","reason":"unknown_enforced_value"})" },
        { "enforced as the text true",
          R"({"version":"1.1","boundary_source":"system","enforced":"true","quiet_hours":[1],"effective_until":" 2027 "})",
          false,
          R"({"contract_version":"1.1","status":"unverified","enforced":false,"boundary_source":"system","boundary_source_label":"System","scope":"Working boundaries","quiet_hours":"","effective_until":"2027","reason":"unknown_enforced_value"})" },
        { "invalid version and unknown enforcement", R"({"version":"v 1.1","enforced":"maybe"})", false,
          R"({"contract_version":"","status":"unverified","enforced":false,"boundary_source":"unknown","boundary_source_label":"Unknown","scope":"Working boundaries","quiet_hours":"","effective_until":"","reason":"invalid_version"})" },
        { "source admin", R"({"version":"1.1","boundary_source":"admin","enforced":true,"scope":"   "})", true,
          R"({"contract_version":"1.1","status":"unverified","enforced":false,"boundary_source":"unknown","boundary_source_label":"Unknown","scope":"Working boundaries","quiet_hours":"","effective_until":"","reason":"unknown_source"})" },
    };
    for (auto const& c : cases) {
        // A new card for every row, so a contract placed in `boundary` cannot meet one left in
        // `boundary_contract`, which would take precedence.
        RoleCard card;
        if (c.contract_json)
            (c.in_boundary ? card.boundary : card.boundary_contract) = Json::parse(c.contract_json);
        // In the "owner, enforced" row "V1.1" is lowercased, recognised and written back as "1.1",
        // and the source "Owner" becomes "owner" with the label "Handler". In "source admin" a
        // scope of blanks trims to nothing and takes the default text.
        EXPECT_EQ(card_boundary_state(card).dump(), c.expected) << c.name;
    }

    // The first field holding an object is the contract; others are passed over.
    RoleCard card;
    // A string and an array stand in the two fields looked at first, so the search has to reach
    // `boundary`. Its "Not-Enforced" is folded to "not_enforced", which gives the reason expected
    // below.
    card.boundary_contract = "v1.1";
    card.boundaries_v1_1 = Json::array();
    card.boundary = Json { { "version", "1.1" }, { "boundary_source", "card" }, { "enforced", "Not-Enforced" } };
    EXPECT_EQ(card_boundary_state(card)["reason"], "not_enforced");
    // `boundary` still holds its unenforced contract. The reason changes to "explicit" only
    // because `boundary_contract` now holds an object and is looked at first.
    card.boundary_contract = Json { { "version", "1.1" }, { "boundary_source", "owner" }, { "enforced", true } };
    EXPECT_EQ(card_boundary_state(card)["reason"], "explicit");
}

// Covers the absent file, a mix of good and bad lines, and a file with invalid UTF-8. Only three
// lines of the mix survive: both with the id "p1", and the array for "p7".
TEST_F(CardFiles, ProposalLines)
{
    EXPECT_TRUE(read_card_proposals(record).empty());
    // Dropped are the text that is not JSON, the blank line, p3 without its text, p4 with a null
    // note, p5 with a repeated key, p6 with more after its object, p8 with two entries and p9 with
    // seven. The CRLF ending and the leading blanks do no harm, and the last line has no newline,
    // so the end of the file is tested too.
    write_text(folder / "card_proposals.jsonl",
               "{\"proposal_id\":\"p1\",\"section\":\"role\",\"proposed_text\":\"R\"}\r\n"
               "not json\n"
               "\n"
               "   {\"proposal_id\":\"p1\",\"section\":\"ways\",\"proposed_text\":\"W\",\"note\":\"n\",\"created_at\":\"c\","
               "\"host_id\":\"h\",\"extra\":{\"x\":1}}\n"
               "{\"proposal_id\":\"p3\",\"section\":\"ways\"}\n"
               "{\"proposal_id\":\"p4\",\"section\":\"ways\",\"proposed_text\":\"W\",\"note\":null}\n"
               "{\"proposal_id\":\"p5\",\"proposal_id\":\"p5\",\"section\":\"ways\",\"proposed_text\":\"W\"}\n"
               "{\"proposal_id\":\"p6\",\"section\":\"ways\",\"proposed_text\":\"W\"} {}\n"
               "[\"p7\",\"boundaries\",\"B\"]\n"
               "[\"p8\",\"boundaries\"]\n"
               "[\"p9\",\"boundaries\",\"B\",\"\",\"\",\"\",\"\"]");
    auto proposals = read_card_proposals(record);
    // This has to stop the test on failure, because the lines below index into the list.
    ASSERT_EQ(proposals.size(), 3u);
    // Fields that were not given come out as empty strings, not as null, and are never left out.
    EXPECT_EQ(to_json(proposals[0]).dump(),
              R"({"proposal_id":"p1","section":"role","proposed_text":"R","note":"","created_at":"","host_id":""})");
    // The second "p1" is kept beside the first, since ids are not checked for repeats. The unknown
    // key "extra" is ignored and does not reach the output.
    EXPECT_EQ(to_json(proposals[1]).dump(),
              R"({"proposal_id":"p1","section":"ways","proposed_text":"W","note":"n","created_at":"c","host_id":"h"})");
    EXPECT_EQ(proposals[2].proposal_id, "p7");

    // The byte 0xFF cannot occur in UTF-8. It sits on the second line, yet the good first line is
    // lost too, because the whole text is checked before it is split.
    write_text(folder / "card_proposals.jsonl",
               "{\"proposal_id\":\"p1\",\"section\":\"role\",\"proposed_text\":\"R\"}\n{\"note\":\"\xFF\"}\n");
    EXPECT_TRUE(read_card_proposals(record).empty());
}

}
}
