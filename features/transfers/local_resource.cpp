#include "features/transfers/local_resource.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/projection_snapshot.h"
#include "daemon_link/transport.h"


namespace quillmere::features::transfers {

namespace {

constexpr char kTransferRoute[] = "/api/v1/local-resource/transfer";
constexpr char kNotYet[] = "That saved file is not available yet.";
constexpr char kUnreadable[] = "The file response was not readable. Check the card again.";

Json member_or_null(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found == object.end() ? Json(nullptr) : *found;
}

}

std::expected<Json, std::string> transfer_local_resource_view_for_record(daemon_link::RegistryRecord const& record,
                                                                         std::string_view transfer_id)
{
    auto id = daemon_link::trim_unicode(transfer_id);
    if (id.empty())
        return std::unexpected("Choose a saved file to check.");
    auto answer = daemon_link::request_json_with_daemon_message(
        record, "POST", kTransferRoute, common::dump_json(Json { { "transfer_id", std::string(id) } }), kLocalResourceLimit);
    if (!answer)
        return std::unexpected(answer.error());
    auto data = answer->is_object() ? answer->find("data") : Json::iterator();
    if (!answer->is_object() || data == answer->end() || !data->is_object())
        return std::unexpected(kUnreadable);
    Json view = Json::object();
    if (auto unavailable = local_resource_unavailable(*data)) {
        view["state"] = std::move(unavailable->reason);
        view["message"] = std::move(unavailable->message);
        view["file_name"] = nullptr;
        view["file_size"] = nullptr;
        view["resource_ref"] = nullptr;
        return view;
    }
    auto reference = local_resource_text(*data, "resource_ref");
    if (data->value("status", Json()) != Json("available") || !reference)
        return std::unexpected(kNotYet);
    view["state"] = "available";
    view["message"] = "";
    view["file_name"] = member_or_null(*data, "file_name");
    view["file_size"] = member_or_null(*data, "file_size");
    view["resource_ref"] = std::move(*reference);
    return view;
}

std::expected<LocalResourceReference, std::string> transfer_local_resource_for_record(
    daemon_link::RegistryRecord const& record, std::string_view transfer_id)
{
    auto view = transfer_local_resource_view_for_record(record, transfer_id);
    if (!view)
        return std::unexpected(view.error());
    if (auto reference = local_resource_text(*view, "resource_ref"))
        return LocalResourceReference(std::move(*reference));
    auto state = view->find("state");
    return LocalResourceReference(LocalResourceUnavailable {
        state != view->end() && state->is_string() ? state->get<std::string>() : std::string("unusable_handle"),
        local_resource_text(*view, "message").value_or("That file is not available on this computer right now.") });
}

std::expected<LocalResourceResolution, std::string> resolve_local_resource_for_record(
    daemon_link::RegistryRecord const& record, std::string_view reference)
{
    auto ref = local_resource_ref_arg(reference);
    if (!ref)
        return std::unexpected(ref.error());
    auto answer = daemon_link::request_json_with_daemon_message(
        record, "POST", "/api/v1/local-resource/resolve", common::dump_json(Json { { "resource_ref", *ref } }),
        kLocalResourceLimit);
    if (!answer)
        return std::unexpected(answer.error());
    auto data = answer->is_object() ? answer->find("data") : Json::iterator();
    if (!answer->is_object() || data == answer->end() || !data->is_object())
        return std::unexpected(kUnreadable);
    auto resolution = local_resource_resolution(*data);
    if (!resolution)
        return std::unexpected(kUnreadable);
    return std::move(*resolution);
}

std::expected<Json, std::string> desktop_transfer_local_resource(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string_view transfer_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    return transfer_local_resource_view_for_record(daemon_link::registry_record_for_projection_bot(*bot), transfer_id);
}

std::expected<ResourceTarget, std::string> local_resource_target(daemon_link::ProjectionLive& live,
                                                                 std::string const& orvik_id,
                                                                 std::string_view resource_ref,
                                                                 std::string_view transfer_id)
{
    auto bot = daemon_link::projection_bot_for(live, orvik_id);
    if (!bot)
        return std::unexpected(bot.error());
    auto record = daemon_link::registry_record_for_projection_bot(*bot);
    auto ref = daemon_link::trim_unicode(resource_ref);
    auto transfer = daemon_link::trim_unicode(transfer_id);
    if (ref.empty() == transfer.empty())
        return std::unexpected(std::string(kChooseOneFileToActOn));
    std::string reference(ref);
    if (!transfer.empty()) {
        auto looked_up = transfer_local_resource_for_record(record, transfer);
        if (!looked_up)
            return std::unexpected(looked_up.error());
        if (auto* unavailable = std::get_if<LocalResourceUnavailable>(&*looked_up))
            return ResourceTarget { LocalResourceResolution(std::move(*unavailable)), record.data_dir };
        reference = std::get<std::string>(*looked_up);
    }
    auto resolved = resolve_local_resource_for_record(record, reference);
    if (!resolved)
        return std::unexpected(resolved.error());
    return ResourceTarget { std::move(*resolved), record.data_dir };
}

}
