/*
 * Turns the JSON records of the handoff into typed values and back. A reading function first gets
 * pointers to its fields in a fixed order, then a Reader takes them one by one, and the value is
 * handed out only if none failed; nested records use the same functions and pass their error text
 * up unchanged. parse_response looks at the status first and then reads the record that status
 * calls for. The pointers lead into the parsed JSON, so it must outlive the reading. In the other
 * direction the builders make whole records, and frame_line turns one into a line.
 */
#include "notify/wire/handoff_wire.h"

#include "notify/wire/strict_record.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

namespace quillmere::notify::handoff {

namespace {

using wire::describe;
using wire::Failure;
using wire::members_of;
using wire::text;
using wire::u64;

// The page's records: an object naming exactly these keys, or an array of
// exactly that many values.
std::expected<std::vector<Json const*>, std::string> fields_of(Json const& value, std::string_view record,
                                                                std::initializer_list<std::string_view> names)
{
    // In the array form position takes the place of the key, so the order of `names` is part of
    // the format. For Guard, ["d", "g", 3] means delivery_id d, generation g and context_revision
    // 3; moving a name would silently change what such an array means.
    if (!value.is_array())
        return members_of(value, record, names);
    // A Heartbeat array of two values fails with "invalid length 2, expected struct Heartbeat with
    // 3 elements".
    if (value.size() != names.size())
        return Failure("invalid length " + std::to_string(value.size()) + ", expected struct "
                       + std::string(record) + " with " + std::to_string(names.size()) + " elements");
    std::vector<Json const*> out;
    for (auto const& item : value)
        out.push_back(&item);
    return out;
}

std::expected<std::uint64_t, std::string> unsigned_number(Json const& value) { return u64(value); }

std::expected<bool, std::string> boolean(Json const& value)
{
    // Nothing is converted: the number 1 and the string "true" are both refused.
    if (!value.is_boolean())
        return Failure("invalid type: " + describe(value) + ", expected a boolean");
    return value.get<bool>();
}

// A class list: an array of class names (strings only), in order,
// repetitions kept; the first element that fails fails the list.
std::expected<std::vector<std::string>, std::string> classes(Json const& value)
{
    if (!value.is_array())
        return Failure("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<std::string> out;
    // An empty array is a valid, empty list.
    for (auto const& item : value) {
        auto name = wire::name_in(item, kHumanClasses);
        if (!name)
            return Failure(name.error());
        out.push_back(std::move(*name));
    }
    return out;
}

// Reads into `out` or keeps the first failure; lets a record's fields be read
// in one straight sequence.
struct Reader {
    std::optional<std::string> failure;

    template <typename T, typename F>
    void take(T& out, F&& read, Json const* value)
    {
        // Once a field has failed, later ones are not read at all, so the error reported belongs
        // to the earliest bad field in the order of the take calls, and `out` of that field and
        // the later ones keeps its old value.
        if (failure)
            return;
        auto got = read(*value);
        if (!got)
            failure = got.error();
        else
            out = std::move(*got);
    }
};

// A kind has to be listed here to be accepted. "unknown" is an ordinary entry that a sender may
// name, not a fallback for kinds outside the list.
constexpr std::array<std::string_view, 10> kOriginKinds = {
    "new_message",  "group_message", "friend_request", "pairing_decision", "security_alert",
    "owner_order", "owner_terminal", "owner_digest",   "unread_summary",   "unknown",
};

// The fields each origin kind carries besides `kind`.
std::vector<std::string_view> origin_fields(std::string_view kind)
{
    if (kind == "new_message")
        return { "contact_id" };
    if (kind == "group_message")
        return { "group_id" };
    if (kind == "pairing_decision")
        return { "contact_id", "outcome" };
    if (kind == "security_alert")
        return { "alert_type" };
    if (kind == "owner_order" || kind == "owner_terminal")
        return { "task_id" };
    // friend_request, owner_digest, unread_summary and unknown end here and carry just `kind`. A
    // kind added to the list above without its own branch does too, and then every further field
    // it brings is refused.
    return {};
}

std::expected<HumanOrigin, std::string> read_origin(Json const& value)
{
    auto kind = wire::tag_of(value, "HumanOrigin", "kind", kOriginKinds);
    if (!kind)
        return Failure(kind.error());
    auto fields = origin_fields(*kind);
    // Surplus keys are looked for before missing ones. A new_message with contact_id and group_id
    // fails with "unknown field `group_id`"; a group_message with no other key passes this loop
    // and fails below with "missing field `group_id`".
    for (auto const& [key, _] : value.items())
        if (key != "kind" && std::ranges::find(fields, std::string_view(key)) == fields.end())
            return Failure("unknown field `" + key + "`");
    // The result is built anew from the checked kind and the checked texts, so nothing unread from
    // `value` gets into it.
    Json origin = Json::object();
    origin["kind"] = *kind;
    for (auto field : fields) {
        auto found = value.find(std::string(field));
        if (found == value.end())
            return Failure("missing field `" + std::string(field) + "`");
        auto got = text(*found);
        if (!got)
            return Failure(got.error());
        origin[std::string(field)] = *got;
    }
    return origin;
}

std::expected<DecisionContext, std::string> read_decision_context(Json const& value)
{
    auto fields = fields_of(value, "DecisionContext",
                            { "id", "category", "conversation_key", "push", "reason", "permission", "focused" });
    if (!fields)
        return Failure(fields.error());
    DecisionContext out;
    // The indexes follow the name list above. Positions 3 and 6 are the two booleans, so a name
    // put in between shifts every index after it.
    Reader r;
    r.take(out.id, text, (*fields)[0]);
    r.take(out.category, text, (*fields)[1]);
    r.take(out.conversation_key, text, (*fields)[2]);
    r.take(out.push, boolean, (*fields)[3]);
    r.take(out.reason, text, (*fields)[4]);
    r.take(out.permission, text, (*fields)[5]);
    r.take(out.focused, boolean, (*fields)[6]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Lease, std::string> read_lease(Json const& value)
{
    // Calls members_of directly, so the by-position form that fields_of adds does not apply to a
    // lease.
    auto fields = members_of(value, "Lease", { "scope", "generation", "classes", "remaining_ms" });
    if (!fields)
        return Failure(fields.error());
    Lease out;
    Reader r;
    // A nested record is read like a plain field: take accepts any function that gives an expected
    // value, and the inner error text becomes this record's failure.
    r.take(out.scope, read_scope, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.classes, classes, (*fields)[2]);
    r.take(out.remaining_ms, unsigned_number, (*fields)[3]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

}

// Shared by the lease, the offer, the context update and the ready response, so a change to its
// keys changes all four.
std::expected<RuntimeScope, std::string> read_scope(Json const& value)
{
    auto fields = members_of(value, "RuntimeScope", { "daemon_boot", "data_root", "orvik_id" });
    if (!fields)
        return Failure(fields.error());
    RuntimeScope out;
    Reader r;
    r.take(out.daemon_boot, text, (*fields)[0]);
    r.take(out.data_root, text, (*fields)[1]);
    r.take(out.orvik_id, text, (*fields)[2]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Heartbeat, std::string> read_heartbeat(Json const& value)
{
    auto fields = fields_of(value, "Heartbeat", { "orvik_id", "generation", "classes" });
    if (!fields)
        return Failure(fields.error());
    Heartbeat out;
    Reader r;
    r.take(out.orvik_id, text, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.classes, classes, (*fields)[2]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<std::vector<Heartbeat>, std::string> read_heartbeats(Json const& value)
{
    if (!value.is_array())
        return Failure("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<Heartbeat> out;
    // All or nothing: one bad heartbeat fails the whole list, and the error does not say which
    // entry it was. An empty array gives an empty list.
    for (auto const& item : value) {
        auto beat = read_heartbeat(item);
        if (!beat)
            return Failure(beat.error());
        out.push_back(std::move(*beat));
    }
    return out;
}

std::expected<Guard, std::string> read_guard(Json const& value)
{
    auto fields = fields_of(value, "Guard", { "delivery_id", "generation", "context_revision" });
    if (!fields)
        return Failure(fields.error());
    Guard out;
    Reader r;
    r.take(out.delivery_id, text, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.context_revision, unsigned_number, (*fields)[2]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Decision, std::string> read_decision(Json const& value)
{
    auto fields = fields_of(value, "Decision",
                            { "guard", "reason", "detail_level", "title", "subtitle", "body", "surface",
                              "notification_id", "group_id", "replace_id" });
    if (!fields)
        return Failure(fields.error());
    Decision out;
    Reader r;
    // The guard chooses its form by itself: a decision sent as an object may hold its guard as an
    // array, and the other way round.
    r.take(out.guard, read_guard, (*fields)[0]);
    // Must stay in the order of the names above, leaving out the guard at position 0. Hence the i
    // + 1: index 0 fills reason from field 1, and index 8 fills replace_id from field 9.
    std::string* texts[] = { &out.reason,   &out.detail_level,    &out.title,    &out.subtitle,  &out.body,
                             &out.surface, &out.notification_id, &out.group_id, &out.replace_id };
    for (std::size_t i = 0; i < std::size(texts); ++i)
        r.take(*texts[i], text, (*fields)[i + 1]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<ContextUpdate, std::string> read_context_update(Json const& value)
{
    auto fields = fields_of(value, "ContextUpdate",
                            { "delivery_id", "generation", "scope", "sequence", "native_epoch", "snapshot" });
    if (!fields)
        return Failure(fields.error());
    ContextUpdate out;
    Reader r;
    r.take(out.delivery_id, text, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.scope, read_scope, (*fields)[2]);
    r.take(out.sequence, unsigned_number, (*fields)[3]);
    r.take(out.native_epoch, unsigned_number, (*fields)[4]);
    // The snapshot may come as an object or an array, while the scope two fields up goes through
    // members_of alone.
    r.take(out.snapshot, read_decision_context, (*fields)[5]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Offer, std::string> read_offer(Json const& value)
{
    auto fields
        = members_of(value, "Offer", { "scope", "generation", "delivery_id", "remaining_ms", "origin", "push" });
    if (!fields)
        return Failure(fields.error());
    Offer out;
    Reader r;
    r.take(out.scope, read_scope, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.delivery_id, text, (*fields)[2]);
    r.take(out.remaining_ms, unsigned_number, (*fields)[3]);
    r.take(out.origin, read_origin, (*fields)[4]);
    // Copied as the JSON it is, with no look at its shape, because the pointer leads into a record
    // that is gone once parse_response returns. It bypasses the Reader, but a failure of another
    // field still discards the whole offer.
    out.push = *(*fields)[5];
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Response, std::string> parse_response(std::string_view line)
{
    auto parsed = wire::parse_record_line(line);
    if (!parsed)
        return Failure(parsed.error());
    auto const& value = *parsed;
    static constexpr std::array<std::string_view, 7> kStatuses
        = { "ready", "registered", "offer", "idle", "accepted", "rejected", "unavailable" };
    // Decides the branch below before any other field is looked at, so a status outside the list
    // is refused whatever else the line holds.
    auto status = wire::tag_of(value, "Response", "status", kStatuses);
    if (!status)
        return Failure(status.error());
    // One type serves every status: the branch taken fills its own members and the rest keep their
    // defaults, so a caller has to look at `status` before using any of them.
    Response out;
    out.status = *status;
    Reader r;
    if (out.status == "ready") {
        auto fields = members_of(value, "Response::Ready", { "version", "scope" }, "status");
        if (!fields)
            return Failure(fields.error());
        std::uint64_t version = 0;
        r.take(version, [](Json const& v) { return wire::unsigned_within(v, 255, "u8"); }, (*fields)[0]);
        // The bound of 255 in the read above keeps this cast from losing bits: 255 passes and 256
        // is a failure. After a failure the 0 stored here is never handed out, because the check
        // at the end returns first.
        out.version = static_cast<std::uint8_t>(version);
        r.take(out.scope, read_scope, (*fields)[1]);
    } else if (out.status == "registered") {
        auto fields = members_of(value, "Response::Registered", { "lease" }, "status");
        if (!fields)
            return Failure(fields.error());
        r.take(out.lease, read_lease, (*fields)[0]);
    } else if (out.status == "offer") {
        auto fields = members_of(value, "Response::Offer", { "offer" }, "status");
        if (!fields)
            return Failure(fields.error());
        r.take(out.offer, read_offer, (*fields)[0]);
    } else if (auto bare = members_of(value, "Response", {}, "status"); !bare) {
        return Failure(bare.error());
    }
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::optional<std::string> frame_line(Json const& record)
{
    auto line = common::dump_json(record);
    // Equality is refused too, because the line feed still has to fit: kMaxLine - 1 bytes of JSON
    // become a line of exactly kMaxLine, the longest that line_in_bounds lets through. The reader
    // splits at the first line feed, so the JSON text must not hold one itself.
    if (line.size() >= kMaxLine)
        return std::nullopt;
    line.push_back('\n');
    return line;
}

// The empty check has to come first, since back() on an empty view is undefined.
bool line_in_bounds(std::string_view line) { return !line.empty() && line.size() <= kMaxLine && line.back() == '\n'; }

Json to_json(RuntimeScope const& scope)
{
    return Json { { "daemon_boot", scope.daemon_boot }, { "data_root", scope.data_root }, { "orvik_id", scope.orvik_id } };
}

Json to_json(Offer const& offer)
{
    // These keys have to match the list in read_offer, which parse_response uses on the same
    // record.
    return Json { { "scope", to_json(offer.scope) },       { "generation", offer.generation },
                  { "delivery_id", offer.delivery_id }, { "remaining_ms", offer.remaining_ms },
                  { "origin", offer.origin },           { "push", offer.push } };
}

std::string_view wire_name(SuppressionReason reason)
{
    // The last reason breaks to the return below so that every path gives a name. A reason added
    // without a case would also go out as "grouped_into_submitted".
    switch (reason) {
    case SuppressionReason::Muted:
        return "muted";
    case SuppressionReason::OnScreen:
        return "on_screen";
    case SuppressionReason::Intensity:
        return "intensity";
    case SuppressionReason::GroupedIntoSubmitted:
        break;
    }
    return "grouped_into_submitted";
}

Json to_json(Outcome const& outcome)
{
    // Just a suppressed outcome carries a reason and a policy revision. An outcome kind without a
    // case of its own would be written as unavailable.
    switch (outcome.kind) {
    case Outcome::Kind::Submitted:
        return Json { { "outcome", "submitted" } };
    case Outcome::Kind::Suppressed:
        return Json { { "outcome", "suppressed_by_policy" },
                      { "reason", wire_name(outcome.reason) },
                      { "policy_revision", outcome.policy_revision } };
    case Outcome::Kind::Unavailable:
        break;
    }
    return Json { { "outcome", "unavailable" } };
}

Json to_json(Lease const& lease)
{
    return Json { { "scope", to_json(lease.scope) },
                  { "generation", lease.generation },
                  { "classes", lease.classes },
                  { "remaining_ms", lease.remaining_ms } };
}

Json to_json(NativeHello const& hello) { return Json { { "artifact_proof", hello.artifact_proof } }; }

Json register_request(RuntimeScope const& scope, std::string const& generation,
                      std::vector<std::string> const& classes)
{
    // The class names are written as given, while the list reader above checks each one against
    // kHumanClasses.
    return Json { { "op", "register" }, { "scope", to_json(scope) }, { "generation", generation }, { "classes", classes } };
}

// Fits any operation that needs no more than a scope and a generation; `op` is written unchecked.
Json scoped_request(char const* op, RuntimeScope const& scope, std::string const& generation)
{
    return Json { { "op", op }, { "scope", to_json(scope) }, { "generation", generation } };
}

Json complete_request(RuntimeScope const& scope, std::string const& generation, std::string const& delivery_id,
                      Outcome const& outcome)
{
    // The outcome is nested and not merged in, so a submitted delivery ends in "result":
    // {"outcome": "submitted"}.
    return Json { { "op", "complete" },
                  { "scope", to_json(scope) },
                  { "generation", generation },
                  { "delivery_id", delivery_id },
                  { "result", to_json(outcome) } };
}

Json ready_response(RuntimeScope const& scope, std::uint8_t version)
{
    return Json { { "status", "ready" }, { "version", version }, { "scope", to_json(scope) } };
}

Json lease_response(Lease const& lease) { return Json { { "status", "registered" }, { "lease", to_json(lease) } }; }

Json offer_response(Offer const& offer) { return Json { { "status", "offer" }, { "offer", to_json(offer) } }; }

// Meant for a status without further fields: parse_response takes idle, accepted, rejected and
// unavailable in this form, while a bare "ready" lacks its version and scope.
Json bare_response(char const* status) { return Json { { "status", status } }; }

}
