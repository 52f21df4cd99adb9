#include "removal/legacy_report.h"

#include "gateway/removal_services.h"

namespace quillmere::removal {

std::expected<common::Json, std::string> legacy_uninstall_report(std::filesystem::path const&)
{
    return std::unexpected(gateway::kRemovalReportUnverified);
}

std::optional<LegacyCandidate> legacy_candidate(std::filesystem::path const&) { return std::nullopt; }

std::string legacy_cancellation_refusal()
{
    return "This removal was started by an older helper and can't be cancelled safely. Repair or update Quillmere "
           "before trying again.";
}

std::expected<common::Json, std::string> acknowledge_legacy_exit(std::string const&, std::string const&)
{
    return std::unexpected("Removal is no longer the current device change. Quillmere will stay open.");
}

}
