#pragma once
// The body runners: every asynchronous command body passes its admission
// gate, runs its blocking work on the blocking pool, and has a worker that
// died turned into a failure answer, through one of these six.
//
// The command handler starts asynchronous bodies on the blocking pool
// itself, so there a runner does it all on the calling thread: the gate
// first, then the work with the admission guard held until it has
// finished; the guard is released before `answer` is called, once. Called
// from any other thread, a runner takes the gate there and hands the work to
// the blocking pool, answering from it.
//
// `label` is only read during the call; it need not outlive it.

#include "gateway/admission.h"
#include "gateway/surface_errors.h"
#include "platform/invoke.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::gateway {

using common::Json;

template<typename Failure>
using Work = std::move_only_function<std::expected<Json, Failure>()>;

enum class RunnerKind {
    Blocking, // desktop_blocking
    FlowRead, // desktop_flow_read_blocking
    RuntimeRead, // desktop_runtime_read_blocking
    Mutation, // desktop_mutation_blocking
    AcquiringMutation, // desktop_acquiring_mutation_blocking
    SettlingMutation, // desktop_settling_mutation_blocking
};

// The gate a runner of this kind takes for `command`: no guard for the
// ungated runners, the held guard, or the refusal as the page receives it.
std::expected<std::optional<MutationAdmissionGuard>, Json> runner_gate(RunnerKind kind, std::string_view command);

void desktop_blocking(std::string_view label, Work<std::string> work, platform::Reply answer);
// A plain read whose dying work answers one sentence of its own instead of
// the worker-stopped text.
void desktop_blocking_worded(std::string_view died, Work<std::string> work, platform::Reply answer);
void desktop_flow_read_blocking(std::string_view label, Work<DaemonToolPayloadFailure> work, platform::Reply answer);
void desktop_runtime_read_blocking(std::string_view label, Work<RuntimeSurfaceError> work, platform::Reply answer);
void desktop_mutation_blocking(std::string_view command, std::string_view label, Work<std::string> work,
                               platform::Reply answer);
void desktop_acquiring_mutation_blocking(std::string_view command, std::string_view label,
                                         Work<RuntimeSurfaceError> work, platform::Reply answer);
void desktop_settling_mutation_blocking(std::string_view command, std::string_view label,
                                        Work<RuntimeSurfaceError> work, platform::Reply answer);

}
