#pragma once
// Rotate and Revoke of an orvik's public invite link, and the safety net
// behind them: a link the daemon minted whose record could not be saved is
// turned off at once or kept in an in-memory queue and retried at every
// later rotation and reception read.

#include "common/json.h"
#include "daemon_link/projection_records.h"
#include "gateway/surface_errors.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::features::sessions {

using common::Json;

inline constexpr char kUnconfirmedSave[] = "Quillmere couldn't confirm the new invite was saved. Check your invite history. "
                                           "The previous link may still be open and can be revoked there.";
inline constexpr char kWithdrawn[]
    = "Quillmere couldn't save the new invite, so it was turned off again. Your existing invite is unchanged.";
inline constexpr char kWithdrawnHere[]
    = "Quillmere couldn't save the new invite, so it was turned off on this computer. Quillmere is still removing it "
      "from the network. Your existing invite is unchanged.";
inline constexpr char kNotWithdrawn[]
    = "Quillmere couldn't save the new invite or turn it off again, so it may take requests until it expires in 3 "
      "days. Each request still needs your approval.";
inline constexpr char kChooseActiveInvite[] = "Choose an active invite first.";

std::expected<Json, gateway::RuntimeSurfaceError> rotate_reception_invite(daemon_link::ProjectionBot const& orvik);
std::expected<Json, std::string> revoke_reception_invite(daemon_link::ProjectionBot const& orvik,
                                                         std::string_view link_id);
std::expected<Json, std::string> reception_snapshot_after_revoke(daemon_link::ProjectionBot const& orvik,
                                                                 std::optional<std::string> const& link_id, bool previous);
std::expected<Json, std::string> reception_revoke_args(std::string_view link_id);
bool reception_ledger_lists(Json const& value, std::string_view link_id);
std::expected<Json, std::string> revoke_unsaved_invite(daemon_link::ProjectionBot const& orvik, std::string_view link_id);
std::string withdraw_unrecorded_invite(daemon_link::ProjectionBot const& orvik, Json const& record,
                                       bool save_may_have_landed);
void retry_unsaved_invite_cleanup(daemon_link::ProjectionBot const& orvik);

// Whether the orvik has links queued for turning off (the page's notice).
bool unsaved_invites_queued(std::string_view orvik_id);
// Tests only: forget every queued link.
void clear_unsaved_invites_for_tests();

}
