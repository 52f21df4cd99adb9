#pragma once
// The invite view: the state file's links in one shape, merged with the
// daemon's own report on each (`pairing_check`), with the statuses the
// desktop must remember written back; the automatic variant also replaces a
// current link the daemon reports expired.

#include "common/clock.h"
#include "common/json.h"
#include "daemon_link/projection_records.h"

#include <expected>
#include <string>

namespace quillmere::features::sessions {

using common::Json;

struct ReceptionInviteView {
    Json records = Json::array();
    Json invite = Json::object();
    Json pairing_check = Json::object();
    std::string pairing_status_error;
};

// What a read may change: with `upkeep` false (a removal holds the mutation
// lease) nothing is written, renewed or withdrawn; the view is answered as read.
struct ViewUpkeep {
    bool upkeep { true };
};

Json normalize_reception_invite(Json const& value);
Json finalize_reception_invite(Json answer, common::Clock const& clock = common::system_clock());
bool invite_clock_expired(Json const& record, common::Clock const& clock = common::system_clock());
Json merge_invite_pairing_status(Json record, Json const& rows, bool check_succeeded,
                                 common::Clock const& clock = common::system_clock());
// The rows of a `pairing_check` answer: active, expired, revoked, in that order.
Json pairing_rows(Json const& pairing_check);

ReceptionInviteView read_reception_invite_view(daemon_link::ProjectionBot const& orvik,
                                               std::expected<Json, std::string>& state, ViewUpkeep upkeep = {});
ReceptionInviteView read_reception_invite_view_auto(daemon_link::ProjectionBot const& orvik, ViewUpkeep upkeep = {});
std::expected<Json, std::string> create_reception_invite_passive(daemon_link::ProjectionBot const& orvik);

// A minted answer must name its link and its address; one without either is
// a failed mint, never recorded.
bool minted_invite_is_usable(Json const& record);
inline constexpr char kMintWithoutLink[] = "The local service did not hand back a usable invite link.";

}
