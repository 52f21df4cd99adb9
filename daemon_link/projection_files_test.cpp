// The files a snapshot reads for each orvik, read on their own: a missing
// workspace, the per-orvik focus and identity files, the role card and its
// boundaries, the binding store's diagnostics and the texts of list rows.
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/binding_files.h"
#include "daemon_link/projection_cards.h"
#include "common/clock.h"
#include "common/env.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "tests/projection/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::daemon_link {
namespace {

using namespace quillmere::projection_testing;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;

// A folder found not missing is remembered while it stays the same; every
// change that can make it missing is still seen at the next look, whether
// the folder itself changed or only a file it holds.
TEST(WorkspaceMissing, EachChangeIsSeenAtTheNextLook)
{
    TempHome home;
    auto root = orvik_root_dir();
    // Long after every file here was written: each look may be remembered.
    common::ManualClock clock(common::system_clock().unix_ms() + 3'600'000);
    // The recorded state that makes a folder count as missing, provided no marker file such as
    // agent.db or identity.json lies beside it.
    std::string const lost = R"({"state":"FAILED_RECOVERABLE","reason":{"code":"IDENTITY_MISSING"}})";
    auto outside = home.path() / "outside-state.json";
    // Every case starts from a folder that is not missing after before has run; change then alters
    // it, and missing is what the look after that must answer.
    struct Case {
        char const* name;
        std::function<void(std::filesystem::path const&)> before;
        std::function<void(std::filesystem::path const&)> change;
        bool missing;
    } const cases[] = {
        { "nothing, then a lost identity recorded", [](auto const&) {},
          [&](auto const& folder) { write_text(folder / "provisioning-state.json", lost); }, true },
        { "a marker, then it goes and the identity is lost",
          [](auto const& folder) { write_text(folder / "agent.db", ""); },
          [&](auto const& folder) {
              // Both steps are needed: while a marker is there, the recorded loss alone does not
              // make the folder missing, as the last case shows.
              std::filesystem::remove(folder / "agent.db");
              write_text(folder / "provisioning-state.json", lost);
          },
          true },
        { "a state rewritten in place", [](auto const& folder) { write_text(folder / "provisioning-state.json", "{}"); },
          [&](auto const& folder) {
              // Opening with "w" empties the existing file and keeps its directory entry, so the
              // folder's own modification time stays put. A memory that went by the folder's time
              // alone would still answer not missing here.
              std::FILE* file = std::fopen((folder / "provisioning-state.json").c_str(), "w");
              // A failed ASSERT returns from this lambda alone; the case then goes on and fails at
              // its last look as well.
              ASSERT_NE(file, nullptr);
              std::fputs(lost.c_str(), file);
              std::fclose(file);
          },
          true },
        { "a state linked to nothing, then its file appears",
          [&](auto const& folder) { std::filesystem::create_symlink(outside, folder / "provisioning-state.json"); },
          [&](auto const&) { write_text(outside, lost); }, true },
        { "the folder goes", [](auto const&) {}, [](auto const& folder) { std::filesystem::remove_all(folder); }, true },
        { "a marker stays", [](auto const& folder) { write_text(folder / "identity.json", "{}"); },
          [&](auto const& folder) { write_text(folder / "provisioning-state.json", lost); }, false },
    };
    int n = 0;
    for (auto const& c : cases) {
        // Each case gets a folder of its own, w0 to w5, while the record's id stays w, so no case
        // starts with the files of another.
        auto folder = orvik_folder("w" + std::to_string(n++));
        RegistryRecord record;
        record.orvik_id = "w";
        record.data_dir = folder;
        c.before(folder);
        EXPECT_FALSE(orvik_workspace_missing(record, root, clock)) << c.name;
        // The second look may be answered from memory, which is the state the change has to break
        // through.
        EXPECT_FALSE(orvik_workspace_missing(record, root, clock)) << c.name << ", looked at again";
        c.change(folder);
        EXPECT_EQ(orvik_workspace_missing(record, root, clock), c.missing) << c.name;
    }
    // A folder that is not there is missing, unless its path climbs out
    // with "..", wherever it would land.
    struct PathCase {
        // The third path would land on the same place as the first, yet it is not called missing
        // because it holds a ".." part. A "." part, as in the second, makes no difference.
        std::filesystem::path path;
        bool missing;
    } const paths[] = {
        { root / "bots" / "ghost", true },
        { root / "bots" / "." / "ghost", true },
        { root / "bots" / ".." / "bots" / "ghost", false },
        { root / "ghost" / "..", false },
    };
    for (auto const& c : paths) {
        // The record carries no id, so the answer has to come from data_dir alone.
        RegistryRecord record;
        record.data_dir = c.path;
        EXPECT_EQ(orvik_workspace_missing(record, root, clock), c.missing) << c.path;
    }
}

TEST(PerOrvikFiles, FocusAndIdentityFallBackQuietly)
{
    TempHome home;
    auto folder = orvik_folder("a");
    // An object without the text member gives an empty string, while null, broken JSON and an
    // absent file give no focus at all. Blanks inside a given text are kept: "  spaced  " comes
    // back unchanged.
    struct FocusCase {
        std::optional<std::string> text;
        std::optional<std::string> expected;
    } focus_cases[] = {
        { std::nullopt, std::nullopt },
        { "{}", "" },
        { R"({"text":null})", std::nullopt },
        { R"({"text":"  spaced  ","other":1})", "  spaced  " },
        { "not json", std::nullopt },
    };
    for (auto const& c : focus_cases) {
        // Without this the case that has no text would read a file left from before; removing a
        // file that is not there is no error.
        std::filesystem::remove(folder / "focus.json");
        if (c.text)
            write_text(folder / "focus.json", *c.text);
        EXPECT_EQ(read_focus(folder), c.expected) << c.text.value_or("<none>");
    }
    // A key of blanks and an id that is a number both read as absent, without failing the whole
    // file.
    write_text(folder / "identity.json", R"({"pubkey_hex":"   ","quillmere_id":7})");
    auto identity = read_public_identity(folder);
    EXPECT_FALSE(identity.pubkey_hex);
    EXPECT_FALSE(identity.quillmere_id);
    // Unlike the focus text the key is trimmed, so " ab01 " becomes "ab01"; the id member is now
    // left out altogether.
    write_text(folder / "identity.json", R"({"pubkey_hex":" ab01 "})");
    identity = read_public_identity(folder);
    EXPECT_EQ(identity.pubkey_hex, "ab01");
    EXPECT_FALSE(identity.quillmere_id);
}

TEST(CardBoundaries, ContractIsEvaluatedInRuleOrder)
{
    // The version may be the text "V1.1" or the number 1.1, and the source is answered in lower
    // case, so "Owner" gives "owner". A scope that is absent or blank falls back to "Working
    // boundaries". An enforced value of 1 is not taken for true.
    struct Case {
        char const* contract_field;
        char const* contract;
        char const* status;
        char const* reason;
        char const* source;
        char const* scope;
    } cases[] = {
        { nullptr, nullptr, "legacy", "missing_contract", "unknown", "Working boundaries" },
        { "boundary", R"({"version":"V1.1","boundary_source":"Owner","enforced":true,"scope":"Work hours"})", "enforced", "explicit", "owner", "Work hours" },
        { "boundary_contract", R"({"version":1.1,"boundary_source":"system","enforced":"Not-Enforced"})", "unverified", "not_enforced", "system", "Working boundaries" },
        { "boundary_contract", R"({"version":"1.0","boundary_source":"card","enforced":true,"scope":"  "})", "unverified", "invalid_version", "card", "Working boundaries" },
        { "boundary_contract", R"({"version":"1.1","boundary_source":"card","enforced":1})", "unverified", "unknown_enforced_value", "card", "Working boundaries" },
        { "boundary_contract", R"({"version":"1.1","boundary_source":"admin","enforced":true})", "unverified", "unknown_source", "unknown", "Working boundaries" },
    };
    for (auto const& c : cases) {
        RoleCard card;
        // A contract that is not an object counts as none. It stays in place for the "boundary"
        // row, which shows that it does not hide a usable contract in the other member.
        card.boundary_contract = Json("not an object");
        // The first row has null pointers here, which neither the parser nor std::string may be
        // given.
        if (c.contract_field) {
            auto value = Json::parse(c.contract);
            if (std::string(c.contract_field) == "boundary")
                card.boundary = value;
            else
                card.boundary_contract = value;
        }
        auto state = card_boundary_state(card);
        // The size is the same for a missing, a refused and an enforced contract, so the page
        // finds as many members in each.
        EXPECT_EQ(state.size(), 9u);
        EXPECT_EQ(state["status"], c.status) << (c.contract ? c.contract : "none");
        EXPECT_EQ(state["reason"], c.reason) << (c.contract ? c.contract : "none");
        EXPECT_EQ(state["boundary_source"], c.source) << (c.contract ? c.contract : "none");
        EXPECT_EQ(state["scope"], c.scope) << (c.contract ? c.contract : "none");
        // The answer follows the status and not the contract's own claim: the version 1.0 row says
        // true and still gets false.
        EXPECT_EQ(state["enforced"], std::string(c.status) == "enforced");
    }
}

}
}

