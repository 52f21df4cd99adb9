#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "daemon_link/registry.h"
#include "features/roster/recruitment.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "provision/startup_pass.h"
#include "standin/testing/standin_process.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;
using platform::InvokeResult;

// The roster's registry changes through the handler, against the stand-in
// daemon's `orvik` subcommands, which keep orviks.json in the test's root.
class RosterCommandsTest : public ::testing::Test {
protected:
    // Declaration order matters: members are built top to bottom, so the directory exists before
    // `diagnostics` takes its path, and both variables are set before the harness is built.
    // Destruction runs the other way, so the directory outlives the harness.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;

    void SetUp() override
    {
        // The wait before a first orvik ends once the pass counts as settled. Without this mark,
        // the create-default cases could sit through that wait's limit.
        provision::mark_startup_provision_settled();
        std::vector<Json> records;
        // The display name starts out equal to the id, in lower case. Cases rely on that: a stored
        // "nova" means untouched, while "Nova" can only come from a rename.
        for (auto id : { "nova", "bee" }) {
            auto data = daemon_link::orvik_root_dir() / "bots" / id;
            fs::create_directories(data);
            records.push_back(Json { { "orvik_id", id }, { "display_name", id }, { "data_dir", data.string() },
                                     { "ipc_transport", "uds" }, { "ipc_endpoint", (data / "agentd.sock").string() } });
        }
        // The second argument makes nova the default, which is why the archive case archives bee
        // and expects a refusal for nova.
        standin::testing::write_registry(records, "nova");
    }

    void TearDown() override
    {
        // Recruiting can leave `serve` processes running. They are killed here because TearDown
        // runs before the fixture's members are destroyed, so no daemon is still using the
        // temporary directory when it goes. The array and empty checks come first so that
        // `args[0]` is read only when it exists.
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "serve")
                standin::testing::kill_logged_process(line);
    }

    InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    // The arguments of every `orvik ...` run, in order.
    static std::vector<Json> orvik_runs()
    {
        // The log is read again on each call and covers the whole case, so the size is a running
        // total. `serve` runs are filtered out, which lets a case count registry commands even
        // when a daemon was also started.
        std::vector<Json> out;
        for (auto const& line : standin::testing::read_log("cli"))
            if (line["args"].is_array() && !line["args"].empty() && line["args"][0] == "orvik")
                out.push_back(line["args"]);
        return out;
    }

    static Json registry()
    {
        // A missing file and unparsable text both give a null value here, not an error, so a
        // comparison against a real field then fails as a plain mismatch.
        auto text = common::read_file(daemon_link::orvik_root_dir() / "orviks.json");
        return text ? common::parse_json(*text).value_or(Json()) : Json();
    }

    static Json record(std::string const& id)
    {
        // Parses the file afresh, so the result reflects the last command. An unknown id gives
        // null. A null check on a field therefore cannot tell an absent record from an absent
        // field, and cases pair it with a check on a field that must be there.
        auto file = registry();
        for (auto const& item : file["orviks"])
            if (item["orvik_id"] == id)
                return item;
        return Json();
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    // A removal holds the desktop mutation lease.
    void hold_removal_lease() { ASSERT_TRUE(gateway::testing::hold_removal_lease()); }
};

TEST_F(RosterCommandsTest, RenameSendsTheTrimmedNameAfterTheOptions)
{
    // Padding on both values is dropped before the run: " Nova Two " arrives as "Nova Two". The
    // answer carries the handler's own fields first and the daemon's answer under `result`.
    // Comparing the dumped text pins the order of the keys as well as their values.
    auto renamed = call("desktop_set_orvik_name", Json { { "orvikId", " nova " }, { "name", " Nova Two " } });
    ASSERT_TRUE(renamed) << renamed.error().dump();
    EXPECT_EQ(renamed->dump(), R"({"status":"updated","orvik_id":"nova","display_name":"Nova Two","result":)"
                               R"({"status":"updated","orvik_id":"nova","display_name":"Nova Two"}})");
    // Fatal on purpose: the next line indexes the first run, which is undefined on an empty
    // vector.
    ASSERT_EQ(orvik_runs().size(), 1u);
    // The `--` ends the options, so whatever follows is taken as a plain value. The "--clear"
    // rename below depends on it; without the separator that name would read as a flag.
    EXPECT_EQ(orvik_runs()[0].dump(), R"(["orvik","set","name","--json","--","nova","Nova Two"])");
    EXPECT_EQ(record("nova")["display_name"], "Nova Two");

    // A name that reads like an option is still a name.
    auto dashed = call("desktop_set_orvik_name", Json { { "orvikId", "bee" }, { "name", "--clear" } });
    ASSERT_TRUE(dashed) << dashed.error().dump();
    EXPECT_EQ(record("bee")["display_name"], "--clear");
}

