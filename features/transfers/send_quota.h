#pragma once
// The send quota view: the daemon's per-send allowance record, checked and
// reduced to one fixed form before any answer hands it to the page under
// `send_quota`.

#include "common/json.h"
#include "features/devices/operation_quota.h"

#include <optional>

namespace quillmere::features::transfers {

using common::Json;

// The checked view (the record without `op_ref`, plus
// `completed_without_charge`), or nothing when the value is not one. The
// daemon's `op_ref` never decides whether a record is valid.
std::optional<Json> send_quota_view(Json const& value);

// The row with `send_quota` set from one quota read: the view for a 200
// holding a valid record, null for a 200 holding anything else or a 404
// whose `/error/code` is "not_found"; any other answer, or none, leaves
// the row as it was. Only an object row is written to.
Json with_send_quota(Json row, std::optional<devices::OperationQuotaAnswer> const& answer);

}
