/*
 * Answers the page's projection commands from the registry, the daemons and the shared
 * ProjectionLive state. A snapshot builds its rows, hands the same list texts to the background
 * push and then lets the subscription sync ask its questions. A connect looks the orvik up, waits
 * for its readiness, takes a place under the limit and starts the event stream, in that order, so
 * an unknown or archived id starts nothing. Connect and disconnect change one locked map and its
 * order list, which snapshots read. Failures return as text; the runtime's part comes in through
 * ProjectionServices.
 */
#include "daemon_link/projection_commands.h"
#include "daemon_link/projection_push.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "gateway/diagnostics.h"

namespace quillmere::daemon_link {

namespace {

std::string about(std::string const& id, std::string const& with_id, std::string const& without_id)
{
    // Just the text is trimmed, not the id looked up: " a " with " is archived." reads "ORvik a is
    // archived.", and an id of blanks alone gets the sentence that names none.
    auto trimmed = std::string(trim_unicode(id));
    return trimmed.empty() ? without_id : "ORvik " + trimmed + with_id;
}

// Releases the manual-open count on every path out of the connect.
struct ManualOpen {
    std::function<void()> end;
    ~ManualOpen()
    {
        // The default service hands out an empty function, and calling one throws, which in a
        // destructor would end the program.
        if (end)
            end();
    }
};

}

ProjectionServices default_projection_services()
{
    ProjectionServices services;
    services.acquire_workspace_readiness = [](RegistryRecord const& record, std::chrono::steady_clock::time_point)
        -> std::expected<WorkspaceReadiness, gateway::RuntimeSurfaceError> {
        auto details = request_system_json_typed_with(record, "GET", "/healthz/details", std::nullopt,
                                                      std::chrono::milliseconds(2000), false);
        if (!details)
            return std::unexpected(details.error());
        return WorkspaceReadiness { *details, false };
    };
    services.keepalive_manual_open_begin = [](RegistryRecord const&) { return std::function<void()>(); };
    services.keepalive_note_first_snapshot = [] {};
    services.push_in_background = [](ProjectionPayloads payloads) { push_projection_to_daemon(std::move(payloads)); };
    return services;
}

std::expected<Json, std::string> projection_snapshot_body(platform::EventSink& sink, ProjectionLive& live,
                                                          ProjectionServices const& services)
{
    // The sync's liveness questions wait until this answer is written: they
    // would otherwise meet the build's duty questions at the same daemons
    // and hold up the answer the page waits for. Released on every way out.
    std::promise<void> answered;
    // Declared after the promise, so it goes first and sets the value while the promise still
    // lives.
    struct Release {
        std::promise<void>& answered;
        ~Release() { answered.set_value(); }
    } release { answered };
    schedule_running_event_subscription_sync(sink, live, services.running_probe, answered.get_future().share());
    auto snapshot = build_snapshot(live);
    if (!snapshot)
        return std::unexpected(snapshot.error());
    // Each row is written once: the answer and the push share the lists' text.
    auto lists = snapshot_list_texts(*snapshot);
    // Must come before the lists are moved into the payloads, or the answer would be built from
    // moved-from texts.
    auto answer = snapshot_answer(*snapshot, lists);
    if (services.push_in_background)
        services.push_in_background(projection_payloads(std::move(lists)));
    if (services.keepalive_note_first_snapshot)
        services.keepalive_note_first_snapshot();
    return answer;
}

std::expected<Json, std::string> projection_connect_body(platform::EventSink& sink, ProjectionLive& live,
                                                         std::string const& orvik_id,
                                                         ProjectionServices const& services)
{
    RegistryFile registry;
    // No result at all leaves the registry empty, so the id is then refused as not available; a
    // failed read ends the connect with its own text.
    if (auto read = read_registry(orvik_root_dir())) {
        if (!*read)
            return std::unexpected(read->error());
        registry = std::move(**read);
    }
    RegistryRecord const* entry = nullptr;
    for (auto const& record : registry.orviks)
        if (record.orvik_id && *record.orvik_id == orvik_id) {
            // The first record with the id wins, and the pointer holds only while the local
            // registry stays unchanged.
            entry = &record;
            break;
        }
    if (!entry)
        return std::unexpected(about(orvik_id, " is not available on this device.", "That ORvik is not available on this device."));
    if (entry->is_archived())
        return std::unexpected(about(orvik_id, " is archived.", "That ORvik is archived."));
    auto limit = max_active_bots();
    auto start = std::chrono::steady_clock::now();

    ManualOpen manual_open;
    if (services.keepalive_manual_open_begin)
        manual_open.end = services.keepalive_manual_open_begin(*entry);

    // Called untested, unlike the optional services, so it must be set; the wait runs outside the
    // connections' lock.
    auto readiness = services.acquire_workspace_readiness(*entry, start);
    if (!readiness)
        return std::unexpected(readiness.error().message);
    if (readiness->spawned)
        gateway::diagnostic_trace("runtime-acquisition", "workspace connect ignited a runtime for " + orvik_id);

    std::optional<std::vector<ProjectionActiveConnection>> views;
    bool over_limit = false;
    auto locked = live.active_connections.with([&](ActiveConnections& connections) {
        if (!connections.connections.contains(orvik_id)) {
            // Check and insertion share one lock, so two connects cannot both take the last place.
            // With a limit of 2 and a and b held, c is refused, while a is already in the map and
            // skips the check.
            if (connections.connections.size() >= limit) {
                over_limit = true;
                return;
            }
            // Only a new connection gets a start time; a repeated connect keeps its first and just
            // moves in the order.
            connections.connections.emplace(orvik_id, now_ms());
        }
        touch_active(connections.order, orvik_id);
        views = active_views(connections);
    });
    if (!locked)
        return std::unexpected(std::string(kProjectionStateUnavailable));
    if (over_limit)
        return std::unexpected("Active ORvik limit reached (" + std::to_string(limit)
                               + "). Close another Field Office first.");

    // A stream that cannot be started fails the connect, but the workspace
    // is ready and the connection stays: the next snapshot lists it, and the
    // page closes it with a disconnect like any other.
    if (auto ensured = ensure_event_subscription(sink, live, *entry, orvik_id, services.stream_pause); !ensured)
        return std::unexpected(ensured.error());

    Json answer = Json::object();
    answer["orvik_id"] = orvik_id;
    answer["active_connections"] = to_json(*views);
    answer["status"] = readiness->status;
    answer["error"] = nullptr;
    return answer;
}

std::expected<Json, std::string> projection_disconnect_body(ProjectionLive& live, std::string const& orvik_id)
{
    std::vector<ProjectionActiveConnection> views;
    auto locked = live.active_connections.with([&](ActiveConnections& connections) {
        // An unknown id erases nothing and gets the current list; map and order must lose an id
        // together.
        connections.connections.erase(orvik_id);
        std::erase(connections.order, orvik_id);
        views = active_views(connections);
    });
    if (!locked)
        return std::unexpected(std::string(kProjectionStateUnavailable));
    return to_json(views);
}

std::expected<Json, std::string> projection_push_body(ProjectionLive& live)
{
    auto snapshot = build_snapshot(live);
    if (!snapshot)
        return std::unexpected(snapshot.error());
    // Daemons that refuse the push are told of inside this answer, not as an error.
    return push_projection_now(*snapshot);
}

}
