#pragma once
// One orvik's first-use record of one phone, as that orvik's daemon
// publishes it on a phone row (`home_first_use`), and the per-row map of
// every read orvik's record (`home_first_use_by_orvik`). The desktop never
// judges a record; it only checks its shape and collects it under the orvik
// that said it.

#include "common/json.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::features::devices {

using common::Json;

inline constexpr std::string_view kHomeFirstUseSchema = "quillmere.home_first_use.v1";

struct HomeFirstUseWire {
    std::string schema;
    std::string transport_mode;
    std::string same_home;
    std::string target_authorization;
    std::optional<std::string> reason;
    std::string history_address;
    std::optional<std::string> history_contact_id;
    std::string next_action;

    // All eight fields in declared order, absent ones as null.
    Json to_json() const;
    // From an object (unknown names ignored, none twice, required present,
    // types exact) or from an array of the eight values in order.
    static std::expected<HomeFirstUseWire, std::string> from_json(Json const& value);
};

// The row array of a list answer (`data.devices`, else `devices`), or null.
Json* owner_device_rows_mut(Json& answer);
Json const* owner_device_rows(Json const& answer);

void annotate_home_first_use_by_orvik(Json& answer, std::optional<std::string_view> orvik_id);
std::optional<Json> home_first_use_by_orvik_union(Json const& existing, Json const& incoming);
void fold_home_first_use_by_orvik(Json& merged, std::vector<Json> const& extra);

}