namespace quillmere::daemon_link {
namespace {

TEST(RoleCardFile, UnusableCardsReadAsEmptyOrLegacy)
{
    TempHome home;
    auto folder = orvik_folder("a");
    RegistryRecord record;
    record.orvik_id = "a";
    record.data_dir = folder;
    // A card is an object or an array whose first element is the role. The old "mission" member
    // marks an object as legacy, and its role is then not taken over. Text after the closing
    // brace, a bare string and the array of eight elements read as an empty card that needs no
    // migration.
    struct Case {
        char const* text;
        char const* role;
        bool legacy;
    } cases[] = {
        { R"({"role":"Scout","ways":"w"})", "Scout", false },
        { R"(["Scout","w"])", "Scout", false },
        { R"({"role":null})", "", false },
        { R"([null])", "", false },
        { R"({"role":"Scout","mission":"old"})", "", true },
        { R"(["a","b","c",null,null,null,null,null])", "", false },
        { R"({"role":"Scout"} trailing)", "", false },
        { R"("just text")", "", false },
    };
    for (auto const& c : cases) {
        write_text(folder / "card.json", c.text);
        // The card is found through the record, so its data_dir must be the folder written to
        // above.
        auto card = read_card(record);
        EXPECT_EQ(card.role, c.role) << c.text;
        EXPECT_EQ(card.needs_migration, c.legacy) << c.text;
    }
}

}
}

