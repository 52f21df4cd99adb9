/*
 * Maps a command's name to the function that answers it, and holds the bodies for status reads,
 * settings, the projection, provisioning and opening links. A body that needs arguments reads them
 * first and answers a bad one through `fail`; it then hands a lambda owning the decoded values,
 * together with the reply, to a gateway runner. The runner decides the admission: the mutation
 * runners take the command's name for it, the plain blocking one takes only a label. The
 * projection bodies share one set of services through which the daemon link reaches the runtime.
 * `find_body` searches this file's table first, then those of the other groups.
 */
#include "app/command_bodies.h"
#include "gateway/command_args.h"
#include "gateway/diagnostics.h"
#include "gateway/external_open.h"
#include "gateway/runners.h"
#include "runtime/acquisition.h"
#include "runtime/autostart.h"
#include "runtime/keepalive_state.h"
#include "runtime/keepalive_supervisor.h"
#include "runtime/liveness_batch.h"
#include "runtime/runtime_commands.h"
#include "daemon_link/projection_commands.h"
#include "daemon_link/projection_state.h"
#include "daemon_link/registry.h"
#include "common/text.h"
#include "provision/host_integrations.h"
#include "provision/install_into_project.h"
#include "provision/provision_commands.h"
#include "runtime/agentd_locator.h"

#include <array>
#include <set>
#include <utility>

namespace quillmere::app {

namespace {

using common::Json;
using gateway::CommandArgs;


// The page's diagnostics sink: one line under the mutation admission,
// answering "ok" whatever the writer did with it.
void append_diagnostic(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto surface = read.text("surface");
    // Each read is tested before the next is made, so a call with both arguments wrong is told
    // about `surface` only.
    if (!surface)
        return fail(reply, surface.error());
    auto line = read.text("line");
    if (!line)
        return fail(reply, line.error());
    // Both texts are moved into the work, which may run after this function has returned and
    // `args` is gone.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [surface = std::move(*surface), line = std::move(*line)]() -> std::expected<Json, std::string> {
            gateway::append_diagnostic_line(surface, line);
            return Json { { "status", "ok" } };
        },
        std::move(reply));
}

// An official page in the browser; the address is checked before any work.
void open_external(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto url = CommandArgs(entry.name, args).text("url");
    if (!url)
        return fail(reply, url.error());
    if (auto allowed = gateway::external_open_url_allowed(*url); !allowed)
        return fail(reply, allowed.error());
    // This takes no mutation admission, so only the address check above stands between the page
    // and the browser. The opener is captured by value while this call still has the inputs.
    gateway::desktop_blocking(
        entry.label,
        [url = std::move(*url), opener = inputs.opener]() -> std::expected<Json, std::string> {
            if (auto opened = gateway::external_open_native(url, opener); !opened)
                return std::unexpected(opened.error());
            Json answer = Json::object();
            answer["state"] = "opened";
            answer["url"] = url;
            return answer;
        },
        std::move(reply));
}

// A body without arguments whose blocking work never fails.
template<Json (*work)()>
void plain_read(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    // `work` is a template argument, so the lambda captures nothing and every command gets its own
    // function that fits a plain `BodyFn`. The lambda only wraps the bare `Json` in the `expected`
    // that the runner takes. Arguments sent by the page are ignored, not refused.
    gateway::desktop_blocking(
        entry.label, []() -> std::expected<Json, std::string> { return work(); }, std::move(reply));
}

// Hands the inspection's result to the runner as it comes; `plain_read` fits only work that
// returns a bare `Json`. It takes no admission, unlike the retirement below.
void legacy_runtime_inspect(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_blocking(entry.label, [] { return runtime::desktop_legacy_runtime_inspect(); },
                              std::move(reply));
}

// Both arguments are required texts, but `acknowledge` is not compared with anything here: it goes
// on to the runtime with the folder, so any judgement of its wording belongs there.
void legacy_runtime_retire(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto archive_dir = read.text("archiveDir");
    if (!archive_dir)
        return fail(reply, archive_dir.error());
    auto acknowledge = read.text("acknowledge");
    if (!acknowledge)
        return fail(reply, acknowledge.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [archive_dir = std::move(*archive_dir), acknowledge = std::move(*acknowledge)] {
            return runtime::desktop_legacy_runtime_retire(archive_dir, acknowledge);
        },
        std::move(reply));
}

