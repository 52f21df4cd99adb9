#include "daemon_link/projection_snapshot.h"
#include "daemon_link/binding_files.h"
#include "daemon_link/projection_cards.h"
#include "daemon_link/projection_push.h"
#include "common/json_text.h"
#include "common/clock.h"
#include "common/env.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "tests/projection/fixtures.h"
#include "standin/testing/standin_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include <functional>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillmere::daemon_link {
namespace {

using namespace quillmere::projection_testing;
using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;
using ::testing::ElementsAre;

// The moment at which the manual clock stands, in Unix milliseconds. Fixture times are chosen
// around it: 1699999500000 lies 500 seconds back, inside a lifetime of 900 seconds, while
// 1699000000000 lies a million seconds back.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Replaces the temporary root in every text and the file times (which the
// test cannot fix) so the answer can be compared with a stored one.
Json masked(Json value, std::string const& root)
{
    if (value.is_string()) {
        auto text = value.get<std::string>();
        // Each search starts again at the beginning of the text, which ends only because the
        // replacement does not itself contain the root. An empty root would be found at 0 for
        // ever, so the caller must pass a real path.
        for (auto at = text.find(root); at != std::string::npos; at = text.find(root))
            text.replace(at, root.size(), "<root>");
        return text;
    }
    if (value.is_array()) {
        for (auto& item : value)
            item = masked(item, root);
        return value;
    }
    if (value.is_object()) {
        for (auto& [key, item] : value.items()) {
            // A time that is null stays null, so the stored answer still tells a file that is
            // there from one that is missing. The start time of a connection is masked by the same
            // rule.
            bool file_time = key == "registry_mtime_ms" || key == "bindings_mtime_ms" || key == "deploy_intents_mtime_ms"
                || key == "started_at_ms";
            item = file_time && !item.is_null() ? Json("<ms>") : masked(item, root);
        }
    }
    return value;
}

// Compares the two sides as text after dumping both the same way: the spacing of the stored file
// does not matter, but the order of its keys does.
void expect_golden(Json const& actual, std::string const& name)
{
    auto path = quillmere::testing::source_dir() / "tests" / "projection" / "golden" / name;
    // With the variable set to exactly "1" the stored answer is overwritten with the actual one
    // and nothing is compared, so such a run passes whatever the build gave. Look through the
    // changed files before keeping them.
    if (auto update = common::env_var("QUILLMERE_UPDATE_GOLDEN"); update && *update == "1") {
        (void)common::write_file_atomically(path, common::dump_json_pretty(actual) + "\n");
        return;
    }
    auto text = common::read_file(path);
    // A failed ASSERT leaves only this helper; the test that called it goes on with its next
    // statement.
    ASSERT_TRUE(text) << text.error();
    auto expected = common::parse_json(*text);
    ASSERT_TRUE(expected);
    EXPECT_EQ(common::dump_json_pretty(actual), common::dump_json_pretty(*expected)) << name;
}

class SnapshotTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return orvik_root_dir(); }
    // Gives the snapshot as the JSON a caller would see, or null after a recorded failure. The
    // message after the check is evaluated only when the check fails, so error() is not called on
    // a result that holds a snapshot.
    Json build(DutyLimits const& limits = {})
    {
        auto snapshot = build_snapshot_at(root(), m_live, m_clock, limits);
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? to_json(*snapshot) : Json();
    }
    // Declared first, so the temporary home is in place before the other members are made and goes
    // away after them.
    TempHome m_home;
    // Takes the variable out of the environment for the length of a test. Without this, a limit
    // set on the machine that runs the tests would appear as max_active_bots in the answers, where
    // the stored ones expect the figure for an unset variable.
    ScopedEnv m_limit { "QUILLMERE_MAX_ACTIVE_BOTS", std::nullopt };
    // Stands still unless a test moves it, so ages and expiries come out the same on each run, and
    // the duty window does not close while a slow machine works.
    common::ManualClock m_clock { kNow };
    ProjectionLive m_live;
};

TEST_F(SnapshotTest, EmptyRootMatchesTheStoredAnswer)
{
    auto snapshot = build();
    // The thirty keys of the answer, in order; the two binding-store reason
    // keys are left out entirely while the store is not unavailable.
    std::vector<std::string> keys;
    for (auto const& [key, value] : snapshot.items())
        keys.push_back(key);
    // The comparison of whole lists checks the order as well as the presence of each key: a key
    // moved, added or dropped in the answer fails here.
    EXPECT_EQ(keys, (std::vector<std::string> { "root_dir", "registry_path", "bindings_path", "deploy_intents_path",
        "registry_exists", "bindings_exists", "deploy_intents_exists", "registry_schema_version",
        "bindings_schema_version", "deploy_intents_schema_version", "binding_store_state", "default_orvik",
        "divisions", "max_active_bots", "registry_mtime_ms", "bindings_mtime_ms", "deploy_intents_mtime_ms",
        "app_version", "core_version", "roster_status_source", "roster", "icon_letters", "active_connections",
        "clearances", "skill_flow", "ops_replay", "ipc_calls", "errors" }));
    EXPECT_EQ(snapshot["ipc_calls"].size(), 132u);
    EXPECT_EQ(common::dump_json(snapshot["ipc_calls"][0]),
              R"({"id":"desktop_file_send_quote","kind":"shell_command","method":"invoke","path":"desktop_file_send_quote","public_surface":"owner_local_file_intent","access":"read"})");
    // The two version texts are not masked, so a change in either shows up as a difference from
    // the stored answer.
    expect_golden(masked(snapshot, root().string()), "empty_root.json");
}

