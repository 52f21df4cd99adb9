#include "features/transfers/local_resource.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/transport.h"

namespace quillmere::features::transfers {

namespace {

constexpr char kTransferRoute[] = "/api/v1/local-resource/transfer";
constexpr char kNotYet[] = "That saved file is not available yet.";
constexpr char kUnreadable[] = "The file response was not readable. Check the card again.";

// The member as a text that is not blank once trimmed, trimmed.
std::optional<std::string> filled_text(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto trimmed = daemon_link::trim_unicode(found->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

Json member_or_null(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found == object.end() ? Json(nullptr) : *found;
}

}

std::expected<std::string, std::string> local_resource_ref_arg(std::string_view text)
{
    auto trimmed = daemon_link::trim_unicode(text);
    if (trimmed.empty())
        return std::unexpected("That file reference is no longer available. Check the card again.");
    return std::string(trimmed);
}

std::optional<LocalResourceUnavailable> local_resource_unavailable(Json const& data)
{
    if (!data.is_object() || data.value("status", Json()) != Json("unavailable"))
        return std::nullopt;
    auto reason = filled_text(data, "reason");
    auto message = filled_text(data, "message");
    if (!reason || !message)
        return std::nullopt;
    return LocalResourceUnavailable { std::move(*reason), std::move(*message) };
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
    auto reference = filled_text(*data, "resource_ref");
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
    if (auto reference = filled_text(*view, "resource_ref"))
        return LocalResourceReference(std::move(*reference));
    auto state = view->find("state");
    return LocalResourceReference(LocalResourceUnavailable {
        state != view->end() && state->is_string() ? state->get<std::string>() : std::string("unusable_handle"),
        filled_text(*view, "message").value_or("That file is not available on this computer right now.") });
}

}