TEST_F(RosterCommandsTest, RenameRefusalsRunNothing)
{
    std::string chinese;
    // Each character takes three bytes in UTF-8, so this name is 48 characters but 144 bytes. Its
    // acceptance below shows that the limit counts characters, not bytes.
    for (int i = 0; i < 48; ++i)
        chinese += "\xE5\x90\x8D";
    // The length limit is tested on both sides: 49 letters are refused, 48 pass. "Nova\n" passes
    // although "a\nb" does not, because the ends are trimmed before the search for line breaks. A
    // tab and U+0085, the bytes C2 85, are refused in the same words as a newline.
    struct {
        // With both values blank, the answer is about the orvik, so the id is checked before the
        // name.
        char const* orvik;
        // The U+0085 entry is written as two adjacent literals because a hex escape takes in as
        // many hex digits as follow, and "b" is one.
        std::string name;
        char const* refusal; // nullptr: accepted
    } const cases[] = {
        { "nova", std::string(49, 'a'), "A name is at most 48 characters." },
        { "nova", "a\tb", "A name cannot contain line breaks." },
        { "nova", "a\nb", "A name cannot contain line breaks." },
        { "nova", "a\xC2\x85" "b", "A name cannot contain line breaks." },
        { "nova", "   ", "Type a name before saving." },
        { " ", "", "Choose an ORvik to rename." },
        { "nova", std::string(48, 'a'), nullptr },
        { "nova", chinese, nullptr },
        { "nova", "Nova\n", nullptr },
    };
    std::size_t accepted = 0;
    for (auto const& c : cases) {
        auto answer = call("desktop_set_orvik_name", Json { { "orvikId", c.orvik }, { "name", c.name } });
        if (c.refusal) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), c.refusal) << c.name;
        } else {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error().dump();
            ++accepted;
        }
        // The log keeps growing, so comparing it with the running total proves two things at each
        // step: a refusal added no run, and an accepted name added exactly one.
        EXPECT_EQ(orvik_runs().size(), accepted) << c.name;
    }
    // The last accepted entry was "Nova\n", so the stored value also shows that the trailing
    // newline was trimmed before it reached the daemon.
    EXPECT_EQ(record("nova")["display_name"], "Nova");
}

TEST_F(RosterCommandsTest, DivisionClearsOnBlankAndKeepsOwnerTextAsText)
{
    // For a division, blank is a request to clear it, unlike a name, where blank is refused.
    auto cleared = call("desktop_set_orvik_division", Json { { "orvikId", "nova" }, { "name", "  " } });
    ASSERT_TRUE(cleared) << cleared.error().dump();
    EXPECT_EQ(cleared->dump(), R"({"status":"updated","orvik_id":"nova","division":null,"result":)"
                               R"({"status":"updated","orvik_id":"nova","division":null}})");
    // A missing `name` and an explicit null mean the same as blank. Each still runs the daemon, so
    // these two count as the second and third runs.
    for (auto args : { Json { { "orvikId", "nova" } }, Json { { "orvikId", "nova" }, { "name", nullptr } } }) {
        auto again = call("desktop_set_orvik_division", args);
        ASSERT_TRUE(again) << again.error().dump();
        EXPECT_TRUE((*again)["division"].is_null());
    }
    // The text " --clear " has to be stored as the division "--clear" and not clear it. The first
    // and last runs below show the difference: the flag stands before `--`, the owner's text after
    // the id.
    auto set = call("desktop_set_orvik_division", Json { { "orvikId", "nova" }, { "name", " --clear " } });
    ASSERT_TRUE(set) << set.error().dump();
    EXPECT_EQ((*set)["division"], "--clear");
    EXPECT_EQ(record("nova")["division"], "--clear");

    auto runs = orvik_runs();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].dump(), R"(["orvik","set","division","--json","--clear","--","nova"])");
    EXPECT_EQ(runs[3].dump(), R"(["orvik","set","division","--json","--","nova","--clear"])");

    // 24 characters is the longest division accepted, and this makes the fifth run. The
    // 25-character name and the blank id that follow are refused without one, so the final count
    // stays at five.
    EXPECT_TRUE(call("desktop_set_orvik_division", Json { { "orvikId", "nova" }, { "name", std::string(24, 'd') } }));
    auto long_one = call("desktop_set_orvik_division", Json { { "orvikId", "nova" }, { "name", std::string(25, 'd') } });
    ASSERT_FALSE(long_one);
    EXPECT_EQ(long_one.error(), "A division name is at most 24 characters.");
    auto no_orvik = call("desktop_set_orvik_division", Json { { "orvikId", "  " }, { "name", "Ops" } });
    ASSERT_FALSE(no_orvik);
    EXPECT_EQ(no_orvik.error(), "Choose an ORvik to move.");
    EXPECT_EQ(orvik_runs().size(), 5u);
}

