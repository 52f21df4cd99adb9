#include "notify/handoff_wire.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

namespace quillmere::notify::handoff {

namespace {

using Failure = std::unexpected<std::string>;

std::string describe(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + common::dump_json(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string one_of(std::span<std::string_view const> names)
{
    std::string text;
    for (auto name : names) {
        if (!text.empty())
            text += ", ";
        text.append("`").append(name).append("`");
    }
    return text;
}

// The values of a record's fields in declaration order, from an object that
// names exactly these keys or an array of exactly that many values.
std::expected<std::vector<Json const*>, std::string> fields_of(Json const& value, std::string_view record,
                                                                std::initializer_list<std::string_view> names)
{
    std::vector<Json const*> out;
    if (value.is_array()) {
        if (value.size() != names.size())
            return Failure("invalid length " + std::to_string(value.size()) + ", expected struct "
                           + std::string(record) + " with " + std::to_string(names.size()) + " elements");
        for (auto const& item : value)
            out.push_back(&item);
        return out;
    }
    if (!value.is_object())
        return Failure("invalid type: " + describe(value) + ", expected struct " + std::string(record));
    for (auto const& [key, _] : value.items())
        if (std::ranges::find(names, std::string_view(key)) == names.end())
            return Failure("unknown field `" + key + "`, expected one of "
                           + one_of(std::span<std::string_view const>(names.begin(), names.size())));
    for (auto name : names) {
        auto found = value.find(std::string(name));
        if (found == value.end())
            return Failure("missing field `" + std::string(name) + "`");
        out.push_back(&*found);
    }
    return out;
}

std::expected<std::string, std::string> text(Json const& value)
{
    if (!value.is_string())
        return Failure("invalid type: " + describe(value) + ", expected a string");
    return value.get<std::string>();
}

// A whole number from 0 up; the reader keeps a non-negative number either
// signed or unsigned.
bool non_negative_integer(Json const& value)
{
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

std::expected<std::uint64_t, std::string> unsigned_number(Json const& value)
{
    if (non_negative_integer(value))
        return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return Failure("invalid value: " + describe(value) + ", expected u64");
    return Failure("invalid type: " + describe(value) + ", expected u64");
}

std::expected<bool, std::string> boolean(Json const& value)
{
    if (!value.is_boolean())
        return Failure("invalid type: " + describe(value) + ", expected a boolean");
    return value.get<bool>();
}

// A variant of a name table: by name, or by its position in the table.
std::expected<std::string, std::string> variant(Json const& value, std::span<std::string_view const> table)
{
    if (non_negative_integer(value)) {
        auto index = value.get<std::uint64_t>();
        if (index >= table.size())
            return Failure("invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < "
                           + std::to_string(table.size()));
        return std::string(table[index]);
    }
    if (!value.is_string())
        return Failure("invalid type: " + describe(value) + ", expected a variant name");
    auto name = value.get<std::string>();
    if (std::ranges::find(table, std::string_view(name)) == table.end())
        return Failure("unknown variant `" + name + "`, expected one of " + one_of(table));
    return name;
}

std::expected<std::vector<std::string>, std::string> classes(Json const& value)
{
    if (!value.is_array())
        return Failure("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<std::string> out;
    for (auto const& item : value) {
        auto name = variant(item, kHumanClasses);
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
        if (failure)
            return;
        auto got = read(*value);
        if (!got)
            failure = got.error();
        else
            out = std::move(*got);
    }
};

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
    return {};
}

std::expected<HumanOrigin, std::string> read_origin(Json const& value)
{
    if (!value.is_object())
        return Failure("invalid type: " + describe(value) + ", expected internally tagged enum HumanOrigin");
    auto tag = value.find("kind");
    if (tag == value.end())
        return Failure("missing field `kind`");
    auto kind = variant(*tag, kOriginKinds);
    if (!kind || !tag->is_string())
        return Failure(kind ? "invalid type: " + describe(*tag) + ", expected a variant name" : kind.error());
    auto fields = origin_fields(*kind);
    Json origin = Json::object();
    origin["kind"] = *kind;
    for (auto const& [key, item] : value.items()) {
        if (key == "kind")
            continue;
        if (std::ranges::find(fields, std::string_view(key)) == fields.end())
            return Failure("unknown field `" + key + "`");
    }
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
    auto fields = fields_of(value, "Lease", { "scope", "generation", "classes", "remaining_ms" });
    if (!fields)
        return Failure(fields.error());
    Lease out;
    Reader r;
    r.take(out.scope, read_scope, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.classes, classes, (*fields)[2]);
    r.take(out.remaining_ms, unsigned_number, (*fields)[3]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

}

std::expected<RuntimeScope, std::string> read_scope(Json const& value)
{
    auto fields = fields_of(value, "RuntimeScope", { "daemon_boot", "data_root", "orvik_id" });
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
    auto fields = fields_of(value, "Guard", { "context_revision", "delivery_id", "generation" });
    if (!fields)
        return Failure(fields.error());
    Guard out;
    Reader r;
    r.take(out.context_revision, unsigned_number, (*fields)[0]);
    r.take(out.delivery_id, text, (*fields)[1]);
    r.take(out.generation, text, (*fields)[2]);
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
    r.take(out.guard, read_guard, (*fields)[0]);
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
    r.take(out.snapshot, read_decision_context, (*fields)[5]);
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Offer, std::string> read_offer(Json const& value)
{
    auto fields
        = fields_of(value, "Offer", { "scope", "generation", "delivery_id", "remaining_ms", "origin", "push" });
    if (!fields)
        return Failure(fields.error());
    Offer out;
    Reader r;
    r.take(out.scope, read_scope, (*fields)[0]);
    r.take(out.generation, text, (*fields)[1]);
    r.take(out.delivery_id, text, (*fields)[2]);
    r.take(out.remaining_ms, unsigned_number, (*fields)[3]);
    r.take(out.origin, read_origin, (*fields)[4]);
    out.push = *(*fields)[5];
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

std::expected<Response, std::string> parse_response(std::string_view line)
{
    auto parsed = common::read_json(line, common::DuplicateKeys::Refuse);
    if (!parsed)
        return Failure(parsed.error().reason);
    auto const& value = *parsed;
    if (!value.is_object())
        return Failure("invalid type: " + describe(value) + ", expected internally tagged enum Response");
    auto tag = value.find("status");
    if (tag == value.end() || !tag->is_string())
        return Failure("missing field `status`");
    static constexpr std::array<std::string_view, 7> kStatuses
        = { "ready", "registered", "offer", "idle", "accepted", "rejected", "unavailable" };
    auto status = variant(*tag, kStatuses);
    if (!status)
        return Failure(status.error());
    Json rest = value;
    rest.erase("status");
    Response out;
    out.status = *status;
    Reader r;
    if (out.status == "ready") {
        auto fields = fields_of(rest, "Response", { "version", "scope" });
        if (!fields)
            return Failure(fields.error());
        r.take(out.version, unsigned_number, (*fields)[0]);
        r.take(out.scope, read_scope, (*fields)[1]);
    } else if (out.status == "registered" || out.status == "offer") {
        bool lease = out.status == "registered";
        auto fields = fields_of(rest, "Response", { lease ? "lease" : "offer" });
        if (!fields)
            return Failure(fields.error());
        if (lease)
            r.take(out.lease, read_lease, (*fields)[0]);
        else
            r.take(out.offer, read_offer, (*fields)[0]);
    } else if (!rest.empty()) {
        return Failure("unknown field `" + rest.items().begin().key() + "`");
    }
    if (r.failure)
        return Failure(*r.failure);
    return out;
}

Json to_json(RuntimeScope const& scope)
{
    return Json { { "daemon_boot", scope.daemon_boot }, { "data_root", scope.data_root }, { "orvik_id", scope.orvik_id } };
}

Json to_json(Offer const& offer)
{
    return Json { { "scope", to_json(offer.scope) },       { "generation", offer.generation },
                  { "delivery_id", offer.delivery_id }, { "remaining_ms", offer.remaining_ms },
                  { "origin", offer.origin },           { "push", offer.push } };
}

Json to_json(Outcome const& outcome)
{
    switch (outcome.kind) {
    case Outcome::Kind::Submitted:
        return Json { { "outcome", "submitted" } };
    case Outcome::Kind::Suppressed:
        return Json { { "outcome", "suppressed_by_policy" },
                      { "reason", outcome.reason },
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

Json hello() { return Json { { "artifact_proof", nullptr } }; }

Json register_request(RuntimeScope const& scope, std::string const& generation,
                      std::vector<std::string> const& classes)
{
    return Json { { "op", "register" }, { "scope", to_json(scope) }, { "generation", generation }, { "classes", classes } };
}

Json scoped_request(char const* op, RuntimeScope const& scope, std::string const& generation)
{
    return Json { { "op", op }, { "scope", to_json(scope) }, { "generation", generation } };
}

Json complete_request(RuntimeScope const& scope, std::string const& generation, std::string const& delivery_id,
                      Outcome const& outcome)
{
    return Json { { "op", "complete" },
                  { "scope", to_json(scope) },
                  { "generation", generation },
                  { "delivery_id", delivery_id },
                  { "outcome", to_json(outcome) } };
}

}