namespace quillmere::daemon_link {
namespace {

TEST(BindingStoreDiagnostics, EachUnavailableOutcomeLeavesOneLine)
{
    TempHome home;
    auto logs = home.path() / "diagnostics";
    std::filesystem::create_directories(logs);
    // Sends the diagnostics log into the temporary home, where the test can read back what was
    // written.
    ScopedEnv folder("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", logs.string());
    auto root = orvik_root_dir();
    // Version 3 is above the 2 this build reads and asks for an update. A missing version is
    // reported as None and version 1 as Some(1), both unrecognized, and the lone brace fails
    // before a version can be looked at.
    struct Case {
        char const* text;
        std::string line;
    } cases[] = {
        { R"({"schema_version":3})", "bindings.json carries schema_version 3; this build reads up to 2 \xE2\x80\x94 reporting binding_state_unavailable/update_required" },
        { R"({"bindings":[]})", "bindings.json carries unrecognized schema_version None \xE2\x80\x94 reporting binding_state_unavailable" },
        { R"({"schema_version":1})", "bindings.json carries unrecognized schema_version Some(1) \xE2\x80\x94 reporting binding_state_unavailable" },
        { "{", "| binding-store | parse " },
    };
    for (auto const& c : cases) {
        write_text(root / "bindings.json", c.text);
        EXPECT_EQ(read_bindings(root).kind, BindingStoreLoad::Kind::Unavailable) << c.text;
        auto log = common::read_file(logs / "diagnostics.log");
        ASSERT_TRUE(log) << c.text;
        // The whole log is searched and still holds the earlier cases' lines, so each case needs a
        // text that no earlier one wrote; None and Some(1) keep the two unrecognized ones apart.
        EXPECT_NE(log->find(c.line), std::string::npos) << c.text << "\n" << *log;
    }
    // An absent store is a different outcome from an unreadable one: its kind is Absent and the
    // log must stay byte for byte as it was.
    std::filesystem::remove(root / "bindings.json");
    auto before = common::read_file(logs / "diagnostics.log").value_or("");
    EXPECT_EQ(read_bindings(root).kind, BindingStoreLoad::Kind::Absent);
    EXPECT_EQ(common::read_file(logs / "diagnostics.log").value_or(""), before) << "no file is not worth a line";
}

}
}