TEST_F(RosterCommandsTest, ATextHoldingNulIsRefusedBeforeTheDaemonRuns)
{
    using namespace std::string_literals;
    // The `s` suffix builds strings of full length, so the NUL and the text after it survive; a
    // plain literal would end at the NUL. Process arguments also end at a NUL, so "nova\0bee"
    // passed on would arrive as "nova" and rename the wrong orvik.
    struct {
        char const* command;
        Json args;
    } const cases[] = {
        { "desktop_set_orvik_name", Json { { "orvikId", "nova\0bee"s }, { "name", "Renamed" } } },
        { "desktop_set_orvik_division", Json { { "orvikId", "nova" }, { "name", "Ops\0Secret"s } } },
    };
    for (auto const& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command << " " << c.args.dump() << ": " << answer->dump();
        EXPECT_EQ(answer.error(), "That text contains a character Quillmere can't use.") << c.args.dump();
    }
    EXPECT_TRUE(orvik_runs().empty());
    // Had the id been cut at its NUL, this would read "Renamed".
    EXPECT_EQ(record("nova")["display_name"], "nova");
    EXPECT_TRUE(record("nova")["division"].is_null());
}

TEST_F(RosterCommandsTest, IconLettersAreJudgedByTheDaemonAndReachTheSnapshot)
{
    // Letters go to the daemon untrimmed, unlike names: the logged argument is still " ab1 ".
    // Trimming and upper-casing to "AB1" show up only in the daemon's answer, and the command
    // passes that form on.
    auto saved = call("desktop_set_orvik_icon_letters", Json { { "orvikId", "nova" }, { "letters", " ab1 " } });
    ASSERT_TRUE(saved) << saved.error().dump();
    EXPECT_EQ(saved->dump(), R"({"status":"saved","orvik_id":"nova","icon_letters":"AB1","result":)"
                             R"({"status":"saved","orvik_id":"nova","icon_letters":"AB1"}})");
    ASSERT_EQ(orvik_runs().size(), 1u);
    EXPECT_EQ(orvik_runs()[0].dump(), R"(["orvik","set","icon-letters","--json","--","nova"," ab1 "])");
    EXPECT_EQ(record("nova")["icon_letters"], "AB1");

    auto snapshot = call("desktop_projection_snapshot", Json::object());
    ASSERT_TRUE(snapshot) << snapshot.error().dump();
    // Only nova appears: an orvik without letters has no entry in the map.
    EXPECT_EQ((*snapshot)["icon_letters"].dump(), R"({"nova":"AB1"})");

    // The first entry is three sharp s characters; in Unicode's full upper-casing each becomes
    // "SS", and it is refused for length. "ABC!" is also too long but gets the symbol sentence, so
    // that complaint wins when both apply.
    struct {
        char const* letters;
        char const* refusal;
    } const refusals[] = {
        { "\xC3\x9F\xC3\x9F\xC3\x9F",
          "Icon letters are at most 3 characters. Some letters, such as a vowel sign joined to a letter, use two." },
        { "ABC!", "Icon letters can only be plain letters or the numbers 0-9, not symbols, emoji or circled letters." },
        { "-AB", "Icon letters can only be plain letters or the numbers 0-9, not symbols, emoji or circled letters." },
    };
    for (auto const& c : refusals) {
        auto refused = call("desktop_set_orvik_icon_letters", Json { { "orvikId", "nova" }, { "letters", c.letters } });
        ASSERT_FALSE(refused) << c.letters;
        EXPECT_EQ(refused.error(), c.refusal) << c.letters;
    }
    // The refused "-AB" was still sent, placed after `--`. The check happens in the daemon, so
    // this refusal leaves a run in the log.
    EXPECT_EQ(orvik_runs().back().dump(), R"(["orvik","set","icon-letters","--json","--","nova","-AB"])");

    // Blank is judged before the run and turned into `--clear`. Clearing removes the key from the
    // record instead of storing null, which is why `contains` is checked below.
    auto cleared = call("desktop_set_orvik_icon_letters", Json { { "orvikId", "nova" }, { "letters", "  " } });
    ASSERT_TRUE(cleared) << cleared.error().dump();
    EXPECT_TRUE((*cleared)["icon_letters"].is_null());
    EXPECT_EQ(orvik_runs().back().dump(), R"(["orvik","set","icon-letters","--json","--clear","--","nova"])");
    EXPECT_FALSE(record("nova").contains("icon_letters"));

    // An unknown id, by contrast, is refused with no daemon run. The message names the trimmed id.
    auto runs = orvik_runs().size();
    auto ghost = call("desktop_set_orvik_icon_letters", Json { { "orvikId", " ghost " }, { "letters", "AB" } });
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error(), "ORvik ghost is not available on this device.");
    EXPECT_EQ(orvik_runs().size(), runs);
}

