/*
 * Turns each pairing command into one POST to the daemon that should handle it and hands back that
 * daemon's answer. The commands share one pattern: find the record, turn a failed search into a
 * runtime error, build the body, send. Pairing, offers and renames go to the pairing authority,
 * accept and decline to the authority checked for that request, and the remaining commands to a
 * network surface or a named orvik. Only the pairing offer is sent a second time, when the error
 * shows that the home has moved.
 */
#include "features/devices/pairing_commands.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"
#include "features/devices/private_pairing_code.h"
#include "provision/network_surface.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

namespace quillmere::features::devices {

namespace {

using Clock = std::chrono::steady_clock;
// Applies to one request, not to a whole command: an offer that has to follow the home can use it
// twice, besides the time spent finding the authority.
constexpr auto kRequestLimit = std::chrono::seconds(5);

PhoneAnswer post(RegistryRecord const& record, char const* route, Json const& body)
{
    return runtime::request_with_runtime_acquisition(record, "POST", route, common::dump_json(body), kRequestLimit, true);
}

PhoneAnswer post_text(RegistryRecord const& record, char const* route, std::string const& body)
{
    return runtime::request_with_runtime_acquisition(record, "POST", route, body, kRequestLimit, true);
}

// The presence of an address is what `owner_device_pair_offer` takes as the sign that another
// daemon holds the pairing service; an error without it is final.
std::optional<std::string> holder_endpoint(RuntimeSurfaceError const& error)
{
    return error.detail ? error.detail->holder_ipc_endpoint : std::nullopt;
}

// Errors pass through untouched, so the caller still gets the daemon's own failure and its detail.
PhoneAnswer kept(PhoneAnswer answer)
{
    if (!answer)
        return answer;
    return retain_pairing_code(std::move(*answer));
}

}

PhoneAnswer owner_device_pair(std::string const& pairing_code, std::optional<std::string> const& display_name, bool confirm)
{
    auto authority = record_for_pairing_authority();
    if (!authority)
        return std::unexpected(runtime::runtime_record_error(authority.error()));
    Json body = Json::object();
    body["pairing_code"] = pairing_code;
    // A missing name is sent as an empty string, so the key is present in each request.
    body["display_name"] = display_name.value_or("");
    body["confirm"] = confirm;
    return post(*authority, "/api/v1/owner-device/pair", body);
}

PhoneAnswer owner_device_pair_offer()
{
    auto authority = record_for_pairing_authority();
    if (!authority)
        return std::unexpected(runtime::runtime_record_error(authority.error()));
    auto answer = post_text(*authority, "/api/v1/owner-device/pair-offer", "{}");
    if (answer)
        return kept(std::move(answer));
    auto moved_to = holder_endpoint(answer.error());
    if (!moved_to)
        return answer;
    // The home moved while the offer was asked for: ask once more where it is now.
    auto fresh = record_for_pairing_authority();
    // Asked again and not reused, because the first result led to a daemon that has just said the
    // holder is elsewhere.
    if (!fresh)
        return std::unexpected(runtime::runtime_record_error(fresh.error()));
    std::optional<RegistryRecord> target;
    // The fresh record is compared on its own first, since its address may come from a probe and
    // differ from the one stored in the registry, which is all the search below can see.
    if (home_holder_endpoint_matches(*fresh, *moved_to)) {
        target = std::move(*fresh);
    } else {
        std::vector<RegistryRecord> records;
        // Without a registry the list stays empty, no target is found and the answer is "service
        // busy"; a registry that can't be read is reported as its own error.
        if (auto read = daemon_link::read_registry(daemon_link::orvik_root_dir())) {
            if (!*read)
                return std::unexpected(runtime::runtime_record_error(read->error()));
            records = std::move((*read)->orviks);
        }
        target = record_for_pairing_holder(records, *moved_to);
    }
    if (!target)
        return std::unexpected(RuntimeSurfaceError::make(gateway::RuntimeFailureCategory::ServiceBusy, kPairingServiceChanged));
    // The second answer is returned whatever it says. Following further moves could go on without
    // end.
    return kept(post_text(*target, "/api/v1/owner-device/pair-offer", "{}"));
}

PhoneAnswer owner_device_pair_accept(std::string const& rendezvous, bool confirm)
{
    // The rendezvous serves as the request id here; the search accepts a match on either field. If
    // another daemon lists it, nothing is posted.
    auto authority = pairing_authority_for_request(rendezvous);
    if (!authority)
        return std::unexpected(authority.error());
    Json body = Json::object();
    body["rendezvous"] = rendezvous;
    body["confirm"] = confirm;
    return post(*authority, "/api/v1/owner-device/pair-accept", body);
}

PhoneAnswer owner_device_pair_decline(std::string const& rendezvous)
{
    auto authority = pairing_authority_for_request(rendezvous);
    if (!authority)
        return std::unexpected(authority.error());
    Json body = Json::object();
    body["rendezvous"] = rendezvous;
    // Fixed to true, as this command takes no confirm flag from its caller.
    body["confirm"] = true;
    return post(*authority, "/api/v1/owner-device/pair-decline", body);
}

PhoneAnswer device_connect_offer(std::string_view device_id, std::optional<std::string> const& orvik_id)
{
    auto id = std::string(daemon_link::trim_unicode(orvik_id.value_or("")));
    // An id that is absent, empty or only spaces selects the network surface; " a " selects orvik
    // "a".
    auto record = id.empty() ? provision::record_for_network_surface() : daemon_link::record_for_orvik(id);
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    Json body = Json::object();
    body["device_id"] = std::string(daemon_link::trim_unicode(device_id));
    return kept(post(*record, "/api/v1/device-sync/connect-offer", body));
}

// The id is sent as given, without the trimming that the connect offer applies to its device id.
PhoneAnswer owner_device_revoke(std::string const& id, bool confirm)
{
    auto record = provision::record_for_network_surface();
    if (!record)
        return std::unexpected(runtime::runtime_record_error(record.error()));
    Json body = Json::object();
    body["id"] = id;
    body["confirm"] = confirm;
    return post(*record, "/api/v1/owner-device/revoke", body);
}

// Revokes on one named orvik, found through the live projection and not by the registry lookup
// used elsewhere. The request goes over the daemon link directly, without the runtime acquisition
// that `post` uses.
PhoneAnswer owner_device_revoke_on_orvik(daemon_link::ProjectionLive& live, std::string const& orvik_id,
                                         std::string const& id, bool confirm)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(runtime::runtime_record_error(bot.error()));
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    Json body = Json::object();
    body["id"] = id;
    body["confirm"] = confirm;
    return daemon_link::request_system_json_typed_with(record, "POST", "/api/v1/owner-device/revoke",
                                                       common::dump_json(body), kRequestLimit, false);
}

