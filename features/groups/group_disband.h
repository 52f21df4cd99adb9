#pragma once
// Disbanding a room in two turns with the owning orvik's daemon: the first
// opens the daemon's confirmation with its sentence and expiry; the second
// answers it with the owner's choice, disband now or cancel. Only an answer
// that proves the chosen outcome counts; anything else tells the owner to
// check the room before trying again.

#include "features/groups/group_leave.h"

#include <cstdint>

namespace quillmere::features::groups {

inline constexpr char const* kDisbandNotOpened
    = "Quillmere couldn't open that confirmation. Nothing changed — please try again.";
inline constexpr char const* kDisbandUnknown
    = "Quillmere couldn't confirm whether the group changed. Check its status before trying again.";
inline constexpr char const* kDisbandedNote = "This group was disbanded. Its history is still available.";

struct GroupDisbandPending {
    std::string pending_confirmation_id; // trimmed, never empty
    std::string consequences; // the daemon's sentence, trimmed
    std::uint64_t expires_at_unix { 0 }; // above 0
};

std::expected<GroupDisbandPending, RuntimeSurfaceError> group_disband_pending_from_first_turn(Json const& answer);
std::expected<GroupDisbandPending, RuntimeSurfaceError> group_disband_first_turn_with_ops(std::string const& group_id,
                                                                                          GroupToolOp const& call);
// `choice` as the page sent it: "once" or "cancel" after trimming.
std::expected<Json, RuntimeSurfaceError> group_disband_confirm_with_ops(std::string_view pending_id,
                                                                        std::string_view choice,
                                                                        GroupToolOp const& call);

// The blocking works of desktop_group_disband_preview and
// desktop_group_disband_confirm.
std::expected<Json, RuntimeSurfaceError> group_disband_preview(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id, std::string const& group_id);
std::expected<Json, RuntimeSurfaceError> group_disband_confirm(daemon_link::ProjectionLive& live,
                                                               std::string const& orvik_id,
                                                               std::string const& pending_confirmation_id,
                                                               std::string const& choice);

}