TEST_F(RosterCommandsTest, DefaultIsTrustedOnlyOnceTheRegistrySaysSo)
{
    auto saved = call("desktop_orvik_default_set", Json { { "orvikId", " bee " } });
    ASSERT_TRUE(saved) << saved.error().dump();
    EXPECT_EQ(saved->dump(), R"({"status":"saved","default_orvik":"bee","result":)"
                             R"({"status":"saved","default_orvik":"bee","orvik_id":"bee"}})");
    EXPECT_EQ(orvik_runs().back().dump(), R"(["orvik","default","--json","--","bee"])");

    // A daemon that says yes and changes nothing.
    script(Json::array({ Json { { "cli", { "orvik", "default" } }, { "exit_code", 0 }, { "stdout", "{}" } } }));
    // The previous step left bee as the default, and this scripted run changes nothing. Asking for
    // nova therefore finds bee in the registry, and exit code 0 is not enough. Asking for bee here
    // would match the registry and prove nothing.
    auto unverified = call("desktop_orvik_default_set", Json { { "orvikId", "nova" } });
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error(), "Quillmere could not verify the new default ORvik. Nothing changed on this screen.");

    // The scripted success is still in force, so the run passes and only the reading of the
    // registry fails. That gets its own sentence, apart from a registry that names another
    // default.
    fs::remove(daemon_link::orvik_root_dir() / "orviks.json");
    auto unread = call("desktop_orvik_default_set", Json { { "orvikId", "nova" } });
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error(), "Quillmere could not read the ORvik list after that change.");

    auto empty = call("desktop_orvik_default_set", Json { { "orvikId", "  " } });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Choose an ORvik to make the default.");
}

TEST_F(RosterCommandsTest, ArchiveAndUnarchive)
{
    auto archived = call("desktop_orvik_archive", Json { { "orvikId", "bee" } });
    ASSERT_TRUE(archived) << archived.error().dump();
    EXPECT_EQ(archived->dump(), R"({"status":"archived","orvik_id":"bee","result":{"status":"archived","orvik_id":"bee"}})");
    EXPECT_EQ(orvik_runs().back().dump(), R"(["orvik","archive","--json","--","bee"])");
    EXPECT_EQ(record("bee")["archived"], true);
    EXPECT_TRUE(record("bee")["archived_at"].is_string());

    auto back = call("desktop_orvik_unarchive", Json { { "orvikId", "bee" } });
    ASSERT_TRUE(back) << back.error().dump();
    EXPECT_EQ((*back)["status"], "unarchived");
    // Bringing an orvik back stores false; the field is not dropped.
    EXPECT_EQ(record("bee")["archived"], false);

    // The daemon's own refusal reaches the page word for word.
    auto refused = call("desktop_orvik_archive", Json { { "orvikId", "nova" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "nova is the default ORvik. Make another ORvik the default before archiving this one.");

    // The daemon's `status` is used when it is a string, even an empty one. The number 7 or a
    // missing field falls back to the command's own word, "archived" or "unarchived".
    struct {
        char const* name;
        char const* stdout_text;
        char const* status;
    } const words[] = {
        { "desktop_orvik_archive", R"({"status":7})", "archived" },
        { "desktop_orvik_unarchive", R"({})", "unarchived" },
        { "desktop_orvik_archive", R"({"status":""})", "" },
    };
    for (auto const& c : words) {
        // The rule names only the first word, `orvik`, so one rule shape serves both commands. It
        // gives no exit code, and the run counts as a success.
        script(Json::array({ Json { { "cli", { "orvik" } }, { "stdout", c.stdout_text } } }));
        auto answer = call(c.name, Json { { "orvikId", "bee" } });
        ASSERT_TRUE(answer) << answer.error().dump();
        EXPECT_EQ((*answer)["status"], c.status) << c.stdout_text;
    }
    for (auto [name, sentence] : { std::pair { "desktop_orvik_archive", "Choose an ORvik before archiving." },
                                   std::pair { "desktop_orvik_unarchive", "Choose an ORvik before bringing it back." } }) {
        auto empty = call(name, Json { { "orvikId", " " } });
        ASSERT_FALSE(empty);
        EXPECT_EQ(empty.error(), sentence);
    }
}

TEST_F(RosterCommandsTest, RecruitingCreatesAndStartsTheNewOrvik)
{
    auto created = call("desktop_recruitment_create_orvik",
                        Json { { "request", Json { { "orvik_id", "nova-2" }, { "display_name", "NOVA 2" },
                                                   { "template", "writer" }, { "blank_start", false } } } });
    ASSERT_TRUE(created) << created.error().dump();
    // Collects the keys in the order they were written, so the comparison covers order as well as
    // presence.
    std::vector<std::string> keys;
    for (auto const& [key, value] : created->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "status", "orvik_id", "display_name", "create_args", "result", "runtime" }));
    EXPECT_EQ((*created)["status"], "created");
    EXPECT_EQ((*created)["create_args"].dump(),
              R"(["orvik","create","nova-2","--display-name","NOVA 2","--template","writer","--json"])");
    // The answer reports the exact arguments that were run, so the two lists must be equal.
    EXPECT_EQ(orvik_runs().back(), (*created)["create_args"]);
    EXPECT_EQ((*created)["result"]["template"], "writer");
    EXPECT_EQ((*created)["runtime"].dump(), R"({"state":"ready","spawn_attempted":true})");

    // The new orvik's own daemon answers.
    bool serving = false;
    // Searches the whole logged line, so the check does not depend on which field carries the id.
    // The fixture's own ids, nova and bee, cannot match "nova-2".
    for (auto const& line : standin::testing::read_log("listening"))
        serving = serving || line.dump().find("nova-2") != std::string::npos;
    EXPECT_TRUE(serving);
    auto card = common::read_file(daemon_link::orvik_root_dir() / "bots" / "nova-2" / "card.json");
    ASSERT_TRUE(card);
    EXPECT_NE(card->find("NOVA 2 drafts and edits"), std::string::npos);
    auto snapshot = call("desktop_projection_snapshot", Json::object());
    ASSERT_TRUE(snapshot) << snapshot.error().dump();
    // The checks inside the loop run only for a matching row. Without this flag, a roster lacking
    // the new orvik would pass unnoticed.
    bool listed = false;
    for (auto const& row : (*snapshot)["roster"])
        if (row["orvik_id"] == "nova-2") {
            listed = true;
            EXPECT_EQ(row["role"], "NOVA 2 drafts and edits texts in the owner's voice.");
            EXPECT_EQ(row["quillmere_id"].get<std::string>().size(), 16u);
        }
    EXPECT_TRUE(listed);
}

