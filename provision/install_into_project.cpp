#include "provision/install_into_project.h"
#include "provision/host_integrations.h"
#include "provision/provision_pass.h"
#include "common/process.h"
#include "common/text.h"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace quillmere::provision {

namespace fs = std::filesystem;

std::string install_failure_text(std::string const& err)
{
    auto text = common::replace_invalid_utf8(err);
    std::size_t end = text.size();
    while (end > 0) {
        auto start = text.rfind('\n', end - 1);
        auto begin = start == std::string::npos ? 0 : start + 1;
        auto line = common::trim(std::string_view(text).substr(begin, end - begin));
        if (!line.empty() && !line.starts_with("WARN:"))
            return std::string(line);
        if (start == std::string::npos)
            break;
        end = start;
    }
    return "Quillmere could not add its notes to that folder";
}

std::expected<std::string, std::string> install_into_project(std::string const& host, std::string const& project_root)
{
    std::lock_guard lock(provision_lock());
    if (project_root.empty())
        return std::unexpected("No folder was chosen");
    if (!fs::path(project_root).is_absolute())
        return std::unexpected("Choose a folder from the picker");
    std::error_code ec;
    if (!fs::is_directory(project_root, ec))
        return std::unexpected("That folder could not be opened");
    auto agentd = managed_agentd_path();
    if (!fs::is_regular_file(agentd, ec))
        return std::unexpected(kNotInstalledYet);
    // The host goes onto the daemon's command line: a value starting with
    // "-" would be read there as an option. An empty one is passed as it is.
    if (host.starts_with("-"))
        return std::unexpected(kChooseAppBeforeSetUp);
    common::ProcessSpec spec;
    spec.program = agentd.string();
    spec.args = { "install", "--host", host, "--project-root", project_root };
    spec.stdin_data = std::string();
    spec.new_process_group = false;
    // The daemon's install runs to its end; the bound is only there so a
    // hung child cannot hold the provisioning lock for good.
    spec.timeout = std::chrono::hours(24);
    auto result = common::run_process_typed(spec);
    if (!result)
        return std::unexpected("spawn install: " + result.error().reason());
    if (result->success())
        return project_root;
    return std::unexpected(install_failure_text(result->err));
}

}