TEST_F(SnapshotTest, FixtureRootMatchesTheStoredAnswer)
{
    auto a = orvik_folder("a");
    auto b = orvik_folder("b");
    // Four records give three rows: the one without an id is left out, while both records with the
    // id "a" get a row of their own. The blank division of "b" is there to be replaced by the name
    // for ungrouped orviks.
    write_orviks(Json::parse(R"([
        {"orvik_id":"a","display_name":"Ada","division":"  Research ","data_dir":")" + a.string() + R"(",
         "created_at":"unix:1690000000","card_version":3,"card_hash":"c0ffee","icon_letters":"AD",
         "unread_count":4,"latest_message_at_ms":1699999990000},
        {"orvik_id":"b","data_dir":")" + b.string() + R"(","division":"   ","template_origin":" ",
         "archived":true,"archived_at":"unix:1695000000","ipc_transport":"tcp","ipc_endpoint":"127.0.0.1:9"},
        {"display_name":"no id"},
        {"orvik_id":"a","display_name":"Ada again","icon_letters":"AG"}
    ])"), Json(2), "a");
    // For "a", b1 was seen 500 seconds ago with 900 allowed and is live; b2 was last active a
    // million seconds ago and is stale. b3 says it is live but is parked, and belongs to the
    // archived "b".
    write_bindings(Json::parse(R"([
        {"binding_id":"b1","orvik_id":"a","host_id":"h1","host_program":"Writer","last_seen_ms":1699999500000,"ttl_secs":900},
        {"binding_id":"b2","orvik_id":"a","host_id":"h2","last_active_ms":1699000000000,"colour":"red"},
        {"binding_id":"b3","orvik_id":"b","host_id":"h3","state":"parked","live":true,"last_seen_ms":1699999999000}
    ])"));
    // "old" ran out at 1,000 + 60 x 1,000 = 61,000 ms, long before the clock's time. "new" is
    // 1,000 seconds old and has no lifetime of its own, so the default of 1,800 seconds still
    // covers it. "nobody" names no orvik.
    write_deploy_intents(Json::parse(R"([
        {"intent_id":"old","orvik_id":"a","created_at":1000,"ttl_secs":60},
        {"intent_id":"new","orvik_id":"b","host_kind_hint":"editor","cwd_hint":"/work","created_at":1699999000000},
        {"intent_id":"nobody","created_at":1699999000000}
    ])"));
    write_orvik_file("a", "focus.json", R"({"text":"Quarterly report"})");
    write_orvik_file("a", "identity.json", R"({"pubkey_hex":"  abcdef  ","quillmere_id":"q-ada"})");
    write_orvik_file("a", "card.json",
                     R"({"role":"Researcher","boundary_contract":{"version":"V1.1","boundary_source":"Owner","enforced":true,"scope":"Work hours"}})");
    // The text of p1 starts with a line break and its host is blank, which the checks on the first
    // clearance rely on. The line that is not JSON must cost neither the build nor the proposal
    // before it.
    write_orvik_file("a", "card_proposals.jsonl",
                     "{\"proposal_id\":\"p1\",\"section\":\"role\",\"proposed_text\":\"\\n  Lead researcher  \\r\\nmore\",\"host_id\":\" \"}\n"
                     "not json\n"
                     "{\"proposal_id\":\"p2\",\"section\":\"ways\",\"proposed_text\":\"x\",\"note\":\"Keep it short\",\"host_id\":\"writer\",\"created_at\":\"2026-01-01\"}\n");
    write_orvik_file("b", "card.json", R"({"mission":"old layout"})");
    // The start times are kept by id and the order in a list of its own. The open views are made
    // by walking the order and looking up each id, so an orvik meant to appear among them must be
    // entered in both.
    m_live.active_connections.with([](ActiveConnections& c) {
        c.connections["a"] = 1;
        c.order.push_back("a");
    });

    auto snapshot = build();
    expect_golden(masked(snapshot, root().string()), "fixture_root.json");
    // The rules the stored answer rests on, spelled out.
    ASSERT_EQ(snapshot["roster"].size(), 3u);
    // The connection entered above is what makes this "standby"; an orvik with neither a
    // connection nor an active deploy intent shows "off".
    EXPECT_EQ(snapshot["roster"][0]["status"], "standby");
    EXPECT_EQ(snapshot["roster"][0]["live_binding_count"], 1);
    EXPECT_EQ(snapshot["roster"][0]["stale_binding_count"], 1);
    // Archived outranks the rest: "b" also has an active deploy intent, which would otherwise show
    // as "requested".
    EXPECT_EQ(snapshot["roster"][1]["status"], "archived");
    EXPECT_EQ(snapshot["roster"][1]["division"], "Ungrouped");
    // The letters are keyed by id, so of two records with the same id the later one wins: "AG"
    // replaces "AD". A lookup by id goes the other way and takes the first record.
    EXPECT_EQ(snapshot["icon_letters"], Json::parse(R"({"a":"AG"})"));
    // The preview skips the empty first line of the proposed text, trims the next one and drops
    // what follows it.
    EXPECT_EQ(snapshot["clearances"][0]["impact"], "Change \"role\" to \"Lead researcher\".");
    EXPECT_EQ(snapshot["clearances"][0]["source"], "session");

    // One orvik's lookup reads only its own files, yet its row is the whole
    // build's (no daemon answers here); the first of two records with one id
    // is the one found.
    for (std::size_t i : { 0u, 1u }) {
        auto id = snapshot["roster"][i]["orvik_id"].get<std::string>();
        auto row = find_projection_row_at(root(), m_live, id, m_clock);
        // Two layers are checked: the outer one says whether the lookup could be made, the inner
        // one whether a record has the id.
        ASSERT_TRUE(row && *row) << id;
        EXPECT_EQ(to_json(**row), snapshot["roster"][i]) << id;
    }
    // An unknown id is a successful lookup with an empty result, not an error; projection_bot_for
    // is the one that turns it into a message.
    auto missing = find_projection_row_at(root(), m_live, "nobody", m_clock);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST_F(SnapshotTest, FileProblemsEnterTheErrorsInReadingOrder)
{
    struct Case {
        char const* name;
        std::optional<Json> registry_schema;
        std::optional<Json> intents_schema;
        std::vector<std::string> errors;
    } cases[] = {
        { "registry schema 1", Json(1), std::nullopt, { "Unsupported ORvik registry schema Some(1)." } },
        { "both", Json(1), Json(2),
          { "Unsupported ORvik registry schema Some(1).", "Unsupported deploy intent schema Some(2)." } },
        { "intents without version", Json(2), Json(nullptr), { "Unsupported deploy intent schema None." } },
    };
    for (auto const& c : cases) {
        write_orviks(Json::parse(R"([{"orvik_id":"a"}])"), c.registry_schema);
        // The cases share one root, so the intents file of the case before must go, or a case that
        // expects no such file would report its error too.
        std::filesystem::remove(root() / "deploy_intents.json");
        // Three states are told apart: nullopt writes no file at all, a JSON null writes a file
        // without a version, and a number writes that version. No file gives no error, but a file
        // without a version does.
        if (c.intents_schema)
            write_deploy_intents(Json::array(), c.intents_schema->is_null() ? std::nullopt : c.intents_schema);
        auto snapshot = build();
        EXPECT_EQ(snapshot["errors"].get<std::vector<std::string>>(), c.errors) << c.name;
        // An unsupported registry costs all its rows, since none of its records are taken over; an
        // unsupported intents file leaves the roster as it is.
        EXPECT_EQ(snapshot["roster"].size(), c.registry_schema == Json(2) ? 1u : 0u) << c.name;
    }
}

TEST_F(SnapshotTest, BindingStoreStatesAreReported)
{
    // Only version 2 is current, even with no list of bindings in the file. A higher version asks
    // for an update; a lower or absent one counts as a missing schema. One bad record makes the
    // whole store unavailable: both names of the seen time at once, a null where a flag belongs, a
    // number where the runtime time must be text, or a repeated key.
    struct Case {
        char const* text;
        char const* state;
        std::optional<std::string> reason;
        std::optional<std::string> recovery;
    } cases[] = {
        { R"({"schema_version":2})", "current", std::nullopt, std::nullopt },
        { R"({"schema_version":3,"bindings":[]})", "unavailable", "future_schema", "update_required" },
        { R"({"schema_version":1,"bindings":[]})", "unavailable", "missing_schema", "recovery_options" },
        { R"({"bindings":[]})", "unavailable", "missing_schema", "recovery_options" },
        { R"({"schema_version":2,"bindings":[{"orvik_id":"a","last_seen_ms":1,"last_active_ms":2}]})", "unavailable", "corrupt", "recovery_options" },
        { R"({"schema_version":2,"bindings":[{"orvik_id":"a","host_identity_disputed":null}]})", "unavailable", "corrupt", "recovery_options" },
        { R"({"schema_version":2,"bindings":[{"orvik_id":"a","runtime_last_seen_ms":5}]})", "unavailable", "corrupt", "recovery_options" },
        { R"({"schema_version":2,"schema_version":2})", "unavailable", "corrupt", "recovery_options" },
    };
    write_orviks(Json::parse(R"([{"orvik_id":"a"}])"));
    for (auto const& c : cases) {
        // Each case rewrites the same path between two builds, so the loop also relies on the
        // build noticing that a file it has already parsed has changed.
        write_text(root() / "bindings.json", c.text);
        auto snapshot = build();
        EXPECT_EQ(snapshot["binding_store_state"], c.state) << c.text;
        // The reason and recovery keys must be absent, not null, while the store is current.
        EXPECT_EQ(snapshot.contains("binding_store_unavailable_reason"), c.reason.has_value()) << c.text;
        if (c.reason) {
            EXPECT_EQ(snapshot["binding_store_unavailable_reason"], *c.reason) << c.text;
            EXPECT_EQ(snapshot["binding_store_recovery"], *c.recovery) << c.text;
            // The version is withheld whenever the store is unavailable, even where the file
            // states one plainly, as in the case with version 3.
            EXPECT_TRUE(snapshot["bindings_schema_version"].is_null()) << c.text;
        }
    }
}

// last_active_ms is a second name for last_seen_ms and lands in the same field. A key the parser
// does not know, such as "colour", is kept in `other`. The flag that is absent reads as false or
// unset, and an explicit null in place of the list of bindings refuses the file.
TEST(BindingFile, ReadsAliasesExtrasAndTextTimes)
{
    auto file = parse_binding_file(R"({"schema_version":2,"bindings":[
        {"orvik_id":"a","last_active_ms":42,"colour":"red","runtime_last_seen_ms":"5"}]})");
    ASSERT_TRUE(file) << file.error();
    ASSERT_EQ(file->bindings.size(), 1u);
    EXPECT_EQ(file->bindings[0].last_seen_ms, 42u);
    EXPECT_EQ(file->bindings[0].runtime_last_seen_ms, "5");
    EXPECT_FALSE(file->bindings[0].host_identity_disputed);
    EXPECT_EQ(file->bindings[0].other, Json::parse(R"({"colour":"red"})"));
    EXPECT_FALSE(parse_binding_file(R"({"schema_version":2,"bindings":null})"));
}