// The owner's Start: may start a resting orvik, so it passes the orvik-action
// gate; its failures reach the page reworded for a teammate action.
void orvik_service_start(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    // The acquiring runner takes work whose failure is a RuntimeSurfaceError, while the plain
    // mutation runner takes work whose failure is a text. Changing the runner therefore also means
    // changing what the work returns.
    gateway::desktop_acquiring_mutation_blocking(
        entry.name, entry.label,
        [orvik_id = std::move(*orvik_id)] { return runtime::orvik_service_start(orvik_id); }, std::move(reply));
}

// Asks for the liveness of several orviks in one call. One item that is no string refuses the
// whole call before any work is queued; it is not skipped.
void daemon_liveness_batch(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto value = CommandArgs(entry.name, args).value("orvikIds");
    if (!value)
        return fail(reply, value.error());
    std::vector<std::string> ids;
    // Stays true only for an array made up of strings. `["a", "b"]` gives two ids, `["a", 3]`
    // stops at the second item and is refused, a bare `"a"` is refused without looping, and `[]`
    // passes with no ids.
    bool texts = value->is_array();
    if (texts)
        for (auto const& item : *value) {
            if (!item.is_string()) {
                texts = false;
                break;
            }
            ids.push_back(item.get<std::string>());
        }
    if (!texts)
        return fail(reply, "invalid args `orvikIds` for command `" + std::string(entry.name)
                               + "`: expected a sequence of strings");
    gateway::desktop_blocking(
        entry.label,
        [ids = std::move(ids)]() -> std::expected<Json, std::string> {
            // The root folder is looked up when the work runs, not when the command arrives.
            return runtime::daemon_liveness_batch_at(daemon_link::orvik_root_dir(), ids);
        },
        std::move(reply));
}

// One body for the on/off settings: the setter is fixed at compile time, so autostart and
// keepalive differ only in their table row. `enabled` is required, so a call without it fails and
// is not taken as "off". The setter's answer or failure text goes to the page.
template<std::expected<Json, std::string> (*work)(bool)>
void switch_setting(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto enabled = CommandArgs(entry.name, args).boolean("enabled");
    if (!enabled)
        return fail(reply, enabled.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label, [enabled = *enabled] { return work(enabled); }, std::move(reply));
}

// The runtime's side of the projection commands: the daemon link cannot
// reach the runtime itself, so the handler hands it these.
daemon_link::ProjectionServices const& projection_services()
{
    // Built once, by whichever thread gets here first; the language makes any other thread wait
    // until it is complete. No code here changes the services afterwards.
    static daemon_link::ProjectionServices const services = [] {
        // Starting from the daemon link's defaults means that a service not assigned below keeps
        // its default behaviour.
        auto services = daemon_link::default_projection_services();
        services.acquire_workspace_readiness = [](daemon_link::RegistryRecord const& record,
                                                  std::chrono::steady_clock::time_point since)
            -> std::expected<daemon_link::WorkspaceReadiness, gateway::RuntimeSurfaceError> {
            auto ready = runtime::acquire_workspace_readiness(record, since);
            if (!ready)
                return std::unexpected(ready.error());
            // The runtime's readiness is repacked into the daemon link's own type. Only the
            // details and the spawned flag cross over, so a further field has to be carried across
            // here by hand.
            return daemon_link::WorkspaceReadiness { std::move(ready->details), ready->spawned };
        };
        services.keepalive_manual_open_begin = [](daemon_link::RegistryRecord const& record) {
            runtime::keepalive_manual_open_begin(record);
            // The returned function is the closing half of the pair. Each call lowers the count of
            // manual connects by one, with no memory of earlier calls, so the receiver must call
            // it exactly once when the open ends, failed opens included; otherwise the count
            // drifts.
            return std::function<void()>([] { runtime::keepalive_manual_connects().fetch_sub(1); });
        };
        services.keepalive_note_first_snapshot = [] { runtime::keepalive_note_first_snapshot(); };
        // Tells which of the given orviks are running. Only the ids are used; the records play no
        // part in the answer.
        services.running_probe = [](std::vector<std::pair<std::string, daemon_link::RegistryRecord>> const& records) {
            std::vector<std::string> ids;
            for (auto const& [id, record] : records)
                ids.push_back(id);
            std::set<std::string> running;
            auto batch = runtime::daemon_liveness_batch_at(daemon_link::orvik_root_dir(), ids);
            // `results` is read as an object from id to member. If `a` has `service` "running",
            // `b` has another state and `c` is null, the set holds only `a`. A missing or
            // misshapen `results` gives an empty set, so an orvik whose state is unknown counts as
            // not running.
            if (auto results = batch.find("results"); results != batch.end() && results->is_object())
                for (auto const& [id, member] : results->items())
                    if (member.is_object() && member.value("service", "") == "running")
                        running.insert(id);
            return running;
        };
        return services;
    }();
    return services;
}

