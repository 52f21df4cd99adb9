/*
 * Works out which orvik a pairing call must go to, and puts the right pending requests into a
 * phone list. The registry is read, ordered and probed in that order; the first daemon to answer
 * decides the holder, and the holder's record is returned with the address that daemon gave.
 * Accepting or declining a request goes through a further search, which makes sure no other daemon
 * is listing it. The envelope functions change only the answer they are given, and nothing is
 * remembered from one call to the next.
 */
#include "features/devices/pairing_authority.h"
#include "daemon_link/network_surface.h"
#include "daemon_link/transport.h"
#include "runtime/acquisition.h"
#include "runtime/runtime_start.h"

#include <algorithm>

namespace quillmere::features::devices {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char const* kListRoute = "/api/v1/owner-device/list";

// Separates two cases: no registry at all gives an empty file, so callers see "no orviks", while a
// registry that can't be read gives nothing and fills `error`.
std::optional<RegistryFile> registry_or_error(std::string& error)
{
    auto read = daemon_link::read_registry(daemon_link::orvik_root_dir());
    if (!read)
        return RegistryFile {};
    if (!*read) {
        error = read->error();
        return std::nullopt;
    }
    return std::move(**read);
}

// The pointer leads into `answer` and is good only while that value lives unchanged.
Json const* data_object(Json const& answer)
{
    if (!answer.is_object())
        return nullptr;
    auto data = answer.find("data");
    return data != answer.end() && data->is_object() ? &*data : nullptr;
}

}

std::vector<RegistryRecord> pairing_eligibility_order(RegistryFile const& file)
{
    std::vector<RegistryRecord> eligible;
    for (auto const& record : file.orviks)
        if (!record.is_archived() && record.orvik_id && !record.orvik_id->empty())
            eligible.push_back(record);
    // The comparison dereferences the ids, which is sound only because records without one were
    // left out above.
    std::ranges::stable_sort(eligible, [](RegistryRecord const& a, RegistryRecord const& b) { return *a.orvik_id < *b.orvik_id; });
    if (file.default_orvik) {
        auto found = std::ranges::find_if(eligible, [&](auto const& record) { return *record.orvik_id == *file.default_orvik; });
        // Rotating a range that ends just after the default moves that one record and keeps the
        // rest in order: a, b, c with default c becomes c, a, b.
        if (found != eligible.end())
            std::rotate(eligible.begin(), found, found + 1);
    }
    return eligible;
}

std::expected<RegistryRecord, std::string> record_for_pairing_authority(PairingAuthorityLimits const& limits)
{
    std::string error;
    auto file = registry_or_error(error);
    if (!file)
        return std::unexpected(error);
    auto eligible = pairing_eligibility_order(*file);
    if (eligible.empty())
        return std::unexpected(std::string(daemon_link::kNoOrvikSetUp));
    // Stands in when no probe answers or the answer names no holder. It is not used when a holder
    // is named but can't be matched.
    RegistryRecord fallback = eligible.front();

    auto const budget_end = Clock::now() + limits.probe_budget;
    std::optional<Json> answer;
    for (auto const& record : eligible) {
        // A probe starts only if its whole limit still fits. With 1500 ms in all and 750 ms each,
        // none starts later than 750 ms in, though quick failures leave room for several.
        if (Clock::now() + limits.probe > budget_end)
            break;
        auto probed = daemon_link::request_system_json_typed_with(record, "GET", "/api/v1/device-sync/project",
                                                                  std::nullopt, limits.probe, false);
        // The first answer ends the search, even if it turns out to name no holder.
        if (probed) {
            answer = std::move(*probed);
            break;
        }
    }
    if (!answer)
        return fallback;
    auto data = data_object(*answer);
    if (!data)
        return fallback;
    auto holder_id = data->find("holder_orvik_id");
    auto holder_endpoint = data->find("holder_ipc_endpoint");
    if (holder_id == data->end() || holder_endpoint == data->end() || !holder_id->is_string()
        || !holder_endpoint->is_string())
        return fallback;
    auto id = holder_id->get<std::string>();
    auto found = std::ranges::find_if(eligible, [&](auto const& record) { return *record.orvik_id == id; });
    // An error and not the fallback: the holder is known to be some other orvik, so the pairing
    // call would reach the wrong daemon. Archived orviks end up here too, as they aren't eligible.
    if (found == eligible.end())
        return std::unexpected(std::string(kPairingHolderUnknown));
    RegistryRecord holder = *found;
    if (auto pointed = daemon_link::set_home_holder_endpoint(holder, holder_endpoint->get<std::string>()); !pointed)
        return std::unexpected(pointed.error());
    return holder;
}

