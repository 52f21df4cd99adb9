#pragma once
// The bodies of the four projection commands, as plain functions the
// command handler wraps in its runners:
//   desktop_projection_snapshot        projection_snapshot_body  "projection snapshot"    plain blocking
//   desktop_projection_connect_bot     projection_connect_body   "projection connect"     mutation admission
//   desktop_projection_disconnect_bot  projection_disconnect_body "projection disconnect" plain blocking
//   desktop_projection_push            projection_push_body      "projection push"        mutation admission
// Each runs on a blocking-pool worker; the admission, when its runner takes
// one, is held around the call.

#include "common/json.h"
#include "daemon_link/event_stream.h"
#include "daemon_link/projection_live.h"
#include "daemon_link/projection_push.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"
#include "gateway/surface_errors.h"
#include "platform/invoke.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace quillmere::daemon_link {

using common::Json;

// What the workspace readiness wait answers: the readiness JSON and whether
// it started a runtime.
struct WorkspaceReadiness {
    Json status;
    bool spawned { false };
};

// The runtime's services the commands use. The runtime area fills them in
// when it registers the commands; the defaults are the least forms that
// need no runtime (readiness from the daemon's own health answer).
struct ProjectionServices {
    std::function<std::expected<WorkspaceReadiness, gateway::RuntimeSurfaceError>(RegistryRecord const&,
                                                                                  std::chrono::steady_clock::time_point)>
        acquire_workspace_readiness;
    // Counts a manual open in progress; the returned function ends it.
    std::function<std::function<void()>(RegistryRecord const&)> keepalive_manual_open_begin;
    std::function<void()> keepalive_note_first_snapshot;
    RunningProbe running_probe = probe_running_by_health;
    StreamPause stream_pause = pause_in_slices;
    // Starts the background push of a built snapshot's lists and returns at once.
    std::function<void(ProjectionPayloads)> push_in_background;
};
ProjectionServices default_projection_services();

std::expected<Json, std::string> projection_snapshot_body(platform::EventSink& sink, ProjectionLive& live,
                                                          ProjectionServices const& services);
std::expected<Json, std::string> projection_connect_body(platform::EventSink& sink, ProjectionLive& live,
                                                         std::string const& orvik_id,
                                                         ProjectionServices const& services);
std::expected<Json, std::string> projection_disconnect_body(ProjectionLive& live, std::string const& orvik_id);
std::expected<Json, std::string> projection_push_body(ProjectionLive& live);

}
