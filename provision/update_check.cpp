/*
 * Compares the published release record with the installed versions and reduces the result to one
 * state for display. The record is fetched, its signature checked, and only then parsed and read
 * for a version. Each step either fills in part of the result or ends the check early, so fields
 * set before an early return still reach the caller. An available update is reported ahead of a
 * broken daemon, and "current" is what remains when neither applies.
 */
#include "provision/update_check.h"
#include "provision/release_settings.h"
#include "common/text.h"
#include "context/config.h"
#include "common/version.h"

namespace quillmere::provision {

namespace {

using common::version_triplet;

// A missing key and a value that is not a string both give an empty text, which update_check
// treats as version unknown.
std::string text_field(Json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The first non-blank string along `path`, trimmed.
std::optional<std::string> version_at(Json const& record, std::initializer_list<char const*> path)
{
    // Each step must be an object holding the next key, and the value at the end must be a string
    // that is not blank. Any mismatch gives nullopt, so the caller can try another path.
    Json const* at = &record;
    for (auto key : path) {
        if (!at->is_object())
            return std::nullopt;
        auto found = at->find(key);
        if (found == at->end())
            return std::nullopt;
        at = &*found;
    }
    if (!at->is_string())
        return std::nullopt;
    auto text = common::trim(at->get_ref<std::string const&>());
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

}

Json to_json(DesktopUpdateCheck const& c)
{
    Json out = Json::object();
    out["state"] = c.state;
    out["message"] = c.message;
    out["source"] = c.source;
    out["signature_status"] = c.signature_status;
    out["trusted_manifest"] = c.trusted_manifest;
    out["desktop_version"] = c.desktop_version;
    out["agentd_version"] = c.agentd_version;
    out["required_agentd_version"] = c.required_agentd_version;
    out["latest_version"] = c.latest_version;
    out["update_available"] = c.update_available;
    out["repair_available"] = c.repair_available;
    out["action"] = c.action;
    out["url"] = c.url;
    out["error"] = c.error;
    return out;
}

DesktopUpdateCheck update_check(Json const& status, FetchLimits limits)
{
    DesktopUpdateCheck check;
    check.source = release_record_address();
    check.url = downloads_page_address();
    check.desktop_version = std::string(context::kVersion);

    check.agentd_version = text_field(status, "version");
    check.required_agentd_version = text_field(status, "required_version");
    check.repair_available = status.value("repair_available", false);
    auto daemon_state = text_field(status, "state");

    // Returns a copy of the result as it stands, so details such as the error must be set before
    // the call.
    auto repair = [&](std::string message) {
        check.state = "repair_needed";
        check.message = std::move(message);
        return check;
    };

    auto body = fetch_public_manifest(check.source, limits);
    if (!body) {
        check.state = "offline_unknown";
        check.message = "Update information is unavailable right now.";
        check.signature_status = "unavailable";
        check.error = body.error();
        return check;
    }
    // The signature is checked on the raw body, since parsing and dumping again could change the
    // signed bytes.
    check.signature_status = classify_manifest_signature(*body);
    if (check.signature_status != "verified")
        return repair("The official release record needs attention before updating.");
    check.trusted_manifest = true;
    auto record = common::parse_json(*body);
    if (!record) {
        check.error = "invalid manifest JSON";
        return repair("The official release record could not be read.");
    }
    // The top-level version wins; the two nested places are tried in turn only when it is missing
    // or blank.
    auto latest = version_at(*record, { "latest_version" });
    if (!latest)
        latest = version_at(*record, { "desktop_downloads", "desktop", "version" });
    if (!latest)
        latest = version_at(*record, { "integrated_installers", "desktop", "version" });
    if (!latest)
        return repair("The official release record did not include a version.");
    check.latest_version = *latest;

    auto newest = version_triplet(*latest);
    // Either part being behind is enough: with release 1.5.0, desktop 1.5.0 and daemon 1.4.0 an
    // update is reported. An unknown daemon version is left out of the comparison rather than
    // counted as old.
    bool newer = newest > version_triplet(check.desktop_version)
                 || (!check.agentd_version.empty() && newest > version_triplet(check.agentd_version));
    if (newer) {
        check.state = "update_available";
        check.message = "A newer Quillmere release is available: v" + *latest + ".";
        check.update_available = true;
        return check;
    }
    // Reached only when no newer release was found, so a missing daemon with an update available
    // is reported as an update.
    if (daemon_state == "error" || daemon_state == "missing" || daemon_state == "version_too_old")
        return repair("Repair the local service before checking for updates again.");
    check.state = "current";
    check.message = "Quillmere is up to date.";
    return check;
}

}
