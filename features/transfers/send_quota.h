#pragma once
// The send quota view: the daemon's per-send allowance record, checked and
// reduced to one fixed form before any answer hands it to the page under
// `send_quota`.

#include "common/json.h"
#include "common/json_text.h"
#include "features/devices/operation_quota.h"
#include "features/devices/service_records.h"

#include <optional>

namespace quillmere::features::transfers {

using common::Json;

// The checked view (the record without `op_ref`, plus
// `completed_without_charge`), or nothing when the value is not one. The
// daemon's `op_ref` never decides whether a record is valid.
std::optional<Json> send_quota_view(Json const& value);

// The record checked as send_quota_view checks it, or nothing; of a record
// seen where it stands, the same.
std::optional<devices::OperationQuotaView> checked_send_quota(Json const& value);
std::optional<devices::OperationQuotaView> checked_send_quota(common::JsonValueView const& value);

// The view of `value` (a tree, or a record seen where it stands) put as the
// row's `send_quota`, member by member: the same members send_quota_view
// makes, or null when there is no value or it is no record.
template<typename Row, typename Value>
void put_send_quota(Row& row, Value const* value)
{
    auto view = value ? checked_send_quota(*value) : std::nullopt;
    if (!view) {
        row.value("send_quota", Json(nullptr));
        return;
    }
    row.row("send_quota", [&view](Row& quota) {
        view->put_without_ref(quota);
        quota.value("completed_without_charge",
                    Json(view->completed && view->path == devices::PathEvidence::Direct && view->legs_charged == 0));
    });
}

// The row with `send_quota` set from one quota read: the view for a 200
// holding a valid record, null for a 200 holding anything else or a 404
// whose `/error/code` is "not_found"; any other answer, or none, leaves
// the row as it was. Only an object row is written to.
Json with_send_quota(Json row, std::optional<devices::OperationQuotaAnswer> const& answer);

}
