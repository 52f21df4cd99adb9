// The lease log: decoding, appending and binding a lease to its request.

#include "uninstall_protocol/removal_fixture.h"

#include <functional>

using namespace quillmere::uninstall_protocol;
using namespace quillmere::uninstall_protocol::testing;
using quillmere::common::Json;

namespace {

// The identity is invented and no file has to exist for it. It suits tests of the record rules,
// which look at the form of the fields only.
ObjectIdentity identity_at(fs::path const& path)
{
    return ObjectIdentity { path, std::string(64, 'a'), 10, "unix-file:1:2:0:33152:1" };
}

// A first lease line as bundle creation writes it, for a bundle at `dir`.
Lease first_lease(fs::path const& dir)
{
    // transition_sequence and stage keep their defaults; the one-line case below relies on the
    // sequence being 0. Every digit string has the full length the rules ask for, so a test can
    // spoil one field and know which rule refused it.
    Lease l;
    l.generation = std::string(32, '1');
    l.owner_token = std::string(32, '2');
    l.plan_digest = std::string(64, '3');
    l.report_path = dir / "result.json";
    l.action_snapshot_hash = std::string(64, '4');
    l.lease_platform_identity = "unix-file:1:2:0:33152:1";
    l.previous_lease_sha256 = std::string(kZeroDigest);
    l.worker_sha256 = std::string(64, '5');
    l.request_identity = identity_at(dir / "request.v3.json");
    l.journal_identity = identity_at(dir / "journal.v3.json");
    return l;
}

// The change runs before the sequence and the previous digest are set, so it cannot disturb the
// chain by accident. A refusal of such a line comes from what the change did or from where the
// line is placed.
Lease followed_by(Lease const& previous, std::function<void(Lease&)> change)
{
    Lease next = previous;
    change(next);
    next.transition_sequence = previous.transition_sequence + 1;
    next.previous_lease_sha256 = lease_digest(previous).value();
    return next;
}

// Pid, start identity and object identity are set together, because a spawned worker has to be
// described by all three.
void spawned(Lease& l)
{
    l.stage = LeaseStage::WorkerSpawned;
    l.worker_pid = 42;
    l.worker_start_identity = "linux:1:abc";
    l.worker_object_identity = identity_at("/b/quillmere-agentd-controlled-worker-x");
}

// The newline is part of a complete record: the decoder treats a last line without one as a
// fragment and drops it.
std::string line(Lease const& l) { return lease_line(l).value() + "\n"; }

}

TEST(LeaseLog, DecodesWellFormedLogs)
{
    // The three leases form one valid chain with sequences 0, 1 and 2. The second moves up to
    // WorkerSpawned, and the third stays there with another pid, which shows that a stage may
    // repeat.
    auto first = first_lease("/r/quillmere-desktop-removal-" + std::string(32, '1'));
    auto second = followed_by(first, spawned);
    auto third = followed_by(second, [](Lease& l) { l.worker_pid = 43; });
    auto with_spaces = " \t" + lease_line(first).value() + " \r\n";
    struct Case {
        char const* name;
        std::string bytes;
        std::optional<std::uint64_t> current; // sequence of the current lease; nullopt: refused
    } cases[] = {
        { "one line", line(first), 0 },
        { "three lines", line(first) + line(second) + line(third), 2 },
        { "same stage twice in a row", line(first) + line(second) + line(third), 2 },
        { "last line without newline is a fragment", line(first) + line(second) + lease_line(third).value(), 1 },
        { "empty lines skipped", line(first) + "\n\n" + line(second), 1 },
        { "white space and carriage return around a record", with_spaces, 0 },
        { "no newline at all", lease_line(first).value(), std::nullopt },
        { "empty input", "", std::nullopt },
        { "a line of spaces", line(first) + "   \n", std::nullopt },
        { "first line with sequence 1",
          line(followed_by(first, [](Lease&) {})), std::nullopt },
        { "gap in the sequence", line(first) + line(followed_by(second, [](Lease&) {})), std::nullopt },
        { "lower stage after a higher one",
          line(first) + line(second) + line(followed_by(second, [](Lease& l) {
              // The worker fields are cleared along with the stage, so the record is valid at
              // Prepared and its chain is intact. Only the step back from WorkerSpawned is left to
              // be refused.
              l.stage = LeaseStage::Prepared;
              l.worker_pid.reset();
              l.worker_start_identity.reset();
              l.worker_object_identity.reset();
          })),
          std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_lease_log(c.bytes);
        // The assertion comes before the branch so that c.current is read only when it holds a
        // value.
        ASSERT_EQ(decoded.has_value(), c.current.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->transition_sequence, *c.current);
        } else {
            EXPECT_EQ(decoded.error(), kContractError);
        }
    }

    // An upper-case previous digest passes the record rules but not the chain.
    auto upper = second;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& ch : upper.previous_lease_sha256)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(validate_lease(upper).has_value());
    EXPECT_FALSE(decode_lease_log(line(first) + line(upper)).has_value());
}

