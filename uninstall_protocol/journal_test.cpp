// The action journal: its chain, its record rules and the settled test.

#include "uninstall_protocol/journal.h"
#include "uninstall_protocol/canonical_json.h"
#include "uninstall_protocol/private_files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmere::uninstall_protocol;
using quillmere::testing::TempHome;

namespace {

// Builds a spec whose id follows from its target, so equal targets give equal ids.
ActionSpec spec(ActionKind kind, std::string target, std::optional<std::string> reason = std::nullopt)
{
    ActionSpec s;
    s.kind = kind;
    s.target = std::move(target);
    s.reason = std::move(reason);
    // Hashes the member, because the parameter was moved from two lines up.
    s.id = sha256_bytes(s.target);
    return s;
}

// Keeps a request together with the actions its snapshot hash was computed from, since new_journal
// accepts them only as a matching pair.
struct Plan {
    Request request;
    std::vector<ActionSpec> actions;
};

Plan plan_of(std::vector<ActionSpec> actions)
{
    Plan p;
    // Lower-case letters that are also hex digits, so these values have the form validation
    // expects.
    p.request.generation = std::string(32, 'a');
    p.request.owner_token = std::string(32, 'b');
    p.request.plan_digest = std::string(64, 'c');
    // Has to come before the move below, which leaves the parameter without its actions.
    p.request.action_snapshot_hash = action_snapshot_hash(actions).value();
    p.actions = std::move(actions);
    return p;
}

// The third action is an inspection, so cases can use index 0 for an ordinary action and index 2
// for one that may not be committed.
Plan three_actions()
{
    return plan_of({ spec(ActionKind::RemoveFile, "/t/a"), spec(ActionKind::RemoveDirectory, "/t/d"),
                     spec(ActionKind::InspectIntegration, "editor", "checked by hand") });
}

// Builds a child that is valid for its kind, so a test can break exactly one field and know that
// field caused the refusal.
ChildExecution child(std::uint32_t attempt, ChildState::Kind kind)
{
    ChildExecution c;
    c.attempt = attempt;
    c.program = "/usr/bin/true";
    c.arguments = { "--flag" };
    // Derived from the arguments above; a case that replaces the arguments has to compute it
    // again.
    c.arguments_sha256 = arguments_sha256(c.arguments).value();
    // Signalled needs a non-zero signal, while the other kinds carry 0.
    c.state = { kind, kind == ChildState::Signalled ? 9 : 0 };
    // SpawnIntent and NeverAdmitted stand for children without a known process, so they get
    // neither pid nor start identity.
    if (kind != ChildState::SpawnIntent && kind != ChildState::NeverAdmitted) {
        c.pid = 100;
        c.start_identity = "linux:1:abc";
    }
    // Only a completed child has an exit code here; adding one to a retired child is a refused
    // case below.
    if (kind == ChildState::Completed)
        c.exit_code = 0;
    return c;
}

// Moves a record to a state and fills in the conditions that go with it: IntentPersisted gets a
// precondition only, Committed and NeedsAttention get both. It leaves detail and children alone
// and does not touch the hashes, so the caller must rebuild the chain before validating.
void set_state(ActionRecord& r, ActionState state)
{
    r.state = state;
    if (state != ActionState::Pending)
        r.precondition = "present";
    if (state == ActionState::Committed || state == ActionState::NeedsAttention)
        r.postcondition = "absent";
}

}

TEST(Journal, NewJournalStartsTheChainFromTheRequest)
{
    TempHome home;
    auto p = plan_of({ spec(ActionKind::RemoveFile, "/t/a") });
    auto journal = new_journal(p.request, p.actions);
    ASSERT_TRUE(journal.has_value());
    ASSERT_EQ(journal->actions.size(), 1u);
    // The expected text is spelled out here instead of calling chain_start, so a change to the
    // order or the separators shows up as a failure.
    EXPECT_EQ(journal->actions[0].previous_hash,
              sha256_bytes(p.request.generation + ":" + p.request.owner_token + ":" + p.request.plan_digest + ":"
                           + p.request.action_snapshot_hash));
    // With a single action, the first record is also the last, so its hash is the head.
    EXPECT_EQ(journal->chain_head, journal->actions[0].record_hash);
    EXPECT_TRUE(validate_journal_for_request(*journal, p.request).has_value());

    // An empty plan is refused.
    EXPECT_FALSE(new_journal(p.request, {}).has_value());
    auto other = p.actions;
    // The request still holds the snapshot hash for /t/a, so the changed list no longer matches
    // it.
    other[0].target = "/t/b";
    EXPECT_FALSE(new_journal(p.request, other).has_value());

    // The snapshot of one action writes service_kind as null and no reason.
    EXPECT_EQ(action_snapshot(p.actions).value(),
              R"([{"id":")" + p.actions[0].id + R"(","kind":"remove_file","target":"/t/a","service_kind":null}])");
    // An empty argument list still has a digest, that of the two characters [].
    EXPECT_EQ(arguments_sha256({}).value(), sha256_bytes("[]"));
}

