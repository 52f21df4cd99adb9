// The stand-in's orvik subcommands as a process: the registry and folders
// they keep, both argument orders, the shared icon-letter rule, the role
// template catalog and the first-run default.

#include "standin/control.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/process.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quillmere::standin::testing {
namespace {

struct Run {
    int exit_code;
    // The parsed standard output, or one JSON string of both streams when it does not parse, so
    // usage errors can still be shown in a failure message.
    Json out;
};

Run orvik(std::vector<std::string> args)
{
    common::ProcessSpec spec;
    spec.program = standin_binary().string();
    spec.args = { "orvik" };
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    auto result = common::run_process(spec);
    // Records the failure without stopping. ASSERT_TRUE would return without a value, which a
    // function with a result does not allow, hence the separate early return.
    EXPECT_TRUE(result);
    if (!result)
        return { -1, Json() };
    return { result->exit_code, common::parse_json(result->out).value_or(Json(result->out + result->err)) };
}

// Reads the file again on each call, so a check sees what the last command left on disk. A missing
// or unreadable registry gives null.
Json registry()
{
    auto text = common::read_file(standin::orvik_root() / "orviks.json");
    return text ? common::parse_json(*text).value_or(Json()) : Json();
}

Json record(std::string const& id)
{
    auto file = registry();
    // On a null registry the lookup adds an empty entry and the loop runs zero times, so the
    // result is null just as for an unknown id.
    for (auto const& item : file["orviks"])
        if (item["orvik_id"] == id)
            return item;
    return Json();
}

TEST(StandinOrviks, CreateKeepsTheRegistryAndTheOrviksFolder)
{
    // Set up before the first command, because "scout" must not exist yet or create would be
    // refused.
    quillmere::testing::TempHome home;
    auto created = orvik({ "create", "scout", "--display-name", "Scout", "--template", "researcher", "--json" });
    // Stops the test here on failure, since the lines below read strings that a failed create
    // would not have left.
    ASSERT_EQ(created.exit_code, 0) << created.out.dump();
    EXPECT_EQ(created.out["status"], "created");
    auto entry = record("scout");
    EXPECT_EQ(registry()["schema_version"], 2);
    EXPECT_EQ(entry["display_name"], "Scout");
    EXPECT_EQ(entry["template_origin"], "researcher");
    EXPECT_EQ(entry["archived"], false);
    EXPECT_TRUE(std::regex_match(entry["created_at"].get<std::string>(), std::regex("unix:[0-9]+")));
    auto folder = std::filesystem::path(entry["data_dir"].get<std::string>());
    auto card = common::parse_json(common::read_file(folder / "card.json").value_or(""));
    ASSERT_TRUE(card);
    // Shows that the name took the place of the template's token in the card.
    EXPECT_EQ((*card)["role"], "Scout looks things up and reports what it found, with sources.");
    auto identity = common::parse_json(common::read_file(folder / "identity.json").value_or(""));
    ASSERT_TRUE(identity);
    // The character class leaves out I, L, O and U, and regex_match needs the whole id to fit, so
    // the length is checked too.
    EXPECT_TRUE(std::regex_match((*identity)["quillmere_id"].get<std::string>(), std::regex("[0-9A-HJKMNP-TV-Z]{16}")));

    auto again = orvik({ "create", "scout", "--display-name", "Scout", "--json" });
    // 1 and not 2: the words were well formed and the registry turned them down.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out["outcome"], "error");
    EXPECT_EQ(again.out["message"], "An ORvik named scout already exists on this computer.");
    auto blank = orvik({ "create", "blank-one", "--display-name", "Blank", "--json" });
    ASSERT_EQ(blank.exit_code, 0);
    // A missing record would read as null here too; it is the exit code above that shows the orvik
    // was made.
    EXPECT_TRUE(record("blank-one")["template_origin"].is_null());
}

TEST(StandinOrviks, ValuesAfterTheOptionsAndTheOlderOrder)
{
    quillmere::testing::TempHome home;
    ASSERT_EQ(orvik({ "create", "nova", "--display-name", "Nova", "--json" }).exit_code, 0);
    // The cases run in order on one orvik, each reading back one field. They pair the same word on
    // both sides of "--": --clear before it empties the division, after it becomes the division's
    // text. The last case leaves "AB1", which the refusal check further down relies on.
    struct {
        std::vector<std::string> args;
        char const* field;
        Json expected;
    } const cases[] = {
        { { "set", "name", "nova", "Nova One", "--json" }, "display_name", "Nova One" },
        { { "set", "name", "--json", "--", "nova", "--json" }, "display_name", "--json" },
        { { "set", "name", "--json", "--", "nova", "  Nova   Prime " }, "display_name", "Nova Prime" },
        { { "set", "division", "nova", "Ops", "--json" }, "division", "Ops" },
        { { "set", "division", "nova", "--clear", "--json" }, "division", nullptr },
        { { "set", "division", "--json", "--", "nova", "--clear" }, "division", "--clear" },
        { { "set", "division", "--json", "--clear", "--", "nova" }, "division", nullptr },
        { { "set", "icon-letters", "--json", "--", "nova", " ab1 " }, "icon_letters", "AB1" },
    };
    for (auto const& c : cases) {
        auto run = orvik(c.args);
        ASSERT_EQ(run.exit_code, 0) << run.out.dump();
        EXPECT_EQ(record("nova")[c.field], c.expected) << run.out.dump();
    }
    auto refused = orvik({ "set", "icon-letters", "--json", "--", "nova", "-AB" });
    // Exit code 1 shows that "-AB" got past the word parser and was refused by the icon-letter
    // rule.
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out["message"],
              "Icon letters can only be plain letters or the numbers 0-9, not symbols, emoji or circled letters.");
    // The refusal returned before saving, so the earlier letters are still there.
    EXPECT_EQ(record("nova")["icon_letters"], "AB1");
    auto cleared = orvik({ "set", "icon-letters", "--json", "--clear", "--", "nova" });
    ASSERT_EQ(cleared.exit_code, 0);
    // Clearing removes the key; a null left in its place would fail this.
    EXPECT_FALSE(record("nova").contains("icon_letters"));
    EXPECT_EQ(orvik({ "set", "name", "--json", "--", "ghost", "Ghost" }).out["message"],
              "There is no ORvik named ghost on this computer.");
}

