/*
 * Turns a daemon's offer into an entry of one process-wide table under a random reference, and
 * later serves the image or hands out the text by that reference. Retaining checks kind, expiry
 * and image before it takes the lock, so a refused offer leaves no entry. The table is touched
 * only with its mutex held, and retaining, image lookup and copying all refuse once `unusable` is
 * set. Lookups compare the expiry with the clock themselves, because expired entries are erased
 * only when a further offer is retained.
 */
#include "features/devices/private_pairing_code.h"
#include "common/secret.h"
#include "common/text.h"

#include <limits>
#include <map>
#include <mutex>

namespace quillmere::features::devices {

namespace {

using gateway::RuntimeFailureCategory;
using gateway::RuntimeSurfaceError;

constexpr std::string_view kSetupPrefix = "quillmere-setup:v1:";
constexpr std::string_view kConnectPrefix = "quillmere-connect:v1:";
constexpr std::string_view kImagePrefix = "data:image/svg+xml;base64,";

// One kept offer. `image` holds the decoded bytes, ready to serve, not the Base64 text of the
// answer.
struct Code {
    common::Secret offer;
    std::string image;
    std::int64_t expires_at_ms { 0 };
};

struct Codes {
    std::mutex lock;
    std::map<std::string, Code, std::less<>> table;
    // Set when a holder of the lock failed part-way (the clipboard threw):
    // what it left behind is not trusted again in this run.
    bool unusable { false };
};

Codes& codes()
{
    // A function-local static is built once, on the first call, even when several threads make
    // that call together.
    static Codes kept;
    return kept;
}

// The same error for each refusal in `retain_pairing_code`, so the caller learns that the offer
// was not kept but not which check failed.
RuntimeSurfaceError unavailable(common::Clock const& clock)
{
    auto error = RuntimeSurfaceError::make(RuntimeFailureCategory::InvalidInput, kCodeNoLongerAvailable, clock);
    error.state = "failed";
    error.next_action = "Review the details you entered, then try again.";
    return error;
}

std::optional<std::int64_t> signed_integer(Json const& holder, char const* key)
{
    auto found = holder.find(key);
    if (found == holder.end() || !found->is_number_integer())
        return std::nullopt;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        // A value above the signed range reads as missing; the cast would otherwise turn it into a
        // negative time. The caller can then fall back to another key.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

std::int64_t now_ms(common::Clock const& clock) { return static_cast<std::int64_t>(clock.unix_ms()); }

}

std::expected<Json, RuntimeSurfaceError> retain_pairing_code(Json answer, common::Clock const& clock)
{
    // Both arms are lvalues, so `data` refers into `answer` and nothing is copied. `uri`, `text`
    // and `svg` below point into it as well, so `answer` must stay unchanged while they are in
    // use.
    Json const& data = answer.is_object() && answer.contains("data") ? answer["data"] : answer;
    if (!data.is_object())
        return std::unexpected(unavailable(clock));
    auto uri = data.find("offer_uri");
    if (uri == data.end() || !uri->is_string())
        return std::unexpected(unavailable(clock));
    auto const& text = uri->get_ref<std::string const&>();
    std::string kind;
    if (text.starts_with(kSetupPrefix))
        kind = "setup";
    else if (text.starts_with(kConnectPrefix))
        kind = "connect";
    else
        return std::unexpected(unavailable(clock));

    auto expiry = signed_integer(data, "expires_at_ms");
    if (!expiry) {
        auto seconds = signed_integer(data, "expires_at");
        // The range is checked before the multiplication, since signed overflow is undefined. The
        // largest value that passes is 9223372036854775 seconds; one more is refused.
        if (!seconds || *seconds > std::numeric_limits<std::int64_t>::max() / 1000
            || *seconds < std::numeric_limits<std::int64_t>::min() / 1000)
            return std::unexpected(unavailable(clock));
        expiry = *seconds * 1000;
    }
    // An expiry equal to now already counts as past, the same rule the lookups use.
    if (*expiry <= now_ms(clock))
        return std::unexpected(unavailable(clock));

    auto svg = data.find("qr_svg");
    if (svg == data.end() || !svg->is_string() || !svg->get_ref<std::string const&>().starts_with(kImagePrefix))
        return std::unexpected(unavailable(clock));
    auto image = common::base64_decode(std::string_view(svg->get_ref<std::string const&>()).substr(kImagePrefix.size()));
    if (!image)
        return std::unexpected(unavailable(clock));

    auto reference = common::random_hex(32);
    // 32 random bytes make 64 hex digits. Another length means no full reference was drawn, and
    // the offer is not kept under a shorter one.
    if (reference.size() != 64)
        return std::unexpected(unavailable(clock));
    auto offer_reference = data.find("offer_reference");
    Json out = Json::object();
    out["native_reference"] = reference;
    out["offer_kind"] = kind;
    out["offer_reference"] = offer_reference != data.end() && offer_reference->is_string() ? *offer_reference : Json(nullptr);
    out["expires_at_ms"] = *expiry;
    out["qr_svg"] = std::string(kPairingCodeAddress) + reference;
    {
        auto& kept = codes();
        std::lock_guard held(kept.lock);
        if (kept.unusable)
            return std::unexpected(unavailable(clock));
        // Expired offers leave the table here, together with their texts, before the new one goes
        // in.
        std::erase_if(kept.table, [&](auto const& entry) { return entry.second.expires_at_ms <= now_ms(clock); });
        kept.table.insert_or_assign(reference, Code { common::Secret(text), std::move(*image), *expiry });
    }
    // The answer held the offer text too: wipe it before its memory is freed.
    Json& held_data = answer.is_object() && answer.contains("data") ? answer["data"] : answer;
    auto& held_text = held_data["offer_uri"].get_ref<std::string&>();
    common::wipe_memory(held_text.data(), held_text.size());
    return Json { { "data", std::move(out) } };
}

std::optional<std::string> pairing_code_image_bytes(std::string_view reference, common::Clock const& clock)
{
    auto& kept = codes();
    std::lock_guard held(kept.lock);
    if (kept.unusable)
        return std::nullopt;
    auto found = kept.table.find(reference);
    if (found == kept.table.end() || found->second.expires_at_ms <= now_ms(clock))
        return std::nullopt;
    // The bytes are copied out while the guard still holds the lock, so a later purge cannot take
    // them from under the caller.
    return found->second.image;
}

PairingCodeImage pairing_code_image(std::string const& request_path, common::Clock const& clock)
{
    std::string_view path = request_path;
    // Without a query `find` gives npos and the whole path stays. "//ab?x=1" is cut to "//ab" here
    // and to "ab" by the loop.
    path = path.substr(0, path.find('?'));
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    auto image = pairing_code_image_bytes(path, clock);
    if (!image)
        return PairingCodeImage {};
    // The image is an SVG the daemon drew: nothing in it may run or load.
    return PairingCodeImage { 200, "image/svg+xml", std::move(*image),
                              { { "Cache-Control", "no-store" },
                                { "Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'" },
                                { "X-Content-Type-Options", "nosniff" } } };
}

std::expected<void, std::string> copy_pairing_code(std::string_view reference,
                                                   std::function<bool(std::string_view text)> const& write,
                                                   common::Clock const& clock)
{
    auto& kept = codes();
    std::lock_guard held(kept.lock);
    if (kept.unusable)
        return std::unexpected(std::string(kNoLinkCopied));
    auto found = kept.table.find(reference);
    if (found == kept.table.end() || found->second.expires_at_ms <= now_ms(clock))
        return std::unexpected(std::string(kNoLinkCopied));
    bool written = false;
    // `write` runs with the mutex held, so it must not call back into these functions: the mutex
    // is not recursive. An empty `write` counts as not written. A throw ends here as an ordinary
    // refusal, but it also closes the table to later calls.
    try {
        written = write && write(found->second.offer.expose());
    } catch (...) {
        kept.unusable = true;
    }
    if (!written)
        return std::unexpected(std::string(kNoLinkCopied));
    return {};
}

// The only place that clears `unusable`; emptying the table alone would leave retaining and
// lookups refused.
void forget_pairing_codes()
{
    auto& kept = codes();
    std::lock_guard held(kept.lock);
    kept.table.clear();
    kept.unusable = false;
}

}
