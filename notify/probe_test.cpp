// The handoff probe: its line format and limits on a test clock, the poll
// gap, where registry read costs are counted, and (in a child process) which
// values of QUILLMERE_NOTIFICATION_PROBE turn it on.

#include "notify/probe.h"

#include "common/files.h"
#include "common/process.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/registry.h"
#include "notify/handoff.h"

#include <gtest/gtest.h>

#include <iostream>

namespace quillmere::notify::notification_handoff::probe {
namespace {

namespace fs = std::filesystem;
using common::Json;
using namespace std::chrono_literals;

// A session on a clock the test moves, keeping its lines.
struct Recorded {
    // `at` and `lines` must be declared before `session`, whose constructor calls the clock at
    // once to fix its start. Both lambdas hold `this`, so a `Recorded` has to stay where it was
    // built.
    Session::Clock::time_point at { Session::Clock::time_point() + 1h };
    std::vector<std::string> lines;
    Session session { [this] { return at; }, [this](std::string_view line) { lines.emplace_back(line); } };

    Json line(std::size_t index) const
    {
        // Skips the bracketed prefix, which has no brace in it. Text that does not parse becomes
        // null, and a missing line throws from `at`.
        auto const& text = lines.at(index);
        return common::parse_json(text.substr(text.find('{'))).value_or(Json());
    }
};

// Makes `session` the process's for one test.
class UsingSession {
public:
    // Only borrows the session: declare this after the `Recorded` it points into, so that the
    // previous pointer is back before that session is destroyed.
    explicit UsingSession(Session& session) : m_previous(testing::replace_session(&session)) {}
    ~UsingSession() { testing::replace_session(m_previous); }
    UsingSession(UsingSession const&) = delete;
    UsingSession& operator=(UsingSession const&) = delete;

private:
    Session* m_previous;
};

TEST(ProbeSession, LinesCarryTheirNumberTimeAndTotalsAndEndAtTheirLimit)
{
    Recorded probe;
    // The session started when `probe` was built, so this move alone gives the 1234 in
    // `elapsed_ms`.
    probe.at += 1'234ms;
    probe.session.emit(Stage::ContextPendingMissing);
    ASSERT_EQ(probe.lines.size(), 1u);
    // Compared as whole text, which pins the member order, the nulls of a line that is not a poll,
    // and the line feed.
    EXPECT_EQ(probe.lines[0],
              "[desktop-notification-probe] {\"line\":1,\"elapsed_ms\":1234,\"stage\":\"context_pending_missing\","
              "\"poll_gap_ns\":null,\"poll\":null,\"other_registry\":{\"attempts\":0,\"failures\":0,\"read_ns\":0,"
              "\"parse_ns\":0,\"total_ns\":0}}\n");
    for (int i = 1; i < 512; ++i)
        probe.session.emit(Stage::Decide);
    ASSERT_EQ(probe.lines.size(), 512u);
    EXPECT_EQ(probe.line(511)["line"], 512);
    // The 513th line is never written, and the probe stays silent.
    probe.session.emit(Stage::Decide);
    EXPECT_EQ(probe.lines.size(), 512u);
    // The test clock is still at 1,234 ms, so it was the line limit that ended the session.
    EXPECT_FALSE(probe.session.live());
}

TEST(ProbeSession, AfterTwoMinutesTheProbeFallsSilentForGood)
{
    Recorded probe;
    probe.session.emit(Stage::Connect);
    // One millisecond short of 120 s still writes; the further 1 ms below lands exactly on the
    // limit, which already counts as over.
    probe.at += 119'999ms;
    probe.session.emit(Stage::Connect);
    EXPECT_EQ(probe.lines.size(), 2u);
    probe.at += 1ms;
    probe.session.emit(Stage::Connect);
    EXPECT_EQ(probe.lines.size(), 2u);
    EXPECT_FALSE(probe.session.live());
    {
        // A pass started on a finished session gets no start time, so dropping it adds no line.
        auto pass = PollProbe::start(3, &probe.session);
    }
    EXPECT_EQ(probe.lines.size(), 2u);
}

TEST(ProbeSession, PollLinesMeasureTheGapFromThePreviousPollAlone)
{
    Recorded probe;
    {
        auto pass = PollProbe::start(2, &probe.session);
        pass.qualified();
        pass.record_failure();
        // Moved inside the pass, so these 3 ms become its `poll_ns` of 3,000,000.
        probe.at += 3ms;
    }
    probe.at += 100ms;
    probe.session.emit(Stage::NativeActivated);
    // Start to start the two passes are 3 + 100 + 147 = 250 ms apart. The line between them shows
    // no gap and does not reset the measure.
    probe.at += 147ms;
    {
        auto pass = PollProbe::start(0, &probe.session);
    }
    ASSERT_EQ(probe.lines.size(), 3u);
    auto first = probe.line(0);
    EXPECT_EQ(first["stage"], "poll");
    EXPECT_EQ(first["poll_gap_ns"], nullptr);
    EXPECT_EQ(first["poll"],
              (Json { { "received", 2 }, { "qualified", 1 }, { "record_failures", 1 }, { "poll_ns", 3'000'000 },
                      { "registry",
                        { { "attempts", 0 }, { "failures", 0 }, { "read_ns", 0 }, { "parse_ns", 0 }, { "total_ns", 0 } } } }));
    EXPECT_EQ(probe.line(1)["poll_gap_ns"], nullptr);
    EXPECT_EQ(probe.line(2)["poll_gap_ns"], 250'000'000);
}

TEST(ProbeSession, RegistryReadsCountInThePassOnTheirThreadElseInTheTotals)
{
    quillmere::testing::TempHome home;
    auto root = daemon_link::orvik_root_dir();
    fs::create_directories(root);
    ASSERT_TRUE(common::write_file_atomically(root / "orviks.json", R"({"schema_version":2,"orviks":[]})"));
    Recorded probe;
    // The registry hooks reach a session only through the process pointer; passing
    // `&probe.session` to `start` would not be enough for reads outside a pass.
    UsingSession using_it(probe.session);
    {
        auto pass = PollProbe::start(1, &probe.session);
        EXPECT_TRUE(daemon_link::read_registry(root));
        // Cut short on purpose: the second read is counted as a failure although its result still
        // tests true.
        ASSERT_TRUE(common::write_file_atomically(root / "orviks.json", "{"));
        EXPECT_TRUE(daemon_link::read_registry(root));
    }
    ASSERT_EQ(probe.lines.size(), 1u);
    auto costs = probe.line(0)["poll"]["registry"];
    EXPECT_EQ(costs["attempts"], 2);
    EXPECT_EQ(costs["failures"], 1);
    // The test clock stands still here, so a total above zero shows that read costs are measured
    // on a clock of their own.
    EXPECT_GT(costs["total_ns"].get<std::uint64_t>(), 0u);
    EXPECT_GE(costs["total_ns"].get<std::uint64_t>(),
              costs["read_ns"].get<std::uint64_t>() + costs["parse_ns"].get<std::uint64_t>());
    EXPECT_EQ(probe.line(0)["other_registry"]["attempts"], 0);

    // Outside a pass, and on another thread during one, reads go to the
    // session's totals.
    (void)daemon_link::read_registry(root);
    {
        auto pass = PollProbe::start(0, &probe.session);
        // Joined before the pass is dropped, so the totals already include this read when the poll
        // line is written.
        std::thread([&] { (void)daemon_link::read_registry(root); }).join();
    }
    ASSERT_EQ(probe.lines.size(), 2u);
    EXPECT_EQ(probe.line(1)["poll"]["registry"]["attempts"], 0);
    EXPECT_EQ(probe.line(1)["other_registry"]["attempts"], 2);
    EXPECT_EQ(probe.line(1)["other_registry"]["failures"], 2);
}

// Run only as the child of the test below: one empty poll with the
// environment it was given, its answer on standard output.
TEST(ProbeProcess, DISABLED_EmptyPoll)
{
    quillmere::testing::TempHome home;
    daemon_link::ProjectionLive live;
    std::cout << "ANSWER " << common::dump_json(poll({}, live)) << std::endl;
    emit(Stage::Decide);
}

// The variable is read once per process, so each value needs a fresh child.
TEST(ProbeProcess, OnlyTheValueOneTurnsTheProbeOn)
{
    auto run = [](std::optional<std::string> value) {
        common::ProcessSpec spec;
        // On Linux this link names the running test binary, which is started again with a filter
        // for the disabled test alone.
        spec.program = fs::read_symlink("/proc/self/exe").string();
        spec.args = { "--gtest_also_run_disabled_tests", "--gtest_filter=ProbeProcess.DISABLED_EmptyPoll" };
        // Unset explicitly in the other branch, as a child could otherwise inherit the variable
        // from whoever runs the tests.
        if (value)
            spec.set_env.emplace_back("QUILLMERE_NOTIFICATION_PROBE", *value);
        else
            spec.unset_env.emplace_back("QUILLMERE_NOTIFICATION_PROBE");
        auto result = common::run_process(spec);
        EXPECT_TRUE(result && result->success()) << (result ? result->err : result.error());
        return result.value_or(common::ProcessResult {});
    };
    auto on = run("1");
    auto answer_at = on.out.find("ANSWER ");
    ASSERT_NE(answer_at, std::string::npos) << on.out;
    // 7 is the length of "ANSWER "; the JSON runs from there to the end of the line.
    auto answer = common::parse_json(on.out.substr(answer_at + 7, on.out.find('\n', answer_at) - answer_at - 7));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["native_focused"], nullptr);
    EXPECT_EQ(common::dump_json(*answer).substr(common::dump_json(*answer).find(",\"native_focused\"")),
              ",\"native_focused\":null,\"actionable\":true,\"covered\":[],\"offers\":[]}");
    std::vector<Json> lines;
    // The prefix is 29 characters long, its space included. The search resumes at each line's end,
    // so a body is never scanned for another prefix.
    for (std::size_t at = 0; (at = on.err.find("[desktop-notification-probe] ", at)) != std::string::npos;) {
        auto end = on.err.find('\n', at);
        auto body = on.err.substr(at + 29, end - at - 29);
        lines.push_back(common::parse_json(body).value_or(Json()));
        at = end;
    }
    ASSERT_EQ(lines.size(), 2u) << on.err;
    EXPECT_EQ(on.err.find("[desktop-notification-probe] "), 0u) << on.err;
    EXPECT_EQ(lines[0]["line"], 1);
    EXPECT_EQ(lines[0]["stage"], "poll");
    EXPECT_EQ(lines[0]["poll_gap_ns"], nullptr);
    EXPECT_EQ(lines[0]["poll"]["received"], 0);
    EXPECT_EQ(lines[1]["stage"], "decide");
    for (auto const& value : { std::optional<std::string>("true"), std::optional<std::string>("01"),
                               std::optional<std::string>(""), std::optional<std::string>() }) {
        auto off = run(value);
        // Shows that the child got through its poll, so the silence checked next is not that of a
        // child that failed early.
        EXPECT_NE(off.out.find("ANSWER "), std::string::npos);
        EXPECT_EQ(off.err.find("desktop-notification-probe"), std::string::npos) << value.value_or("<unset>");
    }
}

}
}
