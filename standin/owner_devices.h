#pragma once
// The stand-in's linked phones, kept per orvik in "owner-devices.json" of
// its data folder so a test can seed them and read them back:
//   { "devices": [...phone rows...], "pairing_requests": [...], "jobs": [...] }
// (every key optional). GET /api/v1/owner-device/list answers the rows with
// their counts and the pending requests; GET
// /api/v1/owner-device/reconcile-jobs the jobs, each tagged with this orvik;
// POST /api/v1/owner-device/reconcile-jobs/revive ({job_id}) answers
// "already_active" for a running job and "revived" for another one, which
// then runs; an unknown job is refused with 404.
//
// Pairing: POST pair-offer answers a setup offer ("quillmere-setup:v1:",
// a Base64 SVG, an expiry ten minutes ahead, `offer_reference` "or-<n>"),
// or, while the file names "refuse_pairing" ({holder_ipc_endpoint?}), 409
// "home_pairing_not_this_agent" with that endpoint; POST
// /api/v1/device-sync/connect-offer a connect offer; the stand-in-only POST
// /api/v1/standin/owner-device/scan ({offer_reference?, name?}) makes a
// phone's request appear ("waiting_for_home", can_approve); pair-accept
// moves it to "approved" and links the phone, the next list read to
// "connected"; pair-decline drops it; pair links a phone by code. POST
// revoke marks the phone revoked and answers the list with
// `home_revocation` and `removal_convergence`; rename answers `device` and
// `changed`; names/follow-home answers that it followed.
//
// In the control folder, shared by every stand-in: "home-holder.json"
// ({holder_orvik_id, holder_ipc_endpoint}) is the home holder that GET
// /api/v1/device-sync/project names (none when absent), and
// "owner-device-reconciliation.json" the `owner_device_reconciliation`
// block of /healthz/details (absent when the file is).

#include "common/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::standin {

bool owner_device_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik,
                        std::string_view method, std::string_view path, std::string const& body);

// The holder answer of GET /api/v1/device-sync/project.
common::Json home_holder_answer();

// The block /healthz/details carries, when one is set.
std::optional<common::Json> owner_device_reconciliation();

}