void projection_snapshot(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json, platform::Reply reply)
{
    // The events and the projection are captured as pointers into the inputs, so both must outlive
    // the queued work. The same holds for the other projection bodies that capture `live`.
    gateway::desktop_blocking(
        entry.label,
        [events = &inputs.events, live = &inputs.projection] {
            // Runs on every snapshot call, ahead of the body, because the services handed to that
            // body can call back into the keepalive, for instance to note the first snapshot.
            runtime::keepalive_attach_events(*events);
            return daemon_link::projection_snapshot_body(*events, *live, projection_services());
        },
        std::move(reply));
}

// Connecting runs under the mutation admission, while the snapshot above and the disconnect below
// use the plain blocking runner. It gets the same services as the snapshot.
void projection_connect(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                        platform::Reply reply)
{
    auto orvik_id = CommandArgs(entry.name, args).text("orvikId");
    if (!orvik_id)
        return fail(reply, orvik_id.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [events = &inputs.events, live = &inputs.projection, orvik_id = std::move(*orvik_id)] {
            return daemon_link::projection_connect_body(*events, *live, orvik_id, projection_services());
        },
        std::move(reply));
}

// Leaves the argument handling to `blocking_for_orvik`, which reads `orvikId`, answers a bad one
// itself and passes the projection to the lambda by reference. The reply is moved into that call,
// so nothing may answer after it.
void projection_disconnect(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json args,
                           platform::Reply reply)
{
    blocking_for_orvik(inputs, entry, args, std::move(reply), [](auto& live, std::string const& orvik_id) {
        return daemon_link::projection_disconnect_body(live, orvik_id);
    });
}

// Takes no id: the work is given the whole projection, under the mutation admission.
void projection_push(CommandHandlerInputs const& inputs, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [live = &inputs.projection] { return daemon_link::projection_push_body(*live); }, std::move(reply));
}

// The owner's request to set up the local service: one provisioning pass
// under the mutation admission.
void provision_agentd(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    // The arguments are not decoded here. The whole object goes into the work, so any check on
    // them comes after the admission has been decided, unlike in the bodies that read their
    // arguments first.
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [args = std::move(args)]() -> std::expected<Json, std::string> {
            return provision::desktop_provision_agentd_work(args);
        },
        std::move(reply));
}

// The AI programs of this computer. A set-up of one program is a device
// change under the mutation admission; the plain listing is a read.
void host_integrations(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    auto set_up = CommandArgs(entry.name, args).optional_text("setUp");
    if (!set_up)
        return fail(reply, set_up.error());
    std::optional<provision::VrqTarget> target;
    // Arguments that are no object, a missing `vrqTarget` and a null one all leave `target` empty.
    // Only a value that is present gets parsed, and a bad one is reported under the argument's
    // name.
    if (args.is_object() && args.contains("vrqTarget") && !args["vrqTarget"].is_null()) {
        auto read = provision::vrq_target_from_json(args["vrqTarget"]);
        if (!read)
            return fail(reply, "invalid args `vrqTarget` for command `" + std::string(entry.name) + "`: " + read.error());
        target = std::move(*read);
    }
    // The trimmed id decides between listing and set-up: a missing `setUp` and one of blanks only
    // both give an empty id and so a listing, while " x " sets up `x`.
    auto id = std::string(common::trim(set_up->value_or("")));
    // A target without a program has nothing to apply to, so it is refused here instead of being
    // dropped in a listing.
    if (id.empty() && target)
        return fail(reply, provision::kChooseAppFirst);
    // One work serves both cases, an empty id becoming `nullopt`. It captures copies because `id`
    // is still needed below to choose the runner.
    auto work = [id, target]() -> std::expected<Json, std::string> {
        auto rows = provision::host_integration_rows(id.empty() ? std::nullopt : std::optional(id), target);
        if (!rows)
            return std::unexpected(rows.error());
        return provision::to_json(*rows);
    };
    // After the test above, a `target` exists only beside an id, so work that carries one goes
    // through the admission below and never through this ungated path.
    if (id.empty())
        return gateway::desktop_blocking("host connection status", std::move(work), std::move(reply));
    gateway::desktop_mutation_blocking(entry.name, "host setup", std::move(work), std::move(reply));
}