TEST(BindingFile, SeenTimesUpTo128Bits)
{
    using common::WideUnsigned;
    // 36893488147419103232 is 2^65 and must survive whole. The longest number taken is 2^128 - 1,
    // and the one after it refuses the file, as do a negative and a fractional time. ttl_secs has
    // no such width: 2^65 there is refused.
    struct Case {
        char const* record;
        std::optional<WideUnsigned> seen; // nullopt: the file is refused
    } cases[] = {
        { R"({"orvik_id":"a","last_seen_ms":36893488147419103232})", WideUnsigned { 1 } << 65 },
        { R"({"orvik_id":"a","last_active_ms":340282366920938463463374607431768211455})", ~WideUnsigned { 0 } },
        { R"({"orvik_id":"a","last_seen_ms":340282366920938463463374607431768211456})", std::nullopt },
        { R"({"orvik_id":"a","last_seen_ms":-5})", std::nullopt },
        { R"({"orvik_id":"a","last_seen_ms":2.5})", std::nullopt },
        { R"({"orvik_id":"a","ttl_secs":36893488147419103232})", std::nullopt },
    };
    for (auto const& c : cases) {
        auto file = parse_binding_file(std::string(R"({"schema_version":2,"bindings":[)") + c.record + "]}");
        // Stops the test on a mismatch, because the next check reads the first binding and there
        // is none when the file was refused.
        ASSERT_EQ(file.has_value(), c.seen.has_value()) << c.record;
        if (c.seen)
            EXPECT_TRUE(file->bindings[0].last_seen_ms == c.seen) << c.record;
    }
}

// One wide time in the registry or the bindings leaves the roster whole.
TEST_F(SnapshotTest, WideTimesLeaveTheRosterWhole)
{
    // 2^65 stands in the registry and 2^66 in the bindings, so a mix-up of the two would show. The
    // plain 5 of the second record shows that an ordinary time beside a wide one is kept as it is.
    write_text(root() / "orviks.json", R"({"schema_version":2,"orviks":[
        {"orvik_id":"a","display_name":"Ada","latest_message_at_ms":36893488147419103232},
        {"orvik_id":"b","display_name":"Bo","latest_message_at_ms":5}]})");
    write_text(root() / "bindings.json", R"({"schema_version":2,"bindings":[
        {"binding_id":"b1","orvik_id":"b","host_id":"h1","last_seen_ms":73786976294838206464,"ttl_secs":900}]})");
    auto snapshot = build();
    ASSERT_EQ(snapshot["roster"].size(), 2u);
    auto const& a = snapshot["roster"][0];
    auto const& b = snapshot["roster"][1];
    EXPECT_EQ(a["orvik_id"], "a");
    using common::WideUnsigned;
    EXPECT_TRUE(common::wide_unsigned_of(a["latest_message_at_ms"]) == WideUnsigned { 1 } << 65);
    EXPECT_EQ(b["latest_message_at_ms"], 5);
    // The registry record of "b" has no seen time, so the figure of the row is that of its one
    // binding.
    EXPECT_TRUE(common::wide_unsigned_of(b["last_seen_ms"]) == WideUnsigned { 1 } << 66);
    EXPECT_TRUE(common::wide_unsigned_of(b["bindings"][0]["last_seen_ms"]) == WideUnsigned { 1 } << 66);
    // Seen in the future counts as just seen.
    EXPECT_EQ(b["live_binding_count"], 1);
}