PhoneAnswer owner_device_rename(std::string const& id, std::string const& name)
{
    auto authority = record_for_pairing_authority();
    if (!authority)
        return std::unexpected(runtime::runtime_record_error(authority.error()));
    Json body = Json::object();
    body["id"] = id;
    body["name"] = name;
    auto answer = post(*authority, "/api/v1/owner-device/rename", body);
    // The others are told only once the home has accepted the name, since they are asked to follow
    // it. The fan-out runs before this returns, so it adds to the caller's wait, but its outcome
    // doesn't alter the answer.
    if (answer)
        owner_device_rename_fan_out(*authority);
    return answer;
}

// Asks the other orviks one after another to take over the names the home holds. It is best
// effort: an unreadable registry ends it quietly, and the result of each request is dropped.
void owner_device_rename_fan_out(RegistryRecord const& home, std::chrono::milliseconds budget,
                                 std::chrono::milliseconds per_request)
{
    auto read = daemon_link::read_registry(daemon_link::orvik_root_dir());
    if (!read || !*read)
        return;
    auto const end = Clock::now() + budget;
    for (auto const& record : (*read)->orviks) {
        if (record.is_archived() || same_daemon(record, home))
            continue;
        // A request starts only if its full limit fits in what is left. With a budget of 2000 ms
        // and 800 ms per request, none starts after 1200 ms, and the orviks further down the
        // registry are not asked this time.
        if (Clock::now() + per_request > end)
            return;
        (void)daemon_link::request_system_json_typed_with(record, "POST", "/api/v1/owner-device/names/follow-home", "{}",
                                                          per_request, false);
    }
}

}
