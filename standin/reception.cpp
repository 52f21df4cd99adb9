/*
 * Keeps invite links in reception-links.json and answers the pairing tools from it. reception_tool
 * picks the action by tool name: mint appends a link and revoke marks one, both holding the lock
 * from read to write, while check only reads and sorts the links by state and time.
 * reception_route works apart from that store and gives a pairing code. Both entry points return
 * nullopt for a tool or route that is not theirs.
 */
#include "standin/reception.h"
#include "standin/store.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/text.h"

#include <cctype>
#include <chrono>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr char kLock[] = "reception.lock";

std::int64_t now_unix()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json read_links(fs::path const& data_dir)
{
    // A missing or unparsable file gives an empty list. Other members of the object stay in the
    // store and are written back with it, among them the revoke_answer that revoke looks at.
    Json store = Json::object();
    if (auto text = common::read_file(data_dir / "reception-links.json"))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            store = std::move(*parsed);
    if (!store["links"].is_array())
        store["links"] = Json::array();
    return store;
}

void write_links(fs::path const& data_dir, Json const& store)
{
    (void)common::write_file_atomically(data_dir / "reception-links.json", common::dump_json(store));
}

Json mint(fs::path const& data_dir, Json const& arguments)
{
    auto max_uses = common::integer_at(arguments, "max_uses").value_or(50);
    auto ttl = common::integer_at(arguments, "ttl_hours").value_or(72);
    auto token = common::random_hex(8);
    auto now = now_unix();
    Json link = Json::object();
    link["invite_url"] = "https://quillmere.app/i/" + token;
    link["qr_page_url"] = "https://quillmere.app/i/" + token + "/qr";
    // The picture is fixed and does not encode the link; without include_qr_svg the member is an
    // empty string.
    link["qr_svg"] = common::bool_at(arguments, "include_qr_svg").value_or(false)
        ? "data:image/svg+xml;base64,"
            + common::base64_encode("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\">"
                                    "<rect width=\"2\" height=\"2\"/><rect x=\"2\" y=\"2\" width=\"2\" height=\"2\"/></svg>")
        : "";
    link["link_id"] = "lk_" + common::random_hex(6);
    link["max_uses"] = max_uses;
    link["use_count"] = 0;
    link["expires_in_hours"] = ttl;
    // The default 72 hours give 259200 seconds, added to the current Unix time.
    link["expires_at"] = now + ttl * 3600;
    link["expires_in_seconds"] = ttl * 3600;
    ControlLock lock(kLock);
    auto store = read_links(data_dir);
    // Only the stored copy carries a state; the caller's answer has none.
    Json kept = link;
    kept["state"] = "active";
    store["links"].push_back(kept);
    write_links(data_dir, store);
    return link;
}

Json check(fs::path const& data_dir, Json const& incoming)
{
    auto store = read_links(data_dir);
    Json out = Json::object();
    out["active_links"] = Json::array();
    out["expired_links"] = Json::array();
    out["revoked_links"] = Json::array();
    auto now = now_unix();
    for (auto const& link : store["links"]) {
        Json row = Json::object();
        for (auto key : { "link_id", "use_count", "max_uses", "expires_in_seconds" })
            if (link.contains(key))
                row[key] = link[key];
        // With a zero or missing expiry, time alone does not expire the link. Revoked is tested
        // before time, so a revoked link stays under revoked_links after its end. A link whose end
        // equals the current second is already expired; this is worked out on each check and the
        // stored state is not changed.
        auto expires = common::integer_at(link, "expires_at").value_or(0);
        row["expires_at_unix"] = expires;
        auto state = text(link, "state");
        if (state == "revoked") {
            row["state"] = "revoked";
            out["revoked_links"].push_back(row);
        } else if (state == "expired" || (expires > 0 && expires <= now)) {
            row["state"] = "expired";
            row["expired"] = true;
            out["expired_links"].push_back(row);
        } else {
            row["state"] = "active";
            out["active_links"].push_back(row);
        }
    }
    out["incoming_requests"] = incoming.is_array() ? incoming : Json::array();
    return out;
}

Json revoke(fs::path const& data_dir, Json const& arguments)
{
    auto id = text(arguments, "link_id");
    ControlLock lock(kLock);
    auto store = read_links(data_dir);
    for (auto& link : store["links"]) {
        if (text(link, "link_id") != id)
            continue;
        // Saved before the answer is chosen, so revoked_partial also leaves the link revoked. An
        // already revoked link is found and answered the same way.
        link["state"] = "revoked";
        write_links(data_dir, store);
        if (text(store, "revoke_answer") == "revoked_partial")
            return Json { { "status", "revoked_partial" }, { "hint", "Still removing it from the relay." } };
        return Json { { "status", "revoked" } };
    }
    return Json { { "status", "not_found" } };
}

}

std::optional<Json> reception_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments,
                                   Json const& incoming)
{
    if (tool == "pairing_invite_qr")
        return mint(data_dir, arguments);
    if (tool == "pairing_check")
        return check(data_dir, incoming);
    if (tool == "pairing_revoke")
        return revoke(data_dir, arguments);
    return std::nullopt;
}

std::optional<Json> reception_route(fs::path const& data_dir, std::string_view method, std::string_view path)
{
    if (method != "POST" || path != "/api/v1/pairing/code-create")
        return std::nullopt;
    // A seeded object is answered as it stands, its expiry included; otherwise a fresh code is
    // made for each call and not stored here.
    if (auto text = common::read_file(data_dir / "pairing-code.json"))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            return *parsed;
    // Three random bytes as six hex digits: a1b2c3 becomes QM-A1B2C3, with an expiry 600 seconds
    // ahead.
    auto digits = common::random_hex(3);
    for (auto& c : digits)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Json { { "code", "QM-" + digits }, { "expires_at", now_unix() + 600 } };
}

}