TEST_F(RosterCommandsTest, AFailedStartStillAnswersCreated)
{
    // Only `serve` is scripted to fail, so the create itself goes through. The orvik then exists
    // although its daemon did not start, and the answer stays a success with the trouble described
    // under `runtime`.
    script(Json::array({ Json { { "cli", { "serve" } }, { "exit_code", 3 } } }));
    // Uses the camelCase spelling of the fields, where the previous case uses snake_case; both are
    // accepted. A template of spaces counts as none, so it neither clashes with the blank start
    // nor adds `--template` to the arguments.
    auto created = call("desktop_recruitment_create_orvik",
                        Json { { "request", Json { { "orvikId", " scout " }, { "displayName", " Scout " },
                                                   { "blankStart", true }, { "template", "   " } } } });
    ASSERT_TRUE(created) << created.error().dump();
    EXPECT_EQ((*created)["status"], "created");
    EXPECT_EQ((*created)["create_args"].dump(), R"(["orvik","create","scout","--display-name","Scout","--json"])");
    EXPECT_EQ((*created)["runtime"]["state"], "not_ready");
    EXPECT_TRUE((*created)["runtime"]["message"].is_string());
    EXPECT_FALSE((*created)["runtime"]["message"].get<std::string>().empty());
    // Only `state` and `message` are present: the `spawn_attempted` field of a ready runtime is
    // left out here.
    EXPECT_EQ((*created)["runtime"].size(), 2u);
    EXPECT_EQ(record("scout")["display_name"], "Scout");
}

