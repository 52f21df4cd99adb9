#include "provision/provision_commands.h"
#include "provision/install_location.h"
#include "provision/local_network.h"
#include "provision/provision_pass.h"
#include "gateway/admission.h"

#include <cstdio>
#include <optional>

namespace quillmere::provision {

namespace {

// Runs `settle` when it goes out of scope, whatever happened before.
struct Settle {
    std::function<void()> const& settle;
    ~Settle()
    {
        if (settle)
            settle();
    }
};

}

std::expected<Json, std::string> desktop_provision_agentd_work(Json const& args)
{
    std::optional<std::string> host;
    bool force = false;
    if (args.is_object()) {
        if (auto it = args.find("hostIntegration"); it != args.end() && !it->is_null()) {
            if (!it->is_string())
                return std::unexpected(std::string("invalid args `hostIntegration`: expected a string"));
            host = it->get<std::string>();
        }
        if (auto it = args.find("forceHostIntegration"); it != args.end() && !it->is_null()) {
            if (!it->is_boolean())
                return std::unexpected(std::string("invalid args `forceHostIntegration`: expected a boolean"));
            force = it->get<bool>();
        }
    }
    auto report = provision_pass(host, force);
    if (report.status != "no_sidecar")
        orvik_refresh_requested().exchange(true);
    return to_json(report);
}

std::expected<Json, std::string> desktop_local_network_status_work(std::filesystem::path const& agentd)
{
    // The answer does not depend on the daemon program on this platform.
    (void)daemon_program_for_firewall(agentd);
    return to_json(local_network_access_status());
}

std::expected<Json, std::string> desktop_local_network_retry_work(std::filesystem::path const& agentd)
{
    auto status = retry_local_network_access(agentd);
    if (!status)
        return std::unexpected(status.error());
    return to_json(*status);
}

void run_startup_provision_pass(std::function<void()> const& settle, std::function<std::filesystem::path()> const& agentd)
{
    std::optional<ProvisionReport> report;
    {
        Settle settled { settle };
        auto admission = gateway::acquire_native_mutation_admission();
        if (!admission)
            return;
        report = provision_pass(std::nullopt, false);
        install_location::complete_installed_copy();
        if (report->status != "no_sidecar")
            orvik_refresh_requested().exchange(true);
        auto line = startup_pass_line(*report);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    auto state = ensure_firewall_rule(*report, agentd ? agentd() : std::filesystem::path());
    std::fprintf(stderr, "[provision] startup pass: direct local-network access = %s\n", state.c_str());
}

}