namespace quillmere::daemon_link {
namespace {

// The lists' text of a poll reuses what was written for an equal row of the
// poll before; a row changed in any field, moved or gone is written as it is
// now, so the text always equals the rows written afresh.
TEST(SnapshotListTexts, EachRowReadsAsItIsNow)
{
    ProjectionSnapshot base;
    for (char const* id : { "a", "b", "c" }) {
        ProjectionBot row;
        row.orvik_id = id;
        row.display_name = std::string("Orvik ") + id;
        base.roster.push_back(row);
    }
    ProjectionClearance clearance;
    clearance.id = "proposal:a:1";
    clearance.orvik_id = "a";
    base.clearances.push_back(clearance);
    // The yardstick: writes every row afresh through to_json, with no memory of an earlier poll,
    // so a stale row in the reused text shows up as a difference.
    auto written = [](auto const& rows) {
        // Starting from an array makes an empty list read as [] and not as null, which the case
        // without clearances relies on.
        Json list = Json::array();
        for (auto const& row : rows)
            list.push_back(to_json(row));
        return common::dump_json(list);
    };
    // Each change alters one thing in a copy of the base: a plain field, a nested member, a nested
    // list, the order of the rows or their number.
    struct Change {
        char const* name;
        std::function<void(ProjectionSnapshot&)> apply;
    };
    std::vector<Change> const changes {
        { "unchanged", [](ProjectionSnapshot&) {} },
        { "focus", [](ProjectionSnapshot& s) { s.roster[1].focus = "Quarterly report"; } },
        { "duty figure", [](ProjectionSnapshot& s) { s.roster[2].standby_sessions = 3; } },
        { "boundary member", [](ProjectionSnapshot& s) { s.roster[0].boundary_state["status"] = "enforced"; } },
        { "binding added", [](ProjectionSnapshot& s) { s.roster[0].bindings.push_back(ProjectionBinding { .binding_id = "b1" }); } },
        { "rows moved", [](ProjectionSnapshot& s) { std::swap(s.roster[0], s.roster[2]); } },
        { "row gone", [](ProjectionSnapshot& s) { s.roster.pop_back(); } },
        { "clearance impact", [](ProjectionSnapshot& s) { s.clearances[0].impact = "Change the role."; } },
        { "no clearances", [](ProjectionSnapshot& s) { s.clearances.clear(); } },
    };
    for (auto const& change : changes) {
        // Each change follows a poll of the unchanged rows.
        (void)snapshot_list_texts(base);
        // Works on a copy, since base is the poll before for every change and must stay as it is.
        auto changed = base;
        change.apply(changed);
        auto texts = snapshot_list_texts(changed);
        // Both lists are compared after each change, so a changed roster must not disturb the
        // clearances, nor the other way round.
        EXPECT_EQ(texts.roster, written(changed.roster)) << change.name;
        EXPECT_EQ(texts.clearances, written(changed.clearances)) << change.name;
    }
}

}
}