TEST_F(RosterCommandsTest, RecruitmentRefusalsRunNothing)
{
    auto request = [](char const* id, char const* name, Json role, bool blank) {
        return Json { { "request", Json { { "orvik_id", id }, { "display_name", name }, { "template", role },
                                          { "blank_start", blank } } } };
    };
    // The first entries are well-formed requests with bad values: the id is judged first, then the
    // display name, then the choice between a role and a blank start. Role and blank start
    // together are refused, and so is having neither. The last three fail earlier, while the
    // request is decoded: a missing field, a wrong type, and a list of five values where four are
    // the limit.
    struct {
        Json args;
        std::string refusal;
    } const cases[] = {
        { request("bots", "Nova", "writer", false), features::roster::kCodenameRefusal },
        { request("a--b", "Nova", "writer", false), features::roster::kCodenameRefusal },
        { request("Abc", "Nova", "writer", false), features::roster::kCodenameRefusal },
        { request("abc-", "No", "writer", false), features::roster::kCodenameRefusal }, // both wrong: the id speaks first
        { request("nova-3", "Nova_2", "writer", false), features::roster::kDisplayNameRefusal },
        { request("nova-3", "Nova 3", "writer", true), "Choose either a role or Start blank, not both." },
        { request("nova-3", "Nova 3", " ", false), "Choose a role before creating this ORvik." },
        { Json { { "request", Json { { "display_name", "Nova" } } } },
          "invalid args `request` for command `desktop_recruitment_create_orvik`: missing field `orvik_id`" },
        { Json { { "request", Json { { "orvik_id", "nova-3" }, { "blank_start", "yes" } } } },
          "invalid args `request` for command `desktop_recruitment_create_orvik`: invalid type for `blank_start`: a "
          "string, expected a boolean" },
        { Json { { "request", Json::array({ "a", "b", "c", true, 1 }) } },
          "invalid args `request` for command `desktop_recruitment_create_orvik`: invalid length 5, expected at most 4 "
          "elements" },
    };
    for (auto const& c : cases) {
        auto answer = call("desktop_recruitment_create_orvik", c.args);
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_EQ(answer.error(), c.refusal) << c.args.dump();
    }
    EXPECT_TRUE(orvik_runs().empty());
}

TEST_F(RosterCommandsTest, TemplatesAreTheDaemonsCatalogUnchanged)
{
    auto catalog = call("desktop_recruitment_templates", Json::object());
    ASSERT_TRUE(catalog) << catalog.error().dump();
    EXPECT_EQ((*catalog)["schema"], "quillmere.orvik-templates");
    EXPECT_EQ((*catalog)["version"], 2);
    // The command adds no arguments of its own from the page: the run is always this fixed list.
    EXPECT_EQ(orvik_runs().back().dump(), R"(["orvik","templates","--json"])");
}

// A catalog run that dies answers the catalog's own sentence; its last
// words reach only the diagnostics log. A daemon that refuses in words of
// its own is still heard.
TEST_F(RosterCommandsTest, ATemplatesRunThatDiesAnswersTheCatalogsSentence)
{
    auto const last_words = "terminate called after throwing an instance of 'std::runtime_error'";
    script(Json::array({ Json { { "cli", { "orvik", "templates" } }, { "stderr", last_words }, { "crash", true } } }));
    auto died = call("desktop_recruitment_templates", Json::object());
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error(), "Role templates are unavailable. Check the local service and try again.");
    // A log that was never written reads as empty text, so the search below fails with that text
    // printed.
    auto log = common::read_file(home.path() / "diag" / "diagnostics.log").value_or("");
    EXPECT_NE(log.find(std::string("service-spawn | quillmere-agentd (read role templates) died by signal 9: ") + last_words),
              std::string::npos)
        << log;

    // Same command and the same output stream, but an ordinary exit with code 1. Here the error
    // text becomes the answer itself.
    script(Json::array({ Json { { "cli", { "orvik", "templates" } }, { "stderr", "templates folder is missing" },
                                { "exit_code", 1 } } }));
    EXPECT_EQ(call("desktop_recruitment_templates", Json::object()).error(), "templates folder is missing");
}

TEST_F(RosterCommandsTest, DefaultOrvikOnAnEmptyRoot)
{
    // Both the folders and the registry go, undoing SetUp, because an existing orvik would turn
    // the answer into `has_orviks`, as the second call below shows.
    fs::remove_all(daemon_link::orvik_root_dir() / "bots");
    fs::remove(daemon_link::orvik_root_dir() / "orviks.json");
    auto created = call("desktop_create_default_orvik", Json::object());
    ASSERT_TRUE(created) << created.error().dump();
    EXPECT_EQ((*created)["status"], "created");
    EXPECT_EQ((*created)["orvik_id"], "nova");
    EXPECT_EQ((*created)["display_name"], "Nova");
    EXPECT_EQ((*created)["create_args"].dump(), R"(["orvik","create-default","--json"])");
    EXPECT_EQ((*created)["runtime"].dump(), R"({"state":"ready","spawn_attempted":true})");
    EXPECT_EQ(registry()["default_orvik"], "nova");

    // Repeating the command is harmless: the orvik just created is counted and the daemon's status
    // is passed on without create arguments or a runtime.
    auto again = call("desktop_create_default_orvik", Json::object());
    ASSERT_TRUE(again) << again.error().dump();
    EXPECT_EQ(again->dump(), R"({"status":"has_orviks","orvik_count":1})");
}

