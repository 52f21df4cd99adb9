#include "provision/host_integrations.h"
#include "provision/provision_pass.h"
#include "common/text.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>

namespace quillmere::provision {

namespace {

namespace fs = std::filesystem;
using Rows = std::vector<HostIntegrationRow>;

void provision_line(std::string const& text)
{
    auto line = "[provision] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string trimmed(std::string_view text) { return std::string(common::trim(text)); }

bool same_target(std::optional<VrqTarget> const& a, std::optional<VrqTarget> const& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->home == b->home && a->profile == b->profile);
}

HostIntegrationRow placeholder_row(std::string const& host)
{
    HostIntegrationRow row;
    row.host = host;
    row.capability = nullptr;
    return row;
}

std::string capability_host(Json const& capability)
{
    if (capability.is_object() && capability.contains("host") && capability["host"].is_string())
        return capability["host"].get<std::string>();
    return "";
}

std::expected<HelperOutcome, std::string> run(fs::path const& agentd, std::string const& request)
{
    return run_setup_helper(agentd, request, kSetupHelperRunLimit);
}

struct Listing {
    Rows rows; // what could be read, also on failure
    std::vector<Json> catalogue; // the plain probe's capability catalogue
    std::optional<std::string> failure;
};

// One request per program of the supported list.
Listing one_at_a_time(fs::path const& agentd, std::string const& agentd_text, std::vector<std::string> const& supported)
{
    Listing out;
    for (auto const& id : supported) {
        Json request = Json::object();
        request["op"] = "probe";
        request["host_integration"] = id;
        request["force_host_integration"] = false;
        request["host_integration_agentd_path"] = agentd_text;
        auto answer = run(agentd, common::dump_json(request));
        if (!answer) {
            out.failure = answer.error();
            return out;
        }
        auto const& rows = answer->host_integrations;
        if (!rows.empty() && !rows.front().host.empty() && rows.front().host != id) {
            out.failure = host_list_incoherent("asked about " + id + " but the service answered about " + rows.front().host);
            return out;
        }
        if (rows.empty()) {
            out.rows.push_back(placeholder_row(id));
            continue;
        }
        if (!coherent_host_installations(rows, id)) {
            out.failure = host_list_incoherent("the per-host probe did not identify distinct installations");
            return out;
        }
        out.rows.insert(out.rows.end(), rows.begin(), rows.end());
    }
    return out;
}

// The all-program probe; nothing when it has to be given up.
std::optional<Rows> all_at_once(fs::path const& agentd, std::string const& agentd_text,
                                std::vector<std::string> const& supported)
{
    Json request = Json::object();
    request["op"] = "probe";
    request["host_integrations_all"] = true;
    request["host_integration_agentd_path"] = agentd_text;
    auto answer = run(agentd, common::dump_json(request));
    if (!answer) {
        provision_line("the all-host probe did not answer (" + answer.error() + "); asking one program at a time");
        return std::nullopt;
    }
    auto const& rows = answer->host_integrations;
    if (rows.empty() || supported.empty())
        return std::nullopt;
    std::size_t cursor = 0;
    for (auto const& id : supported) {
        Rows run_rows;
        std::size_t end = cursor;
        while (end < rows.size() && rows[end].host == id)
            ++end;
        if (end == cursor && cursor < rows.size() && rows[cursor].host.empty())
            end = cursor + 1;
        run_rows.assign(rows.begin() + cursor, rows.begin() + end);
        if (!coherent_host_installations(run_rows, id)) {
            provision_line("the all-host probe did not identify the expected installations; asking one program at a time");
            return std::nullopt;
        }
        cursor = end;
    }
    if (cursor < rows.size())
        return std::nullopt;
    return rows;
}

std::expected<Rows, std::string> attach_capabilities(Rows rows, std::vector<Json> const& catalogue)
{
    for (auto const& row : rows)
        if (!row.capability.is_null() && capability_host(row.capability) != row.host)
            return std::unexpected(host_list_incoherent("host row " + row.host + " carried capability for "
                                                        + capability_host(row.capability)));
    std::set<std::string> seen;
    for (auto const& entry : catalogue) {
        auto id = trimmed(capability_host(entry));
        if (id.empty())
            return std::unexpected(host_list_incoherent("host capability catalogue carried no host id"));
        if (!seen.insert(id).second)
            return std::unexpected(host_list_incoherent("host capability catalogue repeated " + id));
        bool any = false;
        for (auto& row : rows) {
            if (row.host != id)
                continue;
            any = true;
            if (row.capability.is_null() && row.target_id.empty())
                row.capability = entry;
        }
        if (!any) {
            auto row = placeholder_row(id);
            row.host_name = entry.is_object() && entry.contains("host_name") && entry["host_name"].is_string()
                ? entry["host_name"].get<std::string>()
                : id;
            row.capability = entry;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The set-up request: `op`, the trimmed id, then the target when given.
std::string setup_request(std::string const& id, std::optional<VrqTarget> const& target)
{
    Json request = Json::object();
    request["op"] = "host_integration";
    request["host_integration"] = id;
    if (target)
        request["vrq_target"] = to_json(*target);
    return common::dump_json(request);
}

std::expected<HostIntegrationRow, std::string> set_up_one(fs::path const& agentd, std::string const& id,
                                                          std::optional<VrqTarget> const& target)
{
    if (target) {
        auto probe = run(agentd, kProbeRequest);
        if (!probe)
            return std::unexpected(probe.error());
        if (!probe->supports_vrq_targets)
            return std::unexpected("Update Quillmere before setting up this app installation.");
    }
    auto answer = run(agentd, setup_request(id, target));
    if (!answer)
        return std::unexpected(answer.error());
    if (answer->host_integrations.empty())
        return std::unexpected(!answer->message.empty() ? answer->message : id + " could not be set up right now");
    auto verdict = answer->host_integrations.front();
    if (!verdict.host.empty() && verdict.host != id)
        return std::unexpected(
            host_list_incoherent("asked to set up " + id + " but the service answered about " + verdict.host));
    if (verdict.stage != "blocked" && !answer->message.empty())
        verdict.setup_message = answer->message;
    if (target) {
        bool matches = !verdict.vrq_target_unreadable && verdict.vrq_target && verdict.vrq_target->home == target->home
            && verdict.vrq_target->profile == target->profile && !verdict.target_id.empty();
        if (!matches)
            return std::unexpected(host_list_incoherent("setup receipt did not match the chosen installation"));
    }
    return verdict;
}

Listing list_rows(fs::path const& agentd)
{
    Listing out;
    auto probe = run(agentd, kProbeRequest);
    if (!probe) {
        out.failure = probe.error();
        return out;
    }
    auto supported = probe->supported_host_integrations.value_or(std::vector<std::string> {});
    auto agentd_text = agentd.string();
    if (!common::is_valid_utf8(agentd_text)) {
        out.failure = "The path of Quillmere's local service cannot be sent to it. Reinstall Quillmere.";
        return out;
    }
    std::optional<Rows> listed;
    if (probe->supports_batch_probe)
        listed = all_at_once(agentd, agentd_text, supported);
    if (!listed) {
        auto each = one_at_a_time(agentd, agentd_text, supported);
        if (each.failure)
            return each;
        listed = std::move(each.rows);
    }
    out.rows = std::move(*listed);
    out.catalogue = std::move(probe->host_capabilities);
    return out;
}

bool verdict_matches(HostIntegrationRow const& row, HostIntegrationRow const& verdict)
{
    return !row.vrq_target_unreadable && !verdict.vrq_target_unreadable && row.host == verdict.host
        && row.target_id == verdict.target_id && same_target(row.vrq_target, verdict.vrq_target);
}

}

std::string host_list_incoherent(std::string const& detail)
{
    provision_line(detail);
    return kHostListIncoherent;
}

bool coherent_host_installations(Rows const& rows, std::string const& id)
{
    if (rows.empty())
        return false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto const& row = rows[i];
        if (row.vrq_target_unreadable)
            return false;
        if (row.host != id && !(rows.size() == 1 && row.host.empty()))
            return false;
        if (rows.size() > 1 && row.target_id.empty())
            return false;
        if (row.target_id.empty() == row.vrq_target.has_value())
            return false;
        if (row.vrq_target && (row.vrq_target->home.empty() || row.vrq_target->profile.empty()))
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (rows[j].target_id == row.target_id)
                return false;
            if (row.vrq_target && rows[j].vrq_target && rows[j].vrq_target->home == row.vrq_target->home
                && rows[j].vrq_target->profile == row.vrq_target->profile)
                return false;
        }
    }
    return true;
}

Rows carry_setup_verdict(Rows rows, HostIntegrationRow const& verdict)
{
    if (verdict.stage == "blocked") {
        for (auto& row : rows)
            if (verdict_matches(row, verdict))
                row = verdict;
        return rows;
    }
    std::vector<VrqOtherProfile> others;
    if (verdict.vrq_install_state)
        others = verdict.vrq_install_state->other_profiles;
    if (!verdict.setup_message && others.empty())
        return rows;
    for (auto& row : rows) {
        if (!verdict_matches(row, verdict))
            continue;
        if (verdict.setup_message)
            row.setup_message = verdict.setup_message;
        if (row.vrq_install_state && !others.empty())
            row.vrq_install_state->other_profiles = others;
    }
    return rows;
}

std::expected<Rows, std::string> host_integration_rows_for_target(fs::path const& agentd,
                                                                   std::optional<std::string> const& set_up,
                                                                   std::optional<VrqTarget> const& target)
{
    auto id = trimmed(set_up.value_or(""));
    if (id.empty() && target)
        return std::unexpected(kChooseAppFirst);
    std::optional<HostIntegrationRow> verdict;
    if (!id.empty()) {
        auto done = set_up_one(agentd, id, target);
        if (!done)
            return std::unexpected(done.error());
        verdict = std::move(*done);
    }
    // The list is what the owner acts on: one that cannot be read fails the
    // command, also right after a set-up, which the next list shows.
    auto listing = list_rows(agentd);
    if (listing.failure)
        return std::unexpected(*listing.failure);
    // The verdict speaks only about what the daemon listed: carried before
    // the catalogue, it never lands on a row made from a catalogue entry, and
    // a replaced host-level row still takes its program's capability.
    auto rows = verdict ? carry_setup_verdict(std::move(listing.rows), *verdict) : std::move(listing.rows);
    return attach_capabilities(std::move(rows), listing.catalogue);
}

std::expected<Rows, std::string> host_integration_rows(std::optional<std::string> const& set_up,
                                                       std::optional<VrqTarget> const& target)
{
    std::lock_guard lock(provision_lock());
    auto agentd = managed_agentd_path();
    std::error_code ec;
    if (!fs::is_regular_file(agentd, ec))
        return std::unexpected(kNotInstalledYet);
    return host_integration_rows_for_target(agentd, set_up, target);
}

Json to_json(Rows const& rows)
{
    Json out = Json::array();
    for (auto const& row : rows)
        out.push_back(to_json(row));
    return out;
}

}
