/*
 * Decides whether a daemon quota record is consistent and puts the result on a row as
 * `send_quota`. Both checked_send_quota overloads share one template, so a tree and a record seen
 * in place meet the same rules. send_quota_view builds its tree through put_send_quota, which
 * calls back into that check, and with_send_quota applies it to one HTTP answer.
 */
#include "features/transfers/send_quota.h"
#include "common/text.h"
#include "features/devices/service_records.h"

namespace quillmere::features::transfers {

namespace {

template<typename Source>
std::optional<devices::OperationQuotaView> checked(Source const& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto view = devices::read_operation_quota_view(value, devices::OpRefRule::Ignored);
    if (!view || view->legs_charged > view->legs_total)
        return std::nullopt;
    // The total must equal bytes per copy times charged legs: 10 and 3 demand 30, and 31 is
    // refused. The overflow check keeps a wrapped product from matching by chance.
    std::uint64_t charged = 0;
    if (__builtin_mul_overflow(view->net_bytes_per_copy, static_cast<std::uint64_t>(view->legs_charged), &charged)
        || charged != view->charged_bytes)
        return std::nullopt;
    return std::move(*view);
}

}

std::optional<devices::OperationQuotaView> checked_send_quota(Json const& value) { return checked(value); }

std::optional<devices::OperationQuotaView> checked_send_quota(common::JsonValueView const& value)
{
    return checked(value);
}

std::optional<Json> send_quota_view(Json const& value)
{
    // Using the writer that also makes the page's text keeps both forms alike.
    common::RowTree row;
    put_send_quota(row, &value);
    auto put = std::move(row).take();
    auto& view = put["send_quota"];
    if (view.is_null())
        return std::nullopt;
    return std::move(view);
}

Json with_send_quota(Json row, std::optional<devices::OperationQuotaAnswer> const& answer)
{
    if (!answer || !row.is_object())
        return row;
    auto text = common::trim(answer->body);
    if (answer->status == 200) {
        // The record may not repeat a key, so its text is read with repeats refused.
        auto body = common::read_json(text, common::DuplicateKeys::Refuse);
        auto view = body ? send_quota_view(*body) : std::nullopt;
        row["send_quota"] = view ? std::move(*view) : Json(nullptr);
        return row;
    }
    if (answer->status != 404)
        return row;
    // A 404 with an unreadable body or another code says nothing about the quota, so the row keeps
    // its value.
    if (auto body = common::parse_json(text); body && body->is_object()) {
        auto error = body->find("error");
        if (error != body->end() && error->is_object()) {
            auto code = error->find("code");
            if (code != error->end() && *code == "not_found")
                row["send_quota"] = nullptr;
        }
    }
    return row;
}

}