TEST_F(RosterCommandsTest, DefaultOrvikAnswersOfTheDaemon)
{
    // A non-zero exit can still be a successful answer: a JSON error with a message becomes
    // `refused`, with the message trimmed. A blank message, a blank id or an unknown status counts
    // as unreadable. Output that is not JSON is shown as it stands.
    struct {
        int exit_code;
        char const* stdout_text;
        // The fields depend on the status: `has_orviks` keeps `orvik_count` and fills in null when
        // the daemon gave none, while `not_recreated` drops the count of 3.
        char const* answer; // nullptr: fails with `failure`
        char const* failure;
    } const cases[] = {
        { 1, R"({"outcome":"error","message":"  Every starter name is taken.  "})",
          R"({"status":"refused","message":"Every starter name is taken."})", nullptr },
        { 1, R"({"outcome":"error","message":"   "})", nullptr, features::roster::kUnreadableAnswer },
        { 0, R"({"status":"has_orviks"})", R"({"status":"has_orviks","orvik_count":null})", nullptr },
        { 0, R"({"status":"not_recreated","orvik_count":3})", R"({"status":"not_recreated"})", nullptr },
        { 0, R"({"status":"created","orvik_id":"   "})", nullptr, features::roster::kUnreadableAnswer },
        { 0, R"({"status":"ready"})", nullptr, features::roster::kUnreadableAnswer },
        { 1, "the pool is gone", nullptr, "the pool is gone" },
    };
    for (auto const& c : cases) {
        script(Json::array({ Json { { "cli", { "orvik", "create-default" } }, { "exit_code", c.exit_code },
                                    { "stdout", c.stdout_text } } }));
        auto answer = call("desktop_create_default_orvik", Json::object());
        if (c.answer) {
            ASSERT_TRUE(answer) << c.stdout_text << ": " << answer.error().dump();
            EXPECT_EQ(answer->dump(), c.answer);
        } else {
            ASSERT_FALSE(answer) << c.stdout_text;
            EXPECT_EQ(answer.error(), c.failure);
        }
    }
    // No created answer without an id ever started anything.
    for (auto const& line : standin::testing::read_log("cli"))
        EXPECT_NE(line["args"][0], "serve");
}

TEST_F(RosterCommandsTest, FieldOfficeCarriesTheRoleCardSections)
{
    // The two cards differ in layout: nova's has `role`, `ways` and `boundaries`, bee's still has
    // `mission`. The proposals file holds one JSON object per line, and its single entry has no
    // note, which the office must fill with empty text.
    auto folder = daemon_link::orvik_root_dir() / "bots";
    ASSERT_TRUE(common::write_file_atomically(folder / "nova" / "card.json",
                                              R"({"role":"Researcher","ways":"","boundaries":"No purchases."})"));
    ASSERT_TRUE(common::write_file_atomically(folder / "bee" / "card.json", R"({"role":"Scout","mission":"old"})"));
    ASSERT_TRUE(common::write_file_atomically(folder / "nova" / "card_proposals.jsonl",
                                              R"({"proposal_id":"p1","section":"ways","proposed_text":"Reports daily"})"));

    auto office = call("desktop_projection_field_office", Json { { "orvikId", "nova" }, { "filter", Json::object() } });
    ASSERT_TRUE(office) << office.error().dump();
    EXPECT_EQ((*office)["orvik_id"], "nova");
    EXPECT_EQ((*office)["bot"]["orvik_id"], "nova");
    EXPECT_EQ((*office)["task_cards"].dump(), "[]");
    // Nova's daemon is not serving: every tool marks only its own part.
    auto const& flow = (*office)["skill_flow"];
    EXPECT_EQ(flow["source_orvik_id"], "nova");
    for (auto part : { "catalog", "received", "subscriptions" }) {
        EXPECT_EQ(flow[part]["available"], false) << part;
        EXPECT_EQ(flow[part]["count"], 0) << part;
        EXPECT_EQ(flow[part]["payload"].dump(), "{}") << part;
        EXPECT_TRUE(flow[part]["error"].is_string()) << part;
    }
    for (auto const& [name, surface] : flow["surfaces"].items())
        EXPECT_EQ(surface["available"], false) << name;
    EXPECT_EQ(flow["import_gate"].dump(), R"({"target":"clearances","status":"idle"})");
    // The sections come in a fixed order: role, ways, boundaries. The empty `ways` yields the
    // issue at index 1, and the proposal for "ways" is counted there too. Boundary text alone is
    // not enough for the third section, which still reports a missing contract.
    auto const& sections = (*office)["dossier_sections"];
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0]["body"], "Researcher");
    EXPECT_EQ(sections[1]["issues"].dump(), R"(["This section is empty."])");
    EXPECT_EQ(sections[1]["proposal_count"], 1);
    EXPECT_EQ(sections[2]["boundary_state"]["reason"], "missing_contract");
    EXPECT_EQ((*office)["dossier_proposals"][0]["note"], "");

    // The `filter` argument is left out here, and the command accepts that.
    auto legacy = call("desktop_projection_field_office", Json { { "orvikId", "bee" } });
    ASSERT_TRUE(legacy) << legacy.error().dump();
    for (auto const& row : (*legacy)["dossier_sections"]) {
        EXPECT_EQ(row["needs_migration"], true);
        EXPECT_EQ(row["issues"][0], "This role card is stored in an older layout. It updates itself the next time the "
                                    "local service starts; the text is safe.");
    }

    // This lookup takes the id as given: "nova " with its trailing space finds nothing, unlike the
    // changing commands, which trim it. Only the message shows the trimmed form. An empty id gets
    // a sentence without a name.
    struct {
        char const* orvik;
        char const* failure;
    } const missing[] = {
        { "nova ", "ORvik nova is not available on this device." },
        { "", "That ORvik is not available on this device." },
    };
    for (auto const& c : missing) {
        auto answer = call("desktop_projection_field_office", Json { { "orvikId", c.orvik } });
        ASSERT_FALSE(answer) << c.orvik;
        EXPECT_EQ(answer.error(), c.failure);
    }
}