TEST(Journal, ValidationRefusesBrokenChainsAndRecords)
{
    TempHome home;
    auto p = three_actions();
    auto base = new_journal(p.request, p.actions).value();
    // Each case changes a fresh copy of the valid journal. Cases that set rechain get consistent
    // hashes again, so a refusal there comes from a rule about the records or the request and not
    // from a stale hash.
    struct Case {
        char const* name;
        std::function<void(Journal&)> change;
        bool rechain; // recompute the chain after the change
        bool valid;
    } cases[] = {
        { "as made", [](Journal&) {}, false, true },
        { "a field changed without the chain", [](Journal& j) { j.actions[0].precondition = "x"; }, false, false },
        { "upper-case chain head",
          [](Journal& j) {
              // The cast matters because toupper is undefined for negative char values. The head
              // still names the same digest, but only its lower-case spelling is accepted.
              for (auto& c : j.chain_head)
                  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          },
          false, false },
        { "records reordered", [](Journal& j) { std::swap(j.actions[0], j.actions[1]); }, true, false },
        { "record dropped", [](Journal& j) { j.actions.pop_back(); }, true, false },
        { "intent with precondition",
          [](Journal& j) { set_state(j.actions[0], ActionState::IntentPersisted); }, true, true },
        { "intent with empty precondition",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::IntentPersisted);
              // The field is present but empty, which is refused just like the other incomplete
              // records, although the case above passes with "present".
              j.actions[0].precondition = "";
          },
          true, false },
        { "pending with a detail", [](Journal& j) { j.actions[0].detail = "x"; }, true, false },
        { "pending with a child", [](Journal& j) { j.actions[0].children = { child(1, ChildState::SpawnIntent) }; },
          true, false },
        { "committed inspection", [](Journal& j) { set_state(j.actions[2], ActionState::Committed); }, true, false },
        { "inspection needing attention",
          [](Journal& j) { set_state(j.actions[2], ActionState::NeedsAttention); }, true, true },
        { "attempts 1, 2, 4",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              // Each child is valid by itself; only the jump from attempt 2 to 4 breaks the
              // record.
              j.actions[0].children = { child(1, ChildState::Completed), child(2, ChildState::Completed),
                                        child(4, ChildState::Completed) };
          },
          true, false },
        { "admitted child with pid 0",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::IntentPersisted);
              auto c = child(1, ChildState::Admitted);
              // Zero is tolerated here because the child is only admitted; the next case shows the
              // same pid refused once the child has completed.
              c.pid = 0;
              j.actions[0].children = { c };
          },
          true, true },
        { "completed child with pid 0",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              auto c = child(1, ChildState::Completed);
              c.pid = 0;
              j.actions[0].children = { c };
          },
          true, false },
        { "signalled with signal 0",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              auto c = child(1, ChildState::Signalled);
              // Overrides the 9 that child() sets for this kind.
              c.state.signal = 0;
              j.actions[0].children = { c };
          },
          true, false },
        { "retired child with an exit code",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              auto c = child(1, ChildState::RetiredUnknown);
              // A retired child ended without a known result, so an exit code contradicts its
              // state.
              c.exit_code = 1;
              j.actions[0].children = { c };
          },
          true, false },
        { "program of 128 bytes",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              auto c = child(1, ChildState::Completed);
              // The longest program text accepted; the limit is inclusive, as the 129-byte case
              // confirms.
              c.program = std::string(128, 'p');
              j.actions[0].children = { c };
          },
          true, true },
        { "program of 129 bytes",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              auto c = child(1, ChildState::Completed);
              c.program = std::string(129, 'p');
              j.actions[0].children = { c };
          },
          true, false },
        { "257 arguments",
          [](Journal& j) {
              set_state(j.actions[0], ActionState::Committed);
              auto c = child(1, ChildState::Completed);
              c.arguments.assign(257, "a");
              // Recomputed so that the digest agrees with the new list and the number of arguments
              // is the only thing left to refuse.
              c.arguments_sha256 = arguments_sha256(c.arguments).value();
              j.actions[0].children = { c };
          },
          true, false },
        { "generation in upper case (form passes, request differs)",
          [](Journal& j) { j.generation = std::string(32, 'A'); }, true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied for each case, so one change cannot leak into the next.
        auto journal = base;
        c.change(journal);
        if (c.rechain) {
            // Stops the whole test on failure, because validating a journal with a half-built
            // chain would say nothing about the case.
            ASSERT_TRUE(rebuild_chain(journal).has_value());
        }
        EXPECT_EQ(validate_journal_for_request(journal, p.request).has_value(), c.valid);
    }
}