TEST(StandinOrviks, DefaultArchiveAndTheFirstRunDefault)
{
    quillmere::testing::TempHome home;
    auto first = orvik({ "create-default", "--json" });
    ASSERT_EQ(first.exit_code, 0) << first.out.dump();
    EXPECT_EQ(first.out["status"], "created");
    // "Nova" is first in the starter pool, and its slug is the id.
    EXPECT_EQ(first.out["orvik_id"], "nova");
    EXPECT_EQ(registry()["default_orvik"], "nova");
    // Comparing the dumped text also fixes the key order, so Json must keep insertion order:
    // sorted keys would put orvik_count first. The count of 1 shows that no second orvik was made.
    EXPECT_EQ(orvik({ "create-default", "--json" }).out.dump(), R"({"status":"has_orviks","orvik_count":1})");

    auto refused = orvik({ "archive", "--json", "--", "nova" });
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out["message"].get<std::string>().find("nova is the default"), std::string::npos);
    // Three characters, the shortest id that create accepts.
    ASSERT_EQ(orvik({ "create", "bee", "--display-name", "Bee", "--json" }).exit_code, 0);
    EXPECT_EQ(orvik({ "archive", "bee", "--json" }).out["status"], "archived");
    // Refused while bee is archived; the same command passes once unarchive has run.
    EXPECT_EQ(orvik({ "default", "--json", "--", "bee" }).exit_code, 1);
    EXPECT_EQ(orvik({ "unarchive", "--json", "--", "bee" }).out["status"], "unarchived");
    EXPECT_EQ(orvik({ "default", "--json", "--", "bee" }).out["default_orvik"], "bee");
    // Read from the file, as the reply alone would not show that the change was saved.
    EXPECT_EQ(registry()["default_orvik"], "bee");
}

TEST(StandinOrviks, TheFirstRunDefaultIsNotMadeAgain)
{
    quillmere::testing::TempHome home;
    ASSERT_EQ(orvik({ "create-default", "--json" }).exit_code, 0);
    // Every orvik gone from the list: the root had orviks before.
    auto file = registry();
    // Only the list is emptied. The default_orvik_created mark stays in the file, and that is what
    // the next create-default goes by.
    file["orviks"] = Json::array();
    ASSERT_TRUE(common::write_file_atomically(standin::orvik_root() / "orviks.json", common::dump_json(file)));
    EXPECT_EQ(orvik({ "create-default", "--json" }).out.dump(), R"({"status":"not_recreated"})");
}

// The rules the page applies to the catalog: schema and version, a default
// that names a template, the name token in every role preview, ids of the
// plain pattern, and pool names that are valid and distinct by their slug.
TEST(StandinOrviks, TemplateCatalogPassesThePagesChecks)
{
    quillmere::testing::TempHome home;
    auto catalog = orvik({ "templates", "--json" }).out;
    EXPECT_EQ(catalog["schema"], "quillmere.orvik-templates");
    EXPECT_EQ(catalog["version"], 2);
    auto token = catalog["display_name_token"].get<std::string>();
    // An empty token would be found in any text, and the role check in the loop would then prove
    // nothing.
    ASSERT_FALSE(token.empty());
    std::set<std::string> ids;
    for (auto const& entry : catalog["templates"]) {
        auto id = entry["id"].get<std::string>();
        EXPECT_TRUE(std::regex_match(id, std::regex("[a-z][a-z0-9-]*"))) << id;
        // insert() reports false in `second` for an id already seen, so duplicates fail here.
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_FALSE(entry["label"].get<std::string>().empty());
        EXPECT_FALSE(entry["summary"].get<std::string>().empty());
        for (char const* section : { "role", "ways", "boundaries" })
            EXPECT_TRUE(entry["preview"][section].is_string()) << id << " " << section;
        EXPECT_NE(entry["preview"]["role"].get<std::string>().find(token), std::string::npos) << id;
    }
    EXPECT_TRUE(ids.contains(catalog["default_template_id"].get<std::string>()));
    std::set<std::string> slugs;
    for (auto const& name : catalog["default_names"]) {
        auto text = name.get<std::string>();
        // One letter and 2 to 23 more characters make names of 3 to 24.
        EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z][A-Za-z0-9 -]{2,23}"))) << text;
        std::string slug;
        // Lower case is enough to match the program's own slug as long as the pool names are
        // single plain words: "Nova" gives "nova". A name with a space would keep it here but get
        // a hyphen there.
        for (char c : text)
            slug.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        EXPECT_TRUE(slugs.insert(slug).second) << text;
    }
    // Without this, an empty name list would skip the loop and pass.
    EXPECT_FALSE(slugs.empty());
}

}
}