// Applies the endpoint to a copy and compares the outcome, so prefixed and bare forms are read by
// the same rules as when a holder is set. Text that can't be applied matches nothing.
bool home_holder_endpoint_matches(RegistryRecord const& record, std::string_view endpoint)
{
    RegistryRecord copy = record;
    if (!daemon_link::set_home_holder_endpoint(copy, endpoint))
        return false;
    return copy.ipc_transport == record.ipc_transport && copy.ipc_endpoint == record.ipc_endpoint;
}

bool same_daemon(RegistryRecord const& a, RegistryRecord const& b)
{
    return a.orvik_id == b.orvik_id && a.ipc_transport == b.ipc_transport && a.ipc_endpoint == b.ipc_endpoint;
}

bool pairing_requests_list(Json const& answer, std::string_view id)
{
    auto data = data_object(answer);
    if (!data)
        return false;
    auto requests = data->find("pairing_requests");
    if (requests == data->end() || !requests->is_array())
        return false;
    // `get_ref` throws on a value that is not a string, so the type check has to come first.
    auto names = [&](Json const& entry, char const* key) {
        auto value = entry.find(key);
        return value != entry.end() && value->is_string() && value->get_ref<std::string const&>() == id;
    };
    return std::ranges::any_of(*requests, [&](Json const& entry) {
        return entry.is_object() && (names(entry, "request_id") || names(entry, "rendezvous"));
    });
}

std::expected<RegistryRecord, RuntimeSurfaceError> pairing_authority_for_request(std::string_view request_id,
                                                                                 PairingAuthorityLimits const& limits)
{
    auto authority = record_for_pairing_authority(limits);
    if (!authority)
        return std::unexpected(runtime::runtime_record_error(authority.error()));
    auto listed = runtime::request_with_runtime_acquisition(*authority, "GET", kListRoute, std::nullopt,
                                                            limits.authority_list, false);
    // A failed list also ends here: without it there is no sign that the request is elsewhere, and
    // the caller's own request to the authority will show any real trouble.
    if (!listed || pairing_requests_list(*listed, request_id))
        return std::move(*authority);

    // An unreadable registry only means there is nobody else to ask; the authority is already
    // known.
    std::string ignored;
    auto file = registry_or_error(ignored).value_or(RegistryFile {});
    auto const budget_end = Clock::now() + limits.search_budget;
    for (auto const& record : file.orviks) {
        if (record.is_archived() || same_daemon(record, *authority))
            continue;
        if (Clock::now() + limits.search_read > budget_end)
            break;
        auto other = daemon_link::request_system_json_typed_with(record, "GET", kListRoute, std::nullopt,
                                                                 limits.search_read, false);
        // The authority answered without this request and another daemon has it, so sending the
        // decision to either could act on outdated state. The caller is told to try again.
        if (other && pairing_requests_list(*other, request_id))
            return std::unexpected(
                RuntimeSurfaceError::make(gateway::RuntimeFailureCategory::ServiceBusy, kPairingServiceChanged));
    }
    // Nobody asked lists the request, so the authority gets it and gives the final word on an
    // unknown id.
    return std::move(*authority);
}

std::optional<RegistryRecord> record_for_pairing_holder(std::vector<RegistryRecord> const& records,
                                                        std::string_view endpoint)
{
    for (auto const& record : records)
        if (!record.is_archived() && home_holder_endpoint_matches(record, endpoint))
            return record;
    return std::nullopt;
}

void adopt_pairing_envelope(Json& answer, Json const* source)
{
    Json const* requests = nullptr;
    if (source && source->is_object()) {
        auto data = source->find("data");
        // "data" is chosen whenever the key exists, whatever its type. If it is not an object, no
        // requests are found and the outer level is not tried.
        Json const& holder = data != source->end() ? *data : *source;
        if (holder.is_object()) {
            auto found = holder.find("pairing_requests");
            if (found != holder.end() && found->is_array())
                requests = &*found;
        }
    }
    if (!answer.is_object())
        return;
    auto data = answer.find("data");
    Json& target = data != answer.end() ? *data : answer;
    if (!target.is_object())
        return;
    // An empty list from the source is copied; only a missing one, or one that is not an array,
    // leads to removal.
    if (requests)
        target["pairing_requests"] = *requests;
    else
        target.erase("pairing_requests");
}

void owner_device_pairing_envelope(Json& answer, PairingEnvelope const& envelope)
{
    if (std::holds_alternative<PairingEnvelopeSame>(envelope))
        return;
    if (auto const* other = std::get_if<PairingEnvelopeOther>(&envelope)) {
        auto read = daemon_link::request_system_json_typed_with(other->record, "GET", kListRoute, std::nullopt,
                                                                std::chrono::seconds(3), false);
        // A failed read passes null, which removes the requests the answer came with, so those of
        // a daemon that is not the authority are not shown as pending.
        adopt_pairing_envelope(answer, read ? &*read : nullptr);
        return;
    }
    adopt_pairing_envelope(answer, nullptr);
}

}