TEST_F(RosterCommandsTest, DeviceChangesRefuseWhileARemovalHoldsTheLease)
{
    hold_removal_lease();
    // The arguments are filled in properly, with no blank ids or names, so the refusal can be put
    // down to the lease and not to a check on the values.
    std::pair<char const*, Json> const changes[] = {
        { "desktop_set_orvik_name", Json { { "orvikId", "nova" }, { "name", "Nova" } } },
        { "desktop_set_orvik_division", Json { { "orvikId", "nova" }, { "name", "Ops" } } },
        { "desktop_set_orvik_icon_letters", Json { { "orvikId", "nova" }, { "letters", "AB" } } },
        { "desktop_orvik_archive", Json { { "orvikId", "bee" } } },
        { "desktop_orvik_unarchive", Json { { "orvikId", "bee" } } },
        { "desktop_orvik_default_set", Json { { "orvikId", "bee" } } },
        { "desktop_recruitment_create_orvik",
          Json { { "request", Json { { "orvik_id", "nova-2" }, { "display_name", "Nova 2" }, { "template", "writer" } } } } },
        { "desktop_create_default_orvik", Json::object() },
    };
    for (auto const& [name, args] : changes) {
        auto answer = call(name, args);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), "Removal is still running. Wait for its saved report before starting another device change.")
            << name;
    }
    // Looks at the whole command log, not just the `orvik` runs, so a daemon started with `serve`
    // would fail this as well.
    EXPECT_TRUE(standin::testing::read_log("cli").empty());
}

// The wait before the first orvik, in a process whose start-up pass has not
// settled: a short limit stands in for the 120 s of the application.
class DefaultOrvikWaitTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };

    // A log that does not exist yet reads as empty, which lets a case check that nothing was
    // written.
    std::string log() const { return common::read_file(home.path() / "diag" / "diagnostics.log").value_or(""); }

    // Earlier cases of this program may have marked the pass settled; each
    // case here starts before it settles and leaves it settled, as the
    // other cases of the program expect it.
    void SetUp() override { provision::testing::forget_startup_provision_settled(); }
    void TearDown() override { provision::mark_startup_provision_settled(); }
};

TEST_F(DefaultOrvikWaitTest, AWaitPastItsLimitIsLoggedThenTheCreateGoesOn)
{
    // Nothing settles the pass in this case, so the full 50 ms go by. The call then returns
    // normally after logging, and the creation that follows it in the application is not blocked.
    features::roster::wait_for_startup_provision_before_default(std::chrono::milliseconds(50));
    EXPECT_NE(log().find(" | default-orvik | the startup provision pass had not finished; asking anyway\n"),
              std::string::npos)
        << log();
}

TEST_F(DefaultOrvikWaitTest, APassThatSettlesEndsTheWaitAtOnce)
{
    // Settles the pass from another thread after 100 ms, while the main thread is expected to be
    // inside the wait.
    std::thread settle([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        provision::mark_startup_provision_settled();
    });
    auto started = std::chrono::steady_clock::now();
    features::roster::wait_for_startup_provision_before_default(std::chrono::seconds(30));
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program. It comes before the checks for that reason.
    settle.join();
    // The bound lies well between the 100 ms of the helper and the limit of 30 s. A wait that
    // ignored the signal would take the full 30 s and fail, while a slow machine still has seconds
    // to spare.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(log().find("default-orvik"), std::string::npos);
}

}
}
