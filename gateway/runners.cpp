#include "gateway/runners.h"
#include "gateway/command_gates.h"
#include "gateway/diagnostics.h"
#include "gateway/lock_context.h"
#include "common/pools.h"

#include <asio/post.hpp>

#include <atomic>
#include <exception>

namespace quillmere::gateway {

namespace {

using platform::InvokeResult;

// What the failure of a work becomes in the answer, and what a dead worker
// (the runtime's description of how the task ended) becomes.
using Finish = std::move_only_function<InvokeResult(std::expected<Json, Json>)>;
using Died = std::move_only_function<Json(std::string const& description)>;

std::atomic<std::uint64_t> g_next_task { 1 };

void run_blocking(std::optional<MutationAdmissionGuard> guard, std::move_only_function<std::expected<Json, Json>()> work,
                  Died died, platform::Reply answer)
{
    auto task = g_next_task.fetch_add(1);
    asio::post(common::blocking_pool(),
               [task, guard = std::move(guard), work = std::move(work), died = std::move(died),
                answer = std::move(answer)]() mutable {
                   InvokeResult result;
                   {
                       std::optional<ThreadLockScope> admitted;
                       if (guard)
                           admitted.emplace(ThreadLockRole::Admitted);
                       std::optional<std::string> death;
                       try {
                           result = work();
                       } catch (std::exception const& error) {
                           death = "task " + std::to_string(task) + " panicked with message \"" + error.what() + "\"";
                       } catch (...) {
                           death = "task " + std::to_string(task) + " panicked";
                       }
                       if (death)
                           result = std::unexpected(died(*death));
                   }
                   guard.reset();
                   answer(std::move(result));
               });
}

Died worker_stopped_text(std::string label)
{
    return [label = std::move(label)](std::string const& description) {
        return Json(label + " worker stopped: " + description);
    };
}

Died runtime_crash(std::string label)
{
    return [label = std::move(label)](std::string const& description) {
        diagnostic_trace("runtime-acquisition", label + " worker stopped: " + description);
        return RuntimeSurfaceError::make(RuntimeFailureCategory::RuntimeCrash,
                                         "The local service stopped while handling this request.")
            .to_json();
    };
}

template<typename Failure, typename ToJson>
std::move_only_function<std::expected<Json, Json>()> as_json_work(Work<Failure> work, ToJson to_json)
{
    return [work = std::move(work), to_json]() mutable -> std::expected<Json, Json> {
        auto result = work();
        if (!result)
            return std::unexpected(to_json(std::move(result.error())));
        return std::move(*result);
    };
}

Json text_json(std::string text) { return Json(std::move(text)); }

void gated(RunnerKind kind, std::string_view command, std::move_only_function<std::expected<Json, Json>()> work,
           Died died, platform::Reply answer)
{
    auto gate = runner_gate(kind, command);
    if (!gate) {
        answer(std::unexpected(std::move(gate.error())));
        return;
    }
    run_blocking(std::move(*gate), std::move(work), std::move(died), std::move(answer));
}

auto teammate_json = [](RuntimeSurfaceError error) {
    return error.for_teammate_action().to_json();
};

}

std::expected<std::optional<MutationAdmissionGuard>, Json> runner_gate(RunnerKind kind, std::string_view command)
{
    auto held = [](MutationAdmissionGuard guard) { return std::optional<MutationAdmissionGuard>(std::move(guard)); };
    switch (kind) {
    case RunnerKind::Blocking:
    case RunnerKind::FlowRead:
    case RunnerKind::RuntimeRead:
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
        if (acquires != (kind == RunnerKind::AcquiringMutation))
            return std::unexpected(
                RuntimeSurfaceError::make(RuntimeFailureCategory::Permission, kUnclassifiedOrvikAction).to_json());
        auto guard = desktop_runtime_mutation_admission(command);
        if (!guard)
            return std::unexpected(guard.error().to_json());
        return held(std::move(*guard));
    }
    }
    return std::unexpected(Json(kUnclassifiedDeviceChange));
}

void desktop_blocking(std::string label, Work<std::string> work, platform::Reply answer)
{
    run_blocking(std::nullopt, as_json_work(std::move(work), text_json), worker_stopped_text(std::move(label)),
                 std::move(answer));
}

void desktop_flow_read_blocking(std::string label, Work<DaemonToolPayloadFailure> work, platform::Reply answer)
{
    Died died = [label = std::move(label)](std::string const& description) {
        return DaemonToolPayloadFailure::from(label + " worker stopped: " + description).to_json();
    };
    run_blocking(std::nullopt, as_json_work(std::move(work), [](DaemonToolPayloadFailure f) { return f.to_json(); }),
                 std::move(died), std::move(answer));
}

void desktop_runtime_read_blocking(std::string label, Work<RuntimeSurfaceError> work, platform::Reply answer)
{
    run_blocking(std::nullopt, as_json_work(std::move(work), [](RuntimeSurfaceError e) { return e.to_json(); }),
                 runtime_crash(std::move(label)), std::move(answer));
}

void desktop_mutation_blocking(std::string_view command, std::string label, Work<std::string> work,
                               platform::Reply answer)
{
    gated(RunnerKind::Mutation, command, as_json_work(std::move(work), text_json),
          worker_stopped_text(std::move(label)), std::move(answer));
}

void desktop_acquiring_mutation_blocking(std::string_view command, std::string label, Work<RuntimeSurfaceError> work,
                                         platform::Reply answer)
{
    gated(RunnerKind::AcquiringMutation, command, as_json_work(std::move(work), teammate_json),
          runtime_crash(std::move(label)), std::move(answer));
}

void desktop_settling_mutation_blocking(std::string_view command, std::string label, Work<RuntimeSurfaceError> work,
                                        platform::Reply answer)
{
    gated(RunnerKind::SettlingMutation, command, as_json_work(std::move(work), teammate_json),
          runtime_crash(std::move(label)), std::move(answer));
}

}
