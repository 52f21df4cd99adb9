// One desktop_projection_field_office through the command handler against
// a stand-in serving one orvik with a 10,000-line bindings_history.jsonl and
// 500 journal rows (the filter asks for all 500): median time and the
// answer's bytes, the history going out whole; beside them the two reads it
// cannot do without, done bare: the history file parsed and one worklog run.
//   build/bin/quillmere-field-office-bench [rounds]
#include "app/command_handler.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_state.h"
#include "features/focus/drop_scope.h"
#include "features/focus/field_office.h"
#include "features/focus/journal.h"
#include "platform/testing/inline_shell.h"
#include "standin/testing/standin_process.h"
#include "bench/standin_bench_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using bench_kit::Clock;
using bench_kit::median;
using bench_kit::ms_since;

constexpr int kHistory = 10'000;
constexpr int kJournal = 500;

// Builds both files in memory as one JSON object per line and writes each in a single call. False
// means a write failed; if the history fails, the journal is not attempted.
bool seed(std::filesystem::path const& data_dir)
{
    // Whole seconds. The history multiplies them into at_ms, while the journal keeps seconds in
    // created_at.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string history;
    // Rows run oldest first, one second apart: row 0 lies 10,000 seconds back and row 9,999 one
    // second back. Two of three rows are sends; row 3 is a bind, rows 0 and 6 are unbinds.
    for (int i = 0; i < kHistory; ++i) {
        Json row { { "event", i % 3 ? "owner_direct_send" : (i % 2 ? "bind" : "unbind") },
                   { "binding_id", "b" + std::to_string(i % 40) }, { "host_id", "h" + std::to_string(i % 7) },
                   { "at_ms", (now - kHistory + i) * 1000 } };
        // Multiples of five carry a task, which gives t0, t5, t10 and so on. The journal's task
        // ids are built to hit these.
        if (i % 5 == 0)
            row["task_id"] = "t" + std::to_string(i);
        // 50 is a multiple of 5, so a row with a section has a task as well.
        if (i % 50 == 0)
            row["section"] = "ways";
        history += common::dump_json(row) + "\n";
    }
    std::string notes;
    char const* kinds[] = { "note", "input", "output", "decision" };
    // Newest first, a minute apart. Entry 3 names task t15, which history row 15 carries; the last
    // entry, 499, names t2495, still inside the history.
    for (int i = 0; i < kJournal; ++i)
        notes += common::dump_json(Json { { "entry_id", "w" + std::to_string(i) }, { "reader_id", "r" + std::to_string(i) },
                                          { "kind", kinds[i % 4] }, { "provenance", i % 2 ? "self" : "owner" },
                                          { "created_at", now - i * 60 }, { "text", "Work note number " + std::to_string(i) },
                                          { "task_id", "t" + std::to_string(i * 5) }, { "binding_id", "b" + std::to_string(i % 40) } })
            + "\n";
    return common::write_file_atomically(data_dir / "bindings_history.jsonl", history).has_value()
        && common::write_file_atomically(data_dir / "worklog.jsonl", notes).has_value();
}

}

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1, so the vectors are never empty when
    // the minimum and maximum are dereferenced at the end.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    // Stays set until main returns, so it covers the handler's reads and the bare worklog run
    // alike.
    testing::ScopedEnv agentd("QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string());
    auto standins = bench_kit::serve_standins({ "o1" });
    if (!standins) {
        std::fprintf(stderr, "%s\n", standins.error().c_str());
        return 1;
    }
    auto& daemon = standins->daemons.front();
    if (!seed(daemon->data_dir())) {
        std::fprintf(stderr, "could not seed the history and the journal\n");
        return 1;
    }
    platform::testing::NoEvents events;
    platform::testing::InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops });
    Json const args { { "orvikId", "o1" }, { "filter", { { "limit", kJournal }, { "timeWindow", "all" } } } };
    // The promise lives on this call's stack and the callback holds a reference to it, so the call
    // must not return before the answer is set. get() waits without a time limit and counts on
    // exactly one callback.
    auto read = [&]() -> platform::InvokeResult {
        std::promise<platform::InvokeResult> answered;
        auto answer = answered.get_future();
        handler->invoke("desktop_projection_field_office", args,
                        [&answered](platform::InvokeResult result) { answered.set_value(std::move(result)); });
        return answer.get();
    };
    // This read is not timed, so first-call costs stay out of the figures.
    auto first = read();
    if (!first || (*first)["history"].size() != kHistory || (*first)["journal_entries"].size() != kJournal) {
        std::fprintf(stderr, "field office read failed: %s\n",
                     first ? first->dump().substr(0, 300).c_str() : first.error().dump().c_str());
        return 1;
    }
    std::vector<double> times, history_only, worklog_only;
    std::size_t bytes = 0;
    // Same orvik and same limit as the filter above, so the bare run asks for as many rows as the
    // command.
    std::vector<std::string> const list { "orvik", "worklog", "list", "o1", "--limit", std::to_string(kJournal), "--json" };
    for (int round = 0; round < rounds; ++round) {
        auto at = Clock::now();
        auto answer = read();
        times.push_back(ms_since(at));
        if (!answer) {
            std::fprintf(stderr, "a round failed\n");
            return 1;
        }
        // Writing the answer out falls between two timers: at is taken again on the next line, so
        // neither the command nor the history read is charged for it. The last round's size is the
        // one printed.
        bytes = common::dump_json(*answer).size();
        at = Clock::now();
        auto history = features::focus::read_binding_history(daemon->data_dir());
        history_only.push_back(ms_since(at));
        at = Clock::now();
        auto journal = features::focus::worklog_cli_json(list);
        worklog_only.push_back(ms_since(at));
        // Checked after both timers have stopped; a short history or a failed run ends the bench
        // instead of entering the medians.
        if (history.size() != kHistory || !journal) {
            std::fprintf(stderr, "a bare read failed\n");
            return 1;
        }
    }
    std::printf("desktop_projection_field_office, %d history lines, %d journal rows, %d rounds\n", kHistory, kJournal, rounds);
    std::printf("  median %.2f ms (min %.2f, max %.2f); answer %zu bytes\n", median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), bytes);
    std::printf("  bare: history parsed %.2f ms, one worklog run %.2f ms\n", median(history_only), median(worklog_only));
    return 0;
}
