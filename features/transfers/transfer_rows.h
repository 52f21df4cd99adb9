#pragma once
// The daemon's transfer records and pending file offers as the page reads
// them: each record becomes one row with a fixed set of snake_case keys, and
// nothing else of the daemon's record is passed on. Records without a usable
// id are dropped; the others keep the daemon's order.

#include "common/json_text.h"
#include "common/json.h"

#include <optional>

namespace quillmere::features::transfers {

using common::Json;

// A daemon sentence fit to show: a text whose trimmed form is 1 to 600
// bytes long and holds no control character (U+0000-U+001F, U+007F-U+009F);
// the trimmed text, else null.
Json daemon_plain_sentence(Json const* value);

// One `TransferRow` per record of a `transfer_list` answer whose
// `transfer_id` is a non-empty text; an outgoing row also carries its
// checked send quota view and next step.
Json normalize_transfer_rows(Json list);
// The same rows written as a JSON array, each record freed once read.
void write_transfer_rows(common::JsonTextWriter& out, common::JsonRows& list);

// One `TransferOfferRow` per offer of a `transfer_offers` answer whose
// `offer_id` is a non-empty text.
Json normalize_transfer_offer_rows(Json list);

}