// Both arguments must be texts and reach the installer exactly as sent, without trimming. On
// success the page gets the folder that the installer reports.
void install_into_project(CommandHandlerInputs const&, CommandEntry const& entry, Json args, platform::Reply reply)
{
    CommandArgs read(entry.name, args);
    auto host = read.text("host");
    if (!host)
        return fail(reply, host.error());
    auto root = read.text("projectRoot");
    if (!root)
        return fail(reply, root.error());
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        [host = std::move(*host), root = std::move(*root)]() -> std::expected<Json, std::string> {
            auto folder = provision::install_into_project(host, root);
            if (!folder)
                return std::unexpected(folder.error());
            return Json(*folder);
        },
        std::move(reply));
}

// The status read never speaks of a worker: one that dies says the check
// could not be made.
void local_network_status(CommandHandlerInputs const&, CommandEntry const&, Json, platform::Reply reply)
{
    gateway::desktop_blocking_worded(
        "Quillmere could not check local network access.", []() -> std::expected<Json, std::string> {
            return provision::desktop_local_network_status_work(runtime::agentd_locator::agentd_binary());
        },
        std::move(reply));
}

// Counts as a change, so it needs the admission that the status read does without. Like that read,
// it asks for the binary when the work runs.
void local_network_retry(CommandHandlerInputs const&, CommandEntry const& entry, Json, platform::Reply reply)
{
    gateway::desktop_mutation_blocking(
        entry.name, entry.label,
        []() -> std::expected<Json, std::string> {
            return provision::desktop_local_network_retry_work(runtime::agentd_locator::agentd_binary());
        },
        std::move(reply));
}

// The size must match the rows: one row too many does not compile, one too few leaves a row with
// an empty name and a null body. The rows are in name order, but the lookup does not depend on it.
constexpr std::array<BuiltBody, 21> kBuilt = { {
    { "desktop_agentd_entrypoint", plain_read<runtime::desktop_agentd_entrypoint> },
    { "desktop_agentd_status", plain_read<runtime::desktop_agentd_status> },
    { "desktop_append_diagnostic", append_diagnostic },
    { "desktop_autostart_set", switch_setting<runtime::autostart::set_autostart> },
    { "desktop_autostart_status", plain_read<runtime::autostart::autostart_status> },
    { "desktop_daemon_liveness_batch", daemon_liveness_batch },
    { "desktop_host_integrations", host_integrations },
    { "desktop_install_into_project", install_into_project },
    { "desktop_keepalive_set", switch_setting<runtime::keepalive_set> },
    { "desktop_keepalive_status", plain_read<runtime::keepalive_setting> },
    { "desktop_legacy_runtime_inspect", legacy_runtime_inspect },
    { "desktop_legacy_runtime_retire", legacy_runtime_retire },
    { "desktop_local_network_retry", local_network_retry },
    { "desktop_local_network_status", local_network_status },
    { "desktop_open_external", open_external },
    { "desktop_orvik_service_start", orvik_service_start },
    { "desktop_projection_connect_bot", projection_connect },
    { "desktop_projection_disconnect_bot", projection_disconnect },
    { "desktop_projection_push", projection_push },
    { "desktop_projection_snapshot", projection_snapshot },
    { "desktop_provision_agentd", provision_agentd },
} };

// Walks the tables in the order listed and returns the first match, so a name present in two
// tables gets the earlier body. A new group must be added to this list, or its commands have no
// body. The pointer leads to the table's own row, not to the loop's span, so each group must
// return a table that outlives the call.
BuiltBody const* find_built(std::string_view name)
{
    // The first table is turned into a span explicitly because the list needs elements of one
    // type.
    for (auto table : { std::span<BuiltBody const>(kBuilt), release_bodies(), install_bodies(), network_bodies(),
                        roster_bodies(), skill_bodies(), conversation_bodies(), contact_bodies(), group_file_bodies(), group_bodies(), request_bodies(),
                        reads_bodies(), drop_bodies(), transfer_bodies(), collaboration_bodies(),
                        backup_bodies(), quarantine_bodies(), sharing_bodies(), file_send_bodies(),
                        local_file_bodies(), task_file_bodies(), account_bodies(), sessions_bodies(), focus_bodies(), notification_bodies(),
                        removal_bodies(), device_bodies() })
        for (auto const& built : table)
            if (built.name == name)
                return &built;
    return nullptr;
}

}

// Gives out only the function, not the row; a caller must test it for null before calling.
BodyFn find_body(std::string_view name)
{
    auto built = find_built(name);
    return built ? built->body : nullptr;
}

}