// Wide times are written as the exact integers they are, wherever a row is
// written: the snapshot's text, the push's payload, and a row embedded in
// another answer as a tree.
TEST_F(SnapshotTest, WideTimesAreWrittenAsExactIntegers)
{
    // The last 64-bit value, the first one beyond it, 2^70 and the last 128-bit value: a writer
    // that switches its form at the 64-bit edge is caught on both sides of it.
    for (std::string digits : { "18446744073709551615", "18446744073709551616", "1180591620717411303424",
                                "340282366920938463463374607431768211455" }) {
        write_text(root() / "orviks.json", R"({"schema_version":2,"orviks":[
            {"orvik_id":"a","display_name":"Ada","latest_message_at_ms":)" + digits + "}]}");
        write_text(root() / "bindings.json", R"({"schema_version":2,"bindings":[
            {"binding_id":"b1","orvik_id":"a","host_id":"h1","last_seen_ms":)" + digits + R"(,"ttl_secs":900}]})");
        auto snapshot = build_snapshot_at(root(), m_live, m_clock, {});
        ASSERT_TRUE(snapshot) << snapshot.error();
        auto lists = snapshot_list_texts(*snapshot);
        auto answer = snapshot_answer(*snapshot, lists);
        auto payloads = projection_payloads(*snapshot);
        // The three ways a row gets written. The first two carry prepared text, while the third
        // goes through a JSON tree, where a wide number could most easily turn into a floating
        // one.
        std::vector<std::pair<std::string, std::string>> written {
            { "answer", std::string(*common::prewritten_json_text(answer)) },
            { "push", payloads[0].second },
            { "row tree", common::dump_json(to_json(snapshot->roster.at(0))) },
        };
        for (auto const& [where, text] : written) {
            // The comma after the digits makes the match exact: a number cut short, written with
            // an exponent or followed by ".0" would not fit.
            EXPECT_THAT(text, ::testing::HasSubstr(R"("last_seen_ms":)" + digits + ","))
                << where << " " << digits;
            EXPECT_THAT(text, ::testing::HasSubstr(R"("latest_message_at_ms":)" + digits + ","))
                << where << " " << digits;
            EXPECT_THAT(text, ::testing::HasSubstr(R"("last_seen_ms":)" + digits + R"(,"ttl_secs")"))
                << where << " " << digits; // the binding's own row
        }
    }
}

