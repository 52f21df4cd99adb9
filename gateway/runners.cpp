/*
 * Six entry functions each choose a gate kind, a converter from the work's failure type to JSON,
 * and a form for the answer when the work throws; gated_run does the rest. Its order is fixed:
 * gate, work, guard released, answer, and a refusal goes straight to the answer. A failure the
 * work returns goes through the converter, while an exception goes through death_answer, so both
 * become an answer. The task counter is the only state here that calls share.
 */
#include "gateway/runners.h"
#include "gateway/command_gates.h"
#include "gateway/diagnostics.h"
#include "gateway/lock_context.h"
#include "common/pools.h"

#include <atomic>
#include <exception>

namespace quillmere::gateway {

namespace {

using platform::InvokeResult;

// What a work that died becomes in the answer, per runner.
enum class Death {
    Text, // the worker-stopped text
    Sentence, // the label is the whole answer
    FlowRead, // that text inside a tool-read failure
    RuntimeCrash, // traced, then the runtime_crash error
};

// Taken only when a work throws, so the numbers count deaths, not works, across all runners.
std::atomic<std::uint64_t> g_next_task { 1 };

// Label "group members" and a first death with "boom" give: group members worker stopped: task 1
// panicked with message "boom". Text sends this bare, FlowRead wraps it, RuntimeCrash only traces
// it, and Sentence drops it.
Json death_answer(Death death, std::string_view label, std::string const& description)
{
    std::string text(label);
    text.append(" worker stopped: ").append(description);
    switch (death) {
    case Death::Text:
        return Json(std::move(text));
    case Death::Sentence:
        return Json(std::string(label));
    case Death::FlowRead:
        return DaemonToolPayloadFailure::from(std::move(text)).to_json();
    case Death::RuntimeCrash:
        diagnostic_trace("runtime-acquisition", text);
        return RuntimeSurfaceError::make(RuntimeFailureCategory::RuntimeCrash,
                                         "The local service stopped while handling this request.")
            .to_json();
    }
    // Reached only by a value outside the enum, as each case above returns.
    return Json(std::move(text));
}

// Runs the work on the calling thread and turns its outcome into the answer.
// The death answer is built while the admission still covers the thread,
// as its trace may append to the diagnostics log.
template<typename Failure, typename ToJson>
InvokeResult run_work(bool admitted, Work<Failure>& work, ToJson to_json, Death death, std::string_view label)
{
    std::optional<ThreadLockScope> scope;
    if (admitted)
        scope.emplace(ThreadLockRole::Admitted);
    std::string description;
    try {
        auto result = work();
        if (result)
            return std::move(*result);
        // The converter runs inside the try block too, so a throw from it also ends as a death
        // answer.
        return std::unexpected(to_json(std::move(result.error())));
    } catch (std::exception const& error) {
        description = "task " + std::to_string(g_next_task.fetch_add(1)) + " panicked with message \""
                      + error.what() + "\"";
    } catch (...) {
        description = "task " + std::to_string(g_next_task.fetch_add(1)) + " panicked";
    }
    return std::unexpected(death_answer(death, label, description));
}

// The gate decides before any work. On the blocking pool the work runs
// right here; from elsewhere it is handed to the pool with its guard.
template<typename Failure, typename ToJson>
void gated_run(RunnerKind kind, std::string_view command, std::string_view label, Work<Failure> work, ToJson to_json,
               Death death, platform::Reply answer)
{
    // Taken on the calling thread in both branches below, so a refusal is answered without waiting
    // for the pool. The outer result says whether the gate refused; the optional inside says
    // whether there is a guard to hold.
    auto gate = runner_gate(kind, command);
    if (!gate) {
        answer(std::unexpected(std::move(gate.error())));
        return;
    }
    auto& pool = common::blocking_pool();
    if (pool.running_in_this_thread()) {
        auto result = run_work(gate->has_value(), work, to_json, death, label);
        // Released first, as the answer may start something that needs the same lock.
        gate->reset();
        answer(std::move(result));
        return;
    }
    // label is copied because the caller's text may be gone when the pool gets to it. The guard
    // moves into the task, so the admission lasts from the gate, through the wait in the queue, to
    // the reset.
    pool.submit([guard = std::move(*gate), work = std::move(work), to_json, death, label = std::string(label),
                 answer = std::move(answer)]() mutable {
        auto result = run_work(guard.has_value(), work, to_json, death, label);
        guard.reset();
        answer(std::move(result));
    });
}

Json text_json(std::string text) { return Json(std::move(text)); }
Json flow_json(DaemonToolPayloadFailure failure) { return failure.to_json(); }
Json runtime_json(RuntimeSurfaceError error) { return error.to_json(); }
// Rewords for a teammate action first; runtime reads use runtime_json and keep the wording of the
// error.
Json teammate_json(RuntimeSurfaceError error) { return error.for_teammate_action().to_json(); }

}

std::expected<std::optional<MutationAdmissionGuard>, Json> runner_gate(RunnerKind kind, std::string_view command)
{
    auto held = [](MutationAdmissionGuard guard) { return std::optional<MutationAdmissionGuard>(std::move(guard)); };
    switch (kind) {
    case RunnerKind::Blocking:
    case RunnerKind::FlowRead:
    case RunnerKind::RuntimeRead:
        // Success with nothing to hold: gated_run reads the empty optional as not admitted.
        return std::optional<MutationAdmissionGuard>();
    case RunnerKind::Mutation: {
        auto guard = desktop_native_mutation_admission(command);
        if (!guard)
            return std::unexpected(Json(guard.error()));
        return held(std::move(*guard));
    }
    case RunnerKind::AcquiringMutation:
    case RunnerKind::SettlingMutation: {
        bool acquires = table_contains(kRuntimeAcquisitionCommandTable, command);
        // One table splits the names between the two kinds. For AcquiringMutation a name outside
        // it gives false != true and refuses; for SettlingMutation a name inside it gives true !=
        // false. This comes before the admission, so a misplaced name never gets that far.
        if (acquires != (kind == RunnerKind::AcquiringMutation))
            return std::unexpected(
                RuntimeSurfaceError::make(RuntimeFailureCategory::Permission, kUnclassifiedOrvikAction).to_json());
        auto guard = desktop_runtime_mutation_admission(command);
        if (!guard)
            return std::unexpected(guard.error().to_json());
        return held(std::move(*guard));
    }
    }
    // Reached only by a kind outside the enum; it refuses rather than letting the work run
    // ungated.
    return std::unexpected(Json(kUnclassifiedDeviceChange));
}

void desktop_blocking(std::string_view label, Work<std::string> work, platform::Reply answer)
{
    gated_run(RunnerKind::Blocking, {}, label, std::move(work), text_json, Death::Text, std::move(answer));
}

void desktop_blocking_worded(std::string_view died, Work<std::string> work, platform::Reply answer)
{
    // died takes the label's place, and Death::Sentence gives it back alone. The empty command is
    // not read for this kind.
    gated_run(RunnerKind::Blocking, {}, died, std::move(work), text_json, Death::Sentence, std::move(answer));
}

void desktop_flow_read_blocking(std::string_view label, Work<DaemonToolPayloadFailure> work, platform::Reply answer)
{
    gated_run(RunnerKind::FlowRead, {}, label, std::move(work), flow_json, Death::FlowRead, std::move(answer));
}

void desktop_runtime_read_blocking(std::string_view label, Work<RuntimeSurfaceError> work, platform::Reply answer)
{
    gated_run(RunnerKind::RuntimeRead, {}, label, std::move(work), runtime_json, Death::RuntimeCrash,
              std::move(answer));
}

void desktop_mutation_blocking(std::string_view command, std::string_view label, Work<std::string> work,
                               platform::Reply answer)
{
    gated_run(RunnerKind::Mutation, command, label, std::move(work), text_json, Death::Text, std::move(answer));
}

void desktop_acquiring_mutation_blocking(std::string_view command, std::string_view label,
                                         Work<RuntimeSurfaceError> work, platform::Reply answer)
{
    gated_run(RunnerKind::AcquiringMutation, command, label, std::move(work), teammate_json, Death::RuntimeCrash,
              std::move(answer));
}

void desktop_settling_mutation_blocking(std::string_view command, std::string_view label,
                                        Work<RuntimeSurfaceError> work, platform::Reply answer)
{
    gated_run(RunnerKind::SettlingMutation, command, label, std::move(work), teammate_json, Death::RuntimeCrash,
              std::move(answer));
}

}