TEST(Journal, ReaderRefusesUnlistedRepeatedAndMissingKeys)
{
    TempHome home;
    auto p = three_actions();
    // The cases below edit this text directly, which allows input that a JSON object in memory
    // cannot hold, such as a repeated key.
    auto text = canonical_json(journal_to_json(new_journal(p.request, p.actions).value())).value();
    struct Case {
        char const* name;
        // The unlisted key is added by cutting off the closing brace and writing a new one after
        // it. The repeated key is added by replacing the opening brace with one followed by a
        // second schema entry, whose value equals the first, so the repetition alone is at fault.
        std::string bytes;
        bool valid;
    } cases[] = {
        { "as written", text, true },
        { "unlisted key", text.substr(0, text.size() - 1) + ",\"note\":1}", false },
        { "repeated key", "{\"schema\":3," + text.substr(1), false },
        { "missing chain head",
          [&] {
              auto json = parse_record_json(text).value();
              json.erase("chain_head");
              return canonical_json(json).value();
          }(),
          false },
        { "bare signalled state",
          [&] {
              auto json = parse_record_json(text).value();
              // Committed with both conditions filled in, so that having a child is allowed and
              // the child's state is what gets refused: it says signalled as a plain string, with
              // no signal number.
              json["actions"][0]["state"] = "committed";
              json["actions"][0]["precondition"] = "p";
              json["actions"][0]["postcondition"] = "q";
              json["actions"][0]["children"] = quillmere::common::Json::array(
                  { { { "attempt", 1 }, { "program", "p" }, { "arguments", quillmere::common::Json::array() },
                      { "arguments_sha256", sha256_bytes("[]") }, { "state", "signalled" }, { "pid", 5 },
                      { "start_identity", "x" }, { "exit_code", nullptr } } });
              return canonical_json(json).value();
          }(),
          false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = parse_record_json(c.bytes);
        // Either step may refuse the text, the parser or the journal reader. The check on json
        // comes first because a failed parse has no value to read.
        bool read = json && journal_from_json(*json).has_value();
        EXPECT_EQ(read, c.valid);
    }
}

TEST(Journal, EffectsAreSettled)
{
    TempHome home;
    using namespace journal_texts;
    // The two stop kinds behave in opposite ways. After a recognised owner stop, the following
    // action must still be pending to count as settled; after a runtime was left running, the
    // following action must have been committed.
    auto owner = spec(ActionKind::StopActiveDataOwner, "owner");
    auto runtime = spec(ActionKind::StopRuntimeKeepData, "runtime");
    auto file = spec(ActionKind::RemoveFile, "/t/a");
    auto inspect = spec(ActionKind::InspectIntegration, "editor", "why");
    // Builds a record without hashes. The detail and postcondition are applied after set_state, so
    // a given postcondition replaces the default "absent".
    auto record = [](ActionSpec s, ActionState state, std::optional<std::string> detail = std::nullopt,
                     std::optional<std::string> post = std::nullopt) {
        ActionRecord r;
        r.spec = std::move(s);
        set_state(r, state);
        if (detail)
            r.detail = detail;
        if (post)
            r.postcondition = post;
        return r;
    };
    // A recognised text is not enough by itself: the last case has the right detail but the
    // postcondition "active" where "inactive" is expected, and is not settled.
    struct Case {
        char const* name;
        std::vector<ActionRecord> records;
        bool settled;
    } cases[] = {
        { "empty", {}, false },
        { "all committed", { record(file, ActionState::Committed) }, false },
        { "committed and one inspection",
          { record(file, ActionState::Committed), record(inspect, ActionState::NeedsAttention) }, true },
        { "recognised stop then pending",
          { record(owner, ActionState::NeedsAttention, std::string(kAppStillOpen), "inactive"),
            record(file, ActionState::Pending) },
          true },
        { "recognised stop then committed",
          { record(owner, ActionState::NeedsAttention, std::string(kAppStillOpen), "inactive"),
            record(file, ActionState::Committed) },
          false },
        { "runtime kept then pending",
          { record(runtime, ActionState::NeedsAttention, std::string(kOrvikLeftRunning), "runtime:not_signalled"),
            record(file, ActionState::Pending) },
          false },
        { "runtime kept then committed",
          { record(runtime, ActionState::NeedsAttention, std::string(kOrvikLeftRunning), "runtime:not_signalled"),
            record(file, ActionState::Committed) },
          true },
        { "recognised detail with another postcondition",
          { record(owner, ActionState::NeedsAttention, std::string(kAppStillOpen), "active") }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        // The hashes and request fields stay empty, since the settled test looks at the records
        // only.
        journal.actions = c.records;
        EXPECT_EQ(journal_effects_are_settled(journal), c.settled);
    }
}
