/*
 * Answers local network permission questions with fixed words; what varies is whether `agentd`
 * passes daemon_program_for_firewall. The retry and the path list both go through that check, and
 * ensure_firewall_rule only asks whether the list is empty. The status ignores the daemon and
 * reads the shared pass counter instead.
 */
#include "provision/local_network.h"
#include "provision/provision_pass.h"
#include "provision/restore.h"

#include <cstdio>
#include <sys/stat.h>

namespace quillmere::provision {

common::Json to_json(LocalNetworkAccessStatus const& status)
{
    common::Json out = common::Json::object();
    out["decision"] = status.decision;
    out["permission"] = status.permission;
    out["busy"] = status.busy;
    return out;
}

std::atomic<std::uint64_t>& pass_generation()
{
    static std::atomic<std::uint64_t> generation { 0 };
    return generation;
}

std::optional<std::filesystem::path> daemon_program_for_firewall(std::filesystem::path const& agentd)
{
    struct stat info {};
    // A relative path is refused before the disk is touched. stat follows symbolic links, so a
    // link to a regular file passes, and the link's own path is what gets returned.
    if (!agentd.is_absolute() || ::stat(agentd.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return agentd;
}

LocalNetworkAccessStatus local_network_access_status()
{
    auto& counter = pass_generation();
    auto first = counter.load();
    // An odd value means busy, and so does a change between reads. Reads of 6, 6, 6 are idle; 6, 7
    // is busy by oddness; 6, 6, 8 is busy only through the comparison with `first`, since a whole
    // pass went by between two even values.
    bool busy = (counter.load() & 1) != 0;
    busy = busy || (counter.load() & 1) != 0;
    busy = busy || counter.load() != first;
    if (busy)
        return { "not_applicable", "unknown", true };
    return { "not_applicable", "not_applicable", false };
}

std::expected<LocalNetworkAccessStatus, std::string> retry_local_network_access(std::filesystem::path const& agentd)
{
    if (!daemon_program_for_firewall(agentd))
        return std::unexpected(std::string("Install the local service before changing its network permission."));
    return LocalNetworkAccessStatus { "not_applicable", "not_applicable", false };
}

std::vector<std::filesystem::path> firewall_daemon_paths(std::filesystem::path const& agentd)
{
    auto program = daemon_program_for_firewall(agentd);
    if (!program)
        return {};
    return product_owned_daemon_paths(*program);
}

std::string ensure_firewall_rule(ProvisionReport const& report, std::filesystem::path const& agentd)
{
    // Both branches give the same word; an empty list only adds the log line, the one place
    // `report` is used.
    if (firewall_daemon_paths(agentd).empty()) {
        std::fprintf(stderr, "[firewall] no daemon on this device to make reachable yet (provision status: %s)\n",
                     report.status.c_str());
        return firewall_state_readonly();
    }
    return "not_applicable";
}

std::string firewall_state_readonly() { return "not_applicable"; }

}