TEST(BindingsForBot, LivenessFollowsStateFencesAndTheWindow)
{
    constexpr std::uint64_t now = 2'000'000'000;
    // Sends each record through the real parser, so the cases hold for records as they are read
    // from a file, with absent fields left unset.
    auto binding = [](char const* json) {
        auto file = parse_binding_file(std::string(R"({"schema_version":2,"bindings":[)") + json + "]}");
        EXPECT_TRUE(file) << json;
        return file ? file->bindings : std::vector<BindingRecord> {};
    };
    // Without a lifetime of its own a binding stays live for 900 seconds, the last millisecond
    // included: 900,000 ms ago is live, 900,001 is not. A stated `live` overrides that window both
    // ways. Retirement overrides both: the paused and the retired record say live and are not, and
    // the fenced one was seen this very moment.
    struct Case {
        std::string json;
        bool retired;
        bool live;
    } cases[] = {
        { R"({"orvik_id":"a","last_seen_ms":)" + std::to_string(now - 900'000) + "}", false, true },
        { R"({"orvik_id":"a","last_seen_ms":)" + std::to_string(now - 900'001) + "}", false, false },
        { R"({"orvik_id":"a","last_seen_ms":)" + std::to_string(now + 5'000'000) + "}", false, true },
        { R"({"orvik_id":"a","state":"paused","live":true,"last_seen_ms":)" + std::to_string(now) + "}", true, false },
        { R"({"orvik_id":"a","state":"active","owner_line_recovery_source_fence":1,"last_seen_ms":)" + std::to_string(now) + "}", true, false },
        { R"({"orvik_id":"a","retired":true,"live":true})", true, false },
        { R"({"orvik_id":"a","live":false,"last_seen_ms":)" + std::to_string(now) + "}", false, false },
        { R"({"orvik_id":"a","live":true,"last_seen_ms":1})", false, true },
    };
    for (auto const& c : cases) {
        auto rows = bindings_for_bot(binding(c.json.c_str()), "a", now);
        ASSERT_EQ(rows.size(), 1u) << c.json;
        EXPECT_EQ(rows[0].retired, c.retired) << c.json;
        EXPECT_EQ(rows[0].live, c.live) << c.json;
    }
    // A binding without an orvik belongs to none, and ids are compared exactly, so "A" is not "a".
    EXPECT_TRUE(bindings_for_bot(binding(R"({"host_id":"x"})"), "a", now).empty());
    EXPECT_TRUE(bindings_for_bot(binding(R"({"orvik_id":"A"})"), "a", now).empty());
}

TEST(DeployIntents, ExpiryIsInclusiveAndSaturates)
{
    // Leaves out either time by passing nullopt, which is how the defaults are reached.
    auto intent = [](std::optional<std::uint64_t> created, std::optional<std::uint64_t> ttl) {
        DeployIntentRecord record;
        record.orvik_id = "a";
        record.created_at = created;
        record.ttl_secs = ttl;
        return record;
    };
    auto kept = [&](DeployIntentRecord const& record, std::uint64_t now) {
        return active_deploy_intents({ record }, now);
    };
    // The record expires at 1,000 + 60 x 1,000 = 61,000 ms. It is still active at that very
    // millisecond and gone at the next.
    EXPECT_EQ(kept(intent(1000, 60), 61'000).size(), 1u);
    EXPECT_TRUE(kept(intent(1000, 60), 61'001).empty());
    // An absent creation time counts as 0 and an absent lifetime as 1,800 seconds, so the intent
    // runs until 1,800,000 ms.
    auto defaults = kept(intent(std::nullopt, std::nullopt), 1'800'000);
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].expires_at, 1'800'000u);
    // The lifetime in milliseconds already exceeds 64 bits, and adding the creation time would
    // too. The sum stays at the largest value; if it wrapped round, an intent meant to last would
    // look long expired.
    auto huge = kept(intent(UINT64_MAX - 5, UINT64_MAX / 10), 5);
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_EQ(huge[0].expires_at, UINT64_MAX);
    // Its lifetime cannot have run out, so it is dropped for its missing orvik alone.
    DeployIntentRecord nobody = intent(0, UINT64_MAX);
    nobody.orvik_id.reset();
    EXPECT_TRUE(active_deploy_intents({ nobody }, 0).empty());
}

TEST(OneLinePreview, TakesTheFirstMeaningfulLineAndShortens)
{
    std::string ninety(90, 'x');
    std::string ninety_one(91, 'y');
    std::string accented;
    for (int i = 0; i < 91; ++i)
        accented += "\xC3\xA9"; // é, two bytes
    // Ninety characters pass unchanged; from ninety-one on, 87 are kept and three dots bring the
    // preview back to ninety. Characters are counted, not bytes: the accented text is cut after 87
    // two-byte letters, at byte 174, never inside one. Text with nothing but blanks gives an empty
    // preview, and spaces beyond ASCII are trimmed as well.
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        { "\n   \n\t  first line \r\nsecond", "first line" },
        { "", "" },
        { " \n \r\n", "" },
        { ninety, ninety },
        { ninety_one, std::string(87, 'y') + "..." },
        { accented, accented.substr(0, 87 * 2) + "..." },
        { "\xE2\x80\x83 wide space \xE3\x80\x80", "wide space" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(one_line_preview(c.text), c.expected) << c.text;
}

TEST(MaxActiveBots, ReadsOnlyPlainPositiveNumbers)
{
    // Anything but a whole positive number that fits in 64 bits falls back to 50, including zero,
    // a leading blank and 2^64, one more than fits. A leading plus sign is accepted.
    struct Case {
        std::optional<std::string> value;
        std::uint64_t expected;
    } cases[] = {
        { "3", 3 }, { "+3", 3 }, { "0", 50 }, { "-3", 50 }, { "3.0", 50 }, { "abc", 50 }, { " 3", 50 },
        { "", 50 }, { "18446744073709551616", 50 }, { "18446744073709551615", UINT64_MAX }, { std::nullopt, 50 },
    };
    for (auto const& c : cases) {
        // Lives for one turn of the loop, so no case sees the value of the one before.
        ScopedEnv env("QUILLMERE_MAX_ACTIVE_BOTS", c.value);
        EXPECT_EQ(max_active_bots(), c.expected) << c.value.value_or("<unset>");
    }
}

TEST(ActiveConnections, TouchMovesToTheBackAndViewsSkipStrays)
{
    ActiveConnections connections;
    connections.order = { "a", "b", "c" };
    connections.connections = { { "a", 1 }, { "b", 2 }, { "c", 3 } };
    // "c" is already last, so the order must stay as it was and no second entry may appear.
    touch_active(connections.order, "c");
    EXPECT_THAT(connections.order, ElementsAre("a", "b", "c"));
    touch_active(connections.order, "b");
    EXPECT_THAT(connections.order, ElementsAre("a", "c", "b"));
    // Leaves "c" in the order with no connection behind it. The views must skip such an id and
    // still keep the order of the others.
    connections.connections.erase("c");
    auto views = active_views(connections);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].orvik_id, "a");
    EXPECT_EQ(views[1].orvik_id, "b");
    EXPECT_EQ(views[1].started_at_ms, 2u);
}

// The duty questions against real daemons. The build's window runs on the
// test's clock, which stands still unless a test moves it, so on a busy
// machine no question is skipped for lack of time. That the questions go
// out together is shown by order, not by elapsed time: each daemon holds its
// question until every daemon has received its own, so a build that asked
// in turns would get no figure.
class DutyQuestionTest : public SnapshotTest {
protected:
    static constexpr int kDaemons = 20;
    // Asked by SetUp, which runs after the whole object is built, so a derived fixture changes the
    // number of daemons just by overriding this.
    virtual int daemons() const { return kDaemons; }
    void SetUp() override
    {
        Json records = Json::array();
        for (int i = 0; i < daemons(); ++i) {
            standin::testing::StandinOptions options;
            options.orvik_id = "o" + std::to_string(i);
            auto daemon = standin::testing::StandinDaemon::start(options);
            // A fatal failure in SetUp keeps the test body from running, so the tests can count on
            // all their daemons.
            ASSERT_TRUE(daemon) << daemon.error();
            records.push_back((*daemon)->registry_record());
            m_daemons.push_back(std::move(*daemon));
        }
        write_orviks(records);
        // One build first, so no daemon meets its first request (a new
        // thread, pages not yet touched) inside a measured build.
        build();
        // On a busy machine the warm-up may give up on a question before
        // its daemon has logged it; wait for all of them, so that no late
        // line is counted as a question of the build under test.
        for (int i = 0; i < 3000 && duty_questions_logged() < std::size_t(daemons()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The baseline is still 0 here, so this compares the whole log: one question from each
        // daemon. A warm-up that asked twice or missed one would shift each later count.
        ASSERT_EQ(duty_questions_logged(), std::size_t(daemons()));
        // From here on the count starts at zero again. It must be taken after the wait above, and
        // just once, since the function on the right already subtracts this field.
        m_logged_before = duty_questions_logged();
    }
    // Each daemon answers its own index as its figure after `delay_ms`;
    // `stalled` never answers at all. With `together`, each answers only
    // once every daemon has received its question of the next build.
    void script(int delay_ms, std::optional<int> stalled = std::nullopt, bool together = false)
    {
        // The log counts from the start of the test, so the target does too: with twenty daemons
        // after the warm-up, 20 + 0 + 20 = 40. Call this directly before the build it is for; a
        // build in between would use up the arrivals.
        auto const arrivals = std::int64_t(m_logged_before + duty_questions_logged()) + daemons();
        Json rules = Json::array();
        for (int i = 0; i < daemons(); ++i) {
            Json rule { { "orvik", "o" + std::to_string(i) }, { "method", "POST" }, { "path", "/api/v1/owner-line/duty" } };
            // An empty `stalled` equals no index, so without it each daemon gets its delay and its
            // figure.
            if (stalled == i)
                rule["stall"] = true;
            else
                rule.update(Json { { "delay_ms", delay_ms }, { "body", { { "duty_sessions", i } } } });
            if (together)
                rule["hold_until_arrivals"] = arrivals;
            rules.push_back(std::move(rule));
        }
        standin::testing::write_script(Json { { "rules", rules } });
    }
    // Duty questions the daemons received since the warm-up build.
    std::size_t duty_questions_logged() const
    {
        std::size_t count = 0;
        for (auto const& line : standin::testing::read_log("http"))
            count += line.value("target", "") == "/api/v1/owner-line/duty";
        // Relies on the log only growing: the numbers are unsigned, and a log shorter than the
        // baseline would give a huge count.
        return count - m_logged_before;
    }
    // Every question of the build answered, and each only once every
    // question had been received, as the log orders them.
    void expect_all_released_after_all_arrived() const
    {
        // The walk below starts at the top of the log and meets the warm-up's questions first, so
        // they belong to the total: 20 + 20 = 40. Those questions must leave no "released" line,
        // for none was held.
        auto const all = m_logged_before + std::size_t(daemons());
        std::size_t arrived = 0;
        std::size_t released = 0;
        for (auto const& line : standin::testing::read_log()) {
            if (line.value("target", "") != "/api/v1/owner-line/duty")
                continue;
            if (line.value("kind", "") == "released") {
                EXPECT_EQ(arrived, all) << "an answer before every question was out";
                ++released;
            }
            arrived += line.value("kind", "") == "http";
        }
        // Guards against an empty proof: with no released lines at all, the order check in the
        // loop would never run.
        EXPECT_EQ(released, std::size_t(daemons()));
    }
    // Owns the daemons for the length of a test. As members of the derived fixture they are
    // destroyed before the temporary home of the base.
    std::vector<std::unique_ptr<standin::testing::StandinDaemon>> m_daemons;
    std::size_t m_logged_before { 0 };
};

// Answers 100 ms late need a 250 ms limit to hold against a starved
// machine's scheduling; a second gives them room.
constexpr DutyLimits kRoomy { kDutyWindow, std::chrono::milliseconds(1000) };
// Questions held until all have arrived wait for the slowest connect of a
// starved machine: each has as long as such a machine surely needs.
constexpr DutyLimits kHeld { kDutyWindow, std::chrono::milliseconds(30'000) };

// Twenty questions are held until the log shows forty arrivals, which can happen only if none of
// them waits for another's answer. Daemon i answers i, so a figure that landed in the wrong row
// would show as well.
TEST_F(DutyQuestionTest, SlowDaemonsAreAskedTogetherAndAllAnswer)
{
    script(100, std::nullopt, true);
    auto snapshot = build(kHeld);
    ASSERT_EQ(snapshot["roster"].size(), std::size_t(kDaemons));
    for (int i = 0; i < kDaemons; ++i)
        EXPECT_EQ(snapshot["roster"][i]["standby_sessions"], i) << i;
    EXPECT_EQ(duty_questions_logged(), std::size_t(kDaemons));
    expect_all_released_after_all_arrived();
}

// Each question has one second: nineteen answers after 100 ms fit easily, and the stalled one runs
// into the limit and leaves its row null, with no effect on the figures beside it.
TEST_F(DutyQuestionTest, AStalledDaemonLosesOnlyItsOwnFigure)
{
    script(100, 3);
    auto snapshot = build(kRoomy);
    ASSERT_EQ(snapshot["roster"].size(), std::size_t(kDaemons));
    for (int i = 0; i < kDaemons; ++i)
        EXPECT_EQ(snapshot["roster"][i]["standby_sessions"], i == 3 ? Json(nullptr) : Json(i)) << i;
    // The stalled question ends at its limit, not when the daemon gives up:
    // the build hung up on the stalled daemon, which says so once it sees it.
    auto ended = standin::testing::read_log_once_there("stall_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]["orvik"], "o3");
    EXPECT_EQ(ended[0]["by"], "peer");
}

// Reads as the build's start the first time, and past the window after.
class ClosingWindowClock final : public common::Clock {
public:
    std::int64_t unix_ms() const override { return kNow; }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        // The second read lies exactly one window after the first, so the edge itself must already
        // count as closed. This relies on the build's first read of the steady time being the
        // start of its window.
        return std::chrono::steady_clock::time_point(m_reads++ == 0 ? std::chrono::milliseconds(0) : kDutyWindow);
    }

private:
    // Atomic because the clock may be read on the thread of the build and on the one that asks the
    // questions; mutable because reading the time is a const call.
    mutable std::atomic<int> m_reads { 0 };
};

TEST_F(DutyQuestionTest, NoQuestionStartsOnceTheWindowHasClosed)
{
    script(0);
    ClosingWindowClock clock;
    // Uses the default limits on purpose: the clock jumps by kDutyWindow, and a longer window
    // would still be open after that jump.
    auto snapshot = build_snapshot_at(root(), m_live, clock);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->roster.size(), std::size_t(kDaemons));
    for (auto const& row : snapshot->roster)
        EXPECT_FALSE(row.standby_sessions) << row.orvik_id;
    EXPECT_EQ(duty_questions_logged(), 0u);
}

TEST_F(DutyQuestionTest, ArchivedOrviksAndRecordsWithoutIdAreNeverAsked)
{
    script(0);
    Json records = Json::array();
    // Ten of the twenty are archived, and record 4, one of the ten others, loses its id. That
    // leaves nineteen rows, of which nine are asked.
    for (int i = 0; i < kDaemons; ++i) {
        auto record = m_daemons[i]->registry_record();
        if (i % 2)
            record["archived"] = true;
        if (i == 4)
            record.erase("orvik_id");
        records.push_back(record);
    }
    write_orviks(records);
    auto snapshot = build(kRoomy);
    ASSERT_EQ(snapshot["roster"].size(), std::size_t(kDaemons - 1));
    for (auto const& row : snapshot["roster"]) {
        // Read from the id ("o7" gives 7), not from the position: the record without an id has no
        // row, so the rows after it move up by one.
        auto index = std::stoi(row["orvik_id"].get<std::string>().substr(1));
        EXPECT_EQ(row["standby_sessions"], index % 2 ? Json(nullptr) : Json(index)) << index;
    }
    EXPECT_EQ(duty_questions_logged(), std::size_t(kDaemons / 2 - 1));
}

// The threads of this process.
std::size_t thread_count()
{
    std::size_t count = 0;
    for (auto const& task : std::filesystem::directory_iterator("/proc/self/task"))
        count += task.is_directory();
    return count;
}

// Builds at once each have their own questions asked, on threads kept for
// the builds that follow: every build gets every figure, and many builds
// leave only a few threads waiting behind them.
TEST_F(DutyQuestionTest, BuildsAtOnceEachGetTheirOwnFiguresOnFewThreads)
{
    script(0);
    // Taken after the set-up's build, so threads kept from that build are already in the figure
    // and do not count against the four allowed below.
    auto const before = thread_count();
    constexpr int kAtOnce = 6;
    constexpr int kEach = 5;
    // Sized before the threads start. Each build writes only to its own place, b x 5 + n, so the
    // builders need no lock between them.
    std::vector<std::vector<std::optional<std::uint64_t>>> figures(kAtOnce * kEach);
    {
        // The inner scope is needed: the threads are joined when this list is destroyed, so the
        // figures are complete before they are read below.
        std::vector<std::jthread> builders;
        for (int b = 0; b < kAtOnce; ++b)
            builders.emplace_back([&, b] {
                for (int n = 0; n < kEach; ++n) {
                    auto snapshot = build_snapshot_at(root(), m_live, m_clock, kRoomy);
                    if (snapshot)
                        for (auto const& row : snapshot->roster)
                            figures[b * kEach + n].push_back(row.standby_sessions);
                }
            });
    }
    for (auto const& one : figures) {
        // A build that failed left its list empty, which shows here and not in the thread that ran
        // it.
        ASSERT_EQ(one.size(), std::size_t(kDaemons));
        for (int i = 0; i < kDaemons; ++i)
            EXPECT_EQ(one[i], std::optional<std::uint64_t>(i)) << i;
    }
    // Thirty builds of twenty daemons make 600 questions: no build may borrow the answer another
    // one got.
    EXPECT_EQ(duty_questions_logged(), std::size_t(kDaemons * kAtOnce * kEach));
    // The builders are gone; of the threads that asked, no more than four
    // stay waiting for the next builds (the others end once their build has
    // its figures, a moment later on a busy machine).
    for (int i = 0; i < 3000 && thread_count() > before + 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LE(thread_count(), before + 4);
}

// A command's lookup of one orvik asks that orvik's daemon alone, and its
// row is the whole build's, its duty figure included.
TEST_F(DutyQuestionTest, ALookupAsksOnlyItsOwnDaemonAndGivesTheBuildsRow)
{
    script(0);
    auto snapshot = build(kRoomy);
    ASSERT_EQ(snapshot["roster"].size(), std::size_t(kDaemons));
    ASSERT_EQ(snapshot["roster"][7]["standby_sessions"], 7);
    // Counts requests to all daemons and paths, not only duty questions, so any other request made
    // by the lookup would show as an extra line.
    std::size_t const logged = standin::testing::read_log("http").size();
    auto row = find_projection_row_at(root(), m_live, "o7", m_clock, kRoomy);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(to_json(**row), snapshot["roster"][7]);
    auto lines = standin::testing::read_log("http");
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back()["orvik"], "o7");
    EXPECT_EQ(lines.back()["target"], "/api/v1/owner-line/duty");
}

// A hundred daemons, each holding its question until all hundred have
// received theirs: every figure arrives only when no question waited for
// another's answer. What that saves in time is the snapshot bench's to
// measure, beside its floor.
class HundredDutyQuestions : public DutyQuestionTest {
protected:
    int daemons() const override { return 100; }
};

// The target in the log is 200 arrivals: one hundred from the warm-up and one hundred from this
// build. A limit on how many questions may be open at once, set below a hundred, would leave them
// all waiting.
TEST_F(HundredDutyQuestions, AllAreOutBeforeAnyAnswers)
{
    script(20, std::nullopt, true);
    auto snapshot = build(kHeld);
    ASSERT_EQ(snapshot["roster"].size(), std::size_t(daemons()));
    for (int o = 0; o < daemons(); ++o)
        EXPECT_EQ(snapshot["roster"][o]["standby_sessions"], o) << o;
    EXPECT_EQ(duty_questions_logged(), std::size_t(daemons()));
    expect_all_released_after_all_arrived();
}

TEST_F(SnapshotTest, EachRoleCardIsOpenedOncePerBuild)
{
    Json records = Json::array();
    // Non-blocking, so that the reading loop below ends once the queue is empty instead of waiting
    // for another event.
    int watch_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_fd, 0);
    for (std::string id : { "a", "b", "c" }) {
        auto folder = orvik_folder(id);
        write_orvik_file(id, "card.json", R"({"role":"Writer"})");
        write_orvik_file(id, "card_proposals.jsonl", R"({"proposal_id":"p","section":"role","proposed_text":"x"})" "\n");
        records.push_back(Json { { "orvik_id", id }, { "data_dir", folder.string() } });
        // The watch starts after the files of the folder are written, so the opens made by writing
        // them are not counted.
        ASSERT_GE(::inotify_add_watch(watch_fd, folder.c_str(), IN_OPEN), 0);
    }
    write_orviks(records);
    auto snapshot = build();
    // Shows that the proposals were really built: the queue and the row both need the card, and
    // the single open counts for something only when both used it.
    EXPECT_EQ(snapshot["clearances"].size(), 3u);
    EXPECT_EQ(snapshot["roster"][2]["role"], "Writer");

    std::map<std::string, int> opens;
    // The buffer is read as event records, so it needs their alignment.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        auto got = ::read(watch_fd, buffer, sizeof buffer);
        // Nothing more to read: with a non-blocking descriptor an empty queue comes back as -1.
        if (got <= 0)
            break;
        for (char* at = buffer; at < buffer + got;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            // An event about the watched folder itself carries no name and is passed over.
            if (event->len)
                opens[event->name] += 1;
            // Records vary in length: the fixed part is followed by `len` bytes of name, padding
            // included. A step of the fixed size alone would land inside a name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch_fd);
    // Three folders, one open of each card.
    EXPECT_EQ(opens["card.json"], 3);
}

TEST_F(SnapshotTest, ABrokenConnectionsLockFailsTheBuild)
{
    write_orviks(Json::parse(R"([{"orvik_id":"a"}])"));
    try {
        // An exception that leaves the function holding the views marks them as broken for those
        // who come after. It also reaches this caller, hence the catch.
        m_live.active_connections.with([](ActiveConnections&) { throw std::runtime_error("holder failed"); });
    } catch (std::runtime_error const&) {
    }
    // The registry is readable, so the failure can come only from the live views.
    auto snapshot = build_snapshot_at(root(), m_live, m_clock);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), "projection state is unavailable");
}

TEST_F(SnapshotTest, ProjectionBotForFindsTheTrimmedIdOnly)
{
    write_orviks(Json::parse(R"([{"orvik_id":"a","display_name":"First"},{"orvik_id":"a","display_name":"Second"},
                                 {"orvik_id":"old","archived":true,"ipc_endpoint":""}])"));
    // The id is trimmed before the search, spaces beyond ASCII included, and messages quote it
    // trimmed. Case still counts. Of two records with one id the first is found. An archived orvik
    // is found too, and without a display name it shows its id.
    struct Case {
        std::string id;
        std::optional<std::string> name;
        std::string error;
    } cases[] = {
        { "  a\t", "First", "" },
        { "A", std::nullopt, "ORvik A is not available on this device." },
        { " \xE2\x80\x83 ", std::nullopt, "Choose an ORvik first." },
        { " ghost ", std::nullopt, "ORvik ghost is not available on this device." },
        { "old", "old", "" },
    };
    for (auto const& c : cases) {
        auto row = projection_bot_for(m_live, c.id);
        if (c.name) {
            ASSERT_TRUE(row) << c.id << ": " << row.error();
            EXPECT_EQ(row->display_name, *c.name);
        } else {
            ASSERT_FALSE(row) << c.id;
            EXPECT_EQ(row.error(), c.error);
        }
    }
    auto archived = projection_bot_for(m_live, "old");
    ASSERT_TRUE(archived);
    // Turns the row back into a registry record. Fields the registry never stated must come back
    // unset, while the empty endpoint stays an empty text and the card version comes back as 0.
    auto record = registry_record_for_projection_bot(*archived);
    EXPECT_TRUE(record.archived.value_or(false));
    EXPECT_EQ(record.ipc_endpoint, std::optional<std::string>(""));
    EXPECT_FALSE(record.created_at);
    EXPECT_FALSE(record.archived_at);
    EXPECT_FALSE(record.icon_letters);
    EXPECT_FALSE(record.data_dir) << "no folder must not become the working folder";
    EXPECT_EQ(record.card_version, std::optional<std::uint32_t>(0));
}

// Each file a lookup reads, missing, then written, then gone again: the row
// follows at the very next lookup every time.
TEST_F(SnapshotTest, ALookupSeesEachOfItsFilesComeAndGo)
{
    auto folder = orvik_folder("a");
    write_orviks(Json::array({ Json { { "orvik_id", "a" }, { "data_dir", folder.string() } } }));
    // The lookups below take no clock, so the deploy intent is dated by the real time; one dated
    // kNow would have run out long ago.
    auto const now = common::system_clock().unix_ms();
    // `shown` picks the one field of the row that the file decides, and `absent` and `present` are
    // what it reads without and with that file. Each case removes its file again, so the next
    // starts from the same bare folder.
    struct Case {
        char const* name;
        std::function<void()> write;
        std::filesystem::path file;
        std::function<std::string(ProjectionBot const&)> shown;
        std::string absent;
        std::string present;
    } const cases[] = {
        { "card", [] { write_orvik_file("a", "card.json", R"({"role":"Writer"})"); }, folder / "card.json",
          [](ProjectionBot const& row) { return row.role; }, "", "Writer" },
        { "focus", [] { write_orvik_file("a", "focus.json", R"({"text":"Report"})"); }, folder / "focus.json",
          [](ProjectionBot const& row) { return row.focus; }, "", "Report" },
        { "identity", [] { write_orvik_file("a", "identity.json", R"({"pubkey_hex":"ab01"})"); },
          folder / "identity.json", [](ProjectionBot const& row) { return row.canonical_id.value_or("-"); }, "-", "ab01" },
        { "bindings", [] { write_bindings(Json::array({ Json { { "orvik_id", "a" } } })); }, root() / "bindings.json",
          [](ProjectionBot const& row) { return std::to_string(row.binding_count); }, "0", "1" },
        { "deploy intents",
          [&] { write_deploy_intents(Json::array({ Json { { "intent_id", "i" }, { "orvik_id", "a" }, { "created_at", now } } })); },
          root() / "deploy_intents.json", [](ProjectionBot const& row) { return row.status; }, "off", "requested" },
    };
    auto shown = [&](Case const& c) {
        auto row = projection_bot_for(m_live, "a");
        // A failed lookup gives its error text, which matches neither expected value, so the
        // failure shows with its reason.
        return row ? c.shown(*row) : row.error();
    };
    for (auto const& c : cases) {
        EXPECT_EQ(shown(c), c.absent) << c.name << " missing";
        c.write();
        EXPECT_EQ(shown(c), c.present) << c.name << " written";
        std::filesystem::remove(c.file);
        // The third look is the one that catches a file kept parsed after it was deleted.
        EXPECT_EQ(shown(c), c.absent) << c.name << " gone";
    }
}

// A lookup's row shows whether its own orvik is connected, whatever others
// are; a broken connections lock fails it as it fails a build.
TEST_F(SnapshotTest, ALookupSeesItsOwnConnection)
{
    write_orviks(Json::parse(R"([{"orvik_id":"a"},{"orvik_id":"b"},{"orvik_id":"c"}])"));
    m_live.active_connections.with([](ActiveConnections& connections) {
        // Only the start times are filled, not the order: the status of a row depends on the entry
        // under its own id. "stray" has no registry record and must not affect the others.
        connections.connections["a"] = 1;
        connections.connections["stray"] = 2;
    });
    for (auto [id, status] : { std::pair { "a", "standby" }, { "b", "off" }, { "c", "off" } }) {
        auto row = projection_bot_for(m_live, id);
        ASSERT_TRUE(row) << id << ": " << row.error();
        EXPECT_EQ(row->status, status) << id;
    }
    // Moves the connection from "a" to "b" with no change to any file, so the next lookups can
    // learn of it only from the live views.
    m_live.active_connections.with([](ActiveConnections& connections) {
        connections.connections.erase("a");
        connections.connections["b"] = 3;
    });
    EXPECT_EQ(projection_bot_for(m_live, "a")->status, "off");
    EXPECT_EQ(projection_bot_for(m_live, "b")->status, "standby");
    try {
        // Must stay the last step on these views: once broken, they fail each lookup that follows.
        m_live.active_connections.with([](ActiveConnections&) { throw std::runtime_error("holder failed"); });
    } catch (std::runtime_error const&) {
    }
    auto broken = projection_bot_for(m_live, "a");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "projection state is unavailable");
}

}
}