// Each case changes a copy of one valid spawned lease, so the expected answer depends on that
// single change. Stages other than WorkerSpawned have to adjust the inherited worker fields
// themselves.
TEST(LeaseLog, RecordRules)
{
    auto base = followed_by(first_lease("/r/b"), spawned);
    struct Case {
        char const* name;
        std::function<void(Lease&)> change;
        bool valid;
    } cases[] = {
        { "spawned with the whole triple", [](Lease&) {}, true },
        { "empty start identity with pid set", [](Lease& l) { l.worker_start_identity = ""; }, false },
        { "prepared with an empty start identity only",
          [](Lease& l) {
              // At Prepared an empty start identity is accepted while the other two worker fields
              // are absent. The case above shows the same empty text refused once a pid is set.
              l.stage = LeaseStage::Prepared;
              l.worker_pid.reset();
              l.worker_object_identity.reset();
              l.worker_start_identity = "";
          },
          true },
        { "cancel identity at prepared",
          [](Lease& l) {
              l.stage = LeaseStage::Prepared;
              l.worker_pid.reset();
              l.worker_object_identity.reset();
              l.worker_start_identity.reset();
              l.cancel_identity = identity_at("/r/b/cancel.v3.json");
          },
          true },
        { "receipt without ready at terminal_pending",
          [](Lease& l) {
              // The cleanup receipt is present but terminal_ready_identity is not, and the receipt
              // may not come before the ready file.
              l.stage = LeaseStage::TerminalPending;
              l.worker_started_identity = identity_at("/w");
              l.terminal_sha256 = std::string(64, '6');
              l.terminal_pending_identity = identity_at("/p");
              l.cleanup_receipt_identity = identity_at("/c");
          },
          false },
        { "ready still set at terminal_published",
          [](Lease& l) {
              // Everything a published removal needs is set, terminal_identity included. The ready
              // identity is the one field too many, as it has to be cleared by this stage.
              l.stage = LeaseStage::TerminalPublished;
              l.worker_started_identity = identity_at("/w");
              l.terminal_sha256 = std::string(64, '6');
              l.terminal_pending_identity = identity_at("/p");
              l.terminal_ready_identity = identity_at("/r");
              l.cleanup_receipt_identity = identity_at("/c");
              l.terminal_identity = identity_at("/t");
          },
          false },
        { "identity of size 0", [](Lease& l) { l.journal_identity.size = 0; }, false },
        { "identity with an empty path", [](Lease& l) { l.request_identity.path.clear(); }, false },
        { "identity with a blank platform identity", [](Lease& l) { l.journal_identity.platform_identity = " \t"; },
          false },
        { "schema 2", [](Lease& l) { l.schema = 2; }, false },
        { "generation of 31 digits", [](Lease& l) { l.generation.pop_back(); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto lease = base;
        c.change(lease);
        EXPECT_EQ(validate_lease(lease).has_value(), c.valid);
    }
}

// The cases edit the written text instead of a Lease, because a Lease can hold neither an unknown
// key nor a repeated one. Cutting the last character removes the closing brace, and the added text
// puts it back.
TEST(LeaseLog, ReaderRefusesUnknownRepeatedAndMissingKeys)
{
    auto text = lease_line(first_lease("/r/b")).value();
    struct Case {
        char const* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        { "as written", text, true },
        { "missing optional key reads as null",
          [&] {
              auto json = parse_record_json(text).value();
              json.erase("terminal_identity");
              return quillmere::common::dump_json(json);
          }(),
          true },
        { "unknown key", text.substr(0, text.size() - 1) + ",\"extra\":null}", false },
        { "repeated key", text.substr(0, text.size() - 1) + ",\"schema\":3}", false },
        { "missing required key",
          [&] {
              auto json = parse_record_json(text).value();
              json.erase("worker_sha256");
              return quillmere::common::dump_json(json);
          }(),
          false },
        { "schema above 255", [&] {
              auto t = text;
              // The ten characters replaced are the quoted key, the colon and the 3. The value 259
              // is 256 + 3, so a reader that narrowed it to eight bits before checking would see a
              // valid 3.
              t.replace(t.find("\"schema\":3"), 10, "\"schema\":259");
              return t;
          }(),
          false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_lease_log(c.bytes + "\n").has_value(), c.valid);
    }
}

TEST(LeaseLog, AppendRefusesStaleViewsAndCutsFragments)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto current = read_lease(f.paths.lease).value();

    // A lower stage is refused before the file is touched.
    Lease lower = current;
    auto before = file_text(f.paths.lease);
    // The guard is kept to the end of the test, so every append below runs while it is held.
    auto guard = update_guard(f.paths).value();
    auto higher = current;
    higher.stage = LeaseStage::WorkerSpawned;
    // The caller's view claims WorkerSpawned while the next lease is at the earlier stage.
    // Comparing the whole file text afterwards shows that nothing was written, not even a partial
    // line.
    EXPECT_FALSE(append_lease_transition(f.paths.lease, higher, lower).has_value());
    EXPECT_EQ(file_text(f.paths.lease), before);

    // A stale current (differing only in cancel identity) writes nothing.
    auto stale = current;
    stale.cancel_identity = ObjectIdentity { f.paths.cancel, std::string(64, 'a'), 1, "x" };
    Lease next = current;
    EXPECT_FALSE(append_lease_transition(f.paths.lease, stale, next).has_value());
    EXPECT_EQ(file_text(f.paths.lease), before);

    // A fragment of an interrupted append is cut before the next line.
    {
        auto fd = open_private_file(f.paths.lease, true).value();
        // A new handle starts at the beginning of the file, so without the seek these bytes would
        // overwrite the first record instead of following it.
        ASSERT_TRUE(quillmere::platform::seek_to(fd.get(), static_cast<off_t>(before.size())).has_value());
        ASSERT_TRUE(quillmere::platform::write_all(fd.get(), "{\"schema\":3,\"gen").has_value());
    }
    // Reading ignores the fragment and still gives the last complete lease; it is the append below
    // that removes it.
    EXPECT_EQ(read_lease(f.paths.lease).value(), current);
    next = current;
    ASSERT_TRUE(append_lease_transition(f.paths.lease, current, next).has_value());
    // The append fills in the sequence of the lease passed to it: next was a copy of sequence 0
    // and comes back as 1. The caller can therefore use it as the current lease for another
    // append.
    EXPECT_EQ(next.transition_sequence, 1u);
    EXPECT_EQ(file_text(f.paths.lease), before + lease_line(next).value() + "\n");
    EXPECT_EQ(read_lease(f.paths.lease).value(), next);
}

TEST(LeaseLog, BindingToTheRequest)
{
    RemovalFixture f;
    f.prepare(f.default_plan());
    f.create();
    auto lease = read_lease(f.paths.lease).value();
    // The unchanged lease has to pass first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(validate_lease_for_request(lease, f.request).has_value());
    struct Case {
        char const* name;
        std::function<void(Lease&)> change;
        bool valid;
    } cases[] = {
        { "recovery copy as worker",
          [&](Lease& l) {
              l.stage = LeaseStage::WorkerSpawned;
              l.worker_pid = 7;
              l.worker_start_identity = "linux:1:x";
              // The request names this copy as its recovery worker, so it is accepted. The next
              // case offers the installed worker, which the request also lists, and is refused
              // because it is not one of the two runtime copies.
              l.worker_object_identity = f.request.runtime_recovery_worker;
          },
          true },
        { "foreign worker copy",
          [&](Lease& l) {
              l.stage = LeaseStage::WorkerSpawned;
              l.worker_pid = 7;
              l.worker_start_identity = "linux:1:x";
              l.worker_object_identity = f.request.installed_worker;
          },
          false },
        { "upper-case transition journal name",
          [&](Lease& l) {
              // The name needs 32 hexadecimal digits in either case; the following case has 31 and
              // fails.
              l.journal_identity.path = f.paths.directory / ("journal.v3.transition-" + std::string(32, 'A') + ".json");
          },
          true },
        { "transition journal name of 31 digits",
          [&](Lease& l) {
              l.journal_identity.path = f.paths.directory / ("journal.v3.transition-" + std::string(31, 'a') + ".json");
          },
          false },
        { "journal in another folder", [&](Lease& l) { l.journal_identity.path = f.home.path() / "journal.v3.json"; },
          false },
        { "other owner token", [&](Lease& l) { l.owner_token = std::string(32, 'f'); }, false },
        { "report path with a trailing separator",
          [&](Lease& l) { l.report_path = fs::path(f.paths.result.native() + "/"); }, true },
        { "cancel identity under another name",
          [&](Lease& l) { l.cancel_identity = ObjectIdentity { f.paths.directory / "cancel.json", std::string(64, 'a'), 1, "x" }; },
          false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = lease;
        c.change(changed);
        EXPECT_EQ(validate_lease_for_request(changed, f.request).has_value(), c.valid);
    }
}
