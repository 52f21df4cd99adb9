/*
 * Calls a daemon's tools over JSON-RPC and turns each answer into a payload or a classified
 * failure. The payload is JSON text inside a JSON envelope, so it is read in two steps:
 * lean_answer lifts the text out of the envelope, text_member judges the envelope, and
 * payload_of_text parses and judges the payload. When the lean reading declines a body, the body
 * is parsed whole instead. List tools go further and hand rows to a writer as they are read. The
 * last functions word failures for callers and carry tools that need a second, confirming call.
 */
#include "daemon_link/tool_call.h"
#include "common/json_text.h"
#include "common/text.h"
#include "gateway/diagnostics.h"

namespace quillmere::daemon_link {

namespace {

using common::JsonPart;
using PartKind = common::JsonPart::Kind;

constexpr char const* kCouldNotComplete = "This request could not be completed.";
constexpr char const* kUnreadable = "This request returned an unreadable response.";

// Each failure has two wordings. The legacy one is what daemon_tool_call returns and may quote the
// tool's raw text or a parser's reason; the typed one is what typed_daemon_tool_payload shows for
// a rejection. Code, data and wait_seconds keep their defaults until the caller fills them in.
DaemonToolPayloadFailure failure(DaemonToolPayloadFailureKind kind, DaemonToolPayloadProvenance provenance,
                                 std::string legacy, std::string typed)
{
    DaemonToolPayloadFailure out;
    out.kind = kind;
    out.provenance = provenance;
    out.legacy_message = std::move(legacy);
    out.typed_message = std::move(typed);
    return out;
}

std::optional<std::uint64_t> non_negative(Json const& value)
{
    // The unsigned test comes first because a value above INT64_MAX read as int64_t could turn
    // negative and be dropped. So 5 gives 5, while -1, 1.5 and "5" give nothing.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// The pointer leads into the object and is good only while that object lives unchanged. A member
// whose value is null still gives a pointer, so a caller to whom null means absent has to test for
// it.
Json const* member(Json const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool result_is_error(Json const& answer)
{
    auto const* result = member(answer, "result");
    auto const* flag = result ? member(*result, "isError") : nullptr;
    // Only the boolean true counts; 1 or "true" doesn't mark an error.
    return flag && *flag == Json(true);
}

}

std::string daemon_tool_call_body(std::string_view tool, Json const& arguments)
{
    Json body = Json::object();
    body["jsonrpc"] = "2.0";
    // The id is the same for every call; nothing here matches an answer to its call by it, as each
    // call is its own POST.
    body["id"] = "quillmere-desktop";
    body["method"] = "tools/call";
    body["params"] = Json::object();
    body["params"]["name"] = std::string(tool);
    body["params"]["arguments"] = arguments;
    return common::dump_json(body);
}

namespace {

using Kind = DaemonToolPayloadFailureKind;
using From = DaemonToolPayloadProvenance;

// The text member of the answer's first text item, or the failure an
// answer without one is.
std::expected<Json const*, DaemonToolPayloadFailure> text_member(Json const& answer, std::string const& name)
{
    // An envelope error is judged before any result. The message, when there is one, serves as
    // both wordings; without it each wording has its own default.
    if (auto const* error = member(answer, "error")) {
        auto message = common::string_at(*error, "message");
        auto out = failure(Kind::Rejected, From::Bridge, message.value_or("tool call failed"), message.value_or(kCouldNotComplete));
        if (auto const* data = member(*error, "data")) {
            out.data = *data;
            auto const* code = member(*data, "error");
            // data.code is looked at only when data.error is absent. With
            // {"error":{},"code":"busy"} the code stays unset, because the error member is found
            // but isn't a string.
            if (!code)
                code = member(*data, "code");
            if (code && code->is_string())
                out.code = code->get<std::string>();
            if (auto const* wait = member(*data, "wait_seconds"))
                out.wait_seconds = non_negative(*wait);
        }
        return std::unexpected(out);
    }
    auto const* result = member(answer, "result");
    auto const* content = result ? member(*result, "content") : nullptr;
    if (!content || !content->is_array())
        return std::unexpected(failure(Kind::Malformed, From::Bridge, name + " returned no content", kUnreadable));
    // Only the first item of type text is considered. If it has no string text the answer is
    // malformed, even when a later text item has one.
    Json const* text_item = nullptr;
    for (auto const& item : *content) {
        if (common::string_at(item, "type") == "text") {
            text_item = &item;
            break;
        }
    }
    auto const* text = text_item ? member(*text_item, "text") : nullptr;
    if (!text || !text->is_string())
        return std::unexpected(failure(Kind::Malformed, From::Bridge, name + " returned no text content", kUnreadable));
    // The pointer leads into the answer, so the answer must outlive it. For a lean envelope it may
    // point at the "" left in the text's place.
    return text;
}

// daemon_tool_payload_not_object recognises this failure by its exact text, so both take the
// wording from here; a change in only one of them would break the match.
std::string non_object_text(std::string_view tool)
{
    return std::string(tool) + " returned a non-object response";
}

// The payload the text carries, read once, or the failure it tells.
std::expected<Json, DaemonToolPayloadFailure> payload_of_text(Json const& answer, std::string_view text_value,
                                                              std::string const& name)
{
    auto payload = parse_json_with_reason(text_value);
    if (!payload) {
        // A tool may report an error in plain prose. With isError set, the text "disk full"
        // becomes a rejection whose legacy message is "disk full"; without the flag the same text
        // is a malformed answer.
        if (result_is_error(answer))
            return std::unexpected(failure(Kind::Rejected, From::Handler, std::string(text_value), kCouldNotComplete));
        return std::unexpected(failure(Kind::Malformed, From::Bridge, "parse " + name + " result: " + payload.error(), kUnreadable));
    }
    auto const& p = *payload;
    // An error member that is null means no error, and the payload goes on to the checks below.
    if (auto const* e = member(p, "error"); e && !e->is_null()) {
        auto hint = common::string_at(p, "hint");
        auto e_text = e->is_string() ? std::optional<std::string>(e->get<std::string>()) : std::nullopt;
        // The hint wins in both wordings. After it the legacy one takes the error text, while the
        // typed one prefers user_message: {"error":"busy","user_message":"Try later"} gives legacy
        // "busy" and typed "Try later".
        auto legacy = hint ? *hint : e_text.value_or("tool call failed");
        auto typed = hint ? *hint : common::string_at(p, "user_message") ? *common::string_at(p, "user_message") : e_text.value_or(kCouldNotComplete);
        auto out = failure(Kind::Rejected, From::Handler, legacy, typed);
        // An error object is kept by itself; for an error of another type the whole payload is
        // kept, since its details stand beside the error.
        out.data = e->is_object() ? *e : p;
        // A string error is itself the code; otherwise the code is looked for inside the error.
        if (e_text)
            out.code = e_text;
        else if (auto code = common::string_at(*e, "code"))
            out.code = code;
        // The payload's own wait_seconds hides the one inside the error, even when its value is
        // unusable, such as -1, and then no wait is set.
        auto const* own_wait = member(p, "wait_seconds");
        auto const* wait = own_wait ? own_wait : member(*e, "wait_seconds");
        if (wait)
            out.wait_seconds = non_negative(*wait);
        // All of these must hold for the failure to count as PreGate.
        // {"status":"rate_limited","error":"rate_limited","wait_seconds":30} qualifies, with a
        // wait of 30; without the wait, or with a negative one, the provenance stays Handler.
        if (common::string_at(p, "status") == "rate_limited" && e_text == "rate_limited" && own_wait && non_negative(*own_wait))
            out.provenance = From::PreGate;
        return std::unexpected(out);
    }
    // The flag is tested before the payload's type, so a flagged array or number is a rejection
    // and not a non-object response. The payload's message goes to the legacy wording only.
    if (result_is_error(answer)) {
        auto out = failure(Kind::Rejected, From::Handler, common::string_at(p, "message").value_or("tool call failed"), kCouldNotComplete);
        out.data = p;
        return std::unexpected(out);
    }
    if (!p.is_object())
        return std::unexpected(DaemonToolPayloadFailure::from(non_object_text(name)));
    return std::move(*payload);
}

// An answer whose envelope is read into a tree but for its first text
// item's text, which is taken out as the reader decoded it: the payload
// travels in it as one long escaped text, and a tree would hold it once
// more only to be read again.
struct LeanAnswer {
    Json envelope = Json::object(); // the taken text's place holds ""
    std::optional<std::string_view> text; // in `body`'s room
    common::JsonOnDemand body;
};

// The members of one object of the envelope, each read by `read(key,
// value, into)`; false when one is refused or a key is given twice (such
// an answer is read whole, as rare as it is).
template<typename Read>
bool read_members(JsonPart& object, Json& into, Read read)
{
    common::JsonMemberList members;
    bool read_all = object.members([&](std::string_view key, JsonPart& value) {
        // The slot is handed to read() and not kept longer, since adding the next member could
        // move the list's elements.
        members.emplace_back(std::string(key), Json());
        return read(key, value, members.back().second);
    });
    into = Json::object();
    // put_json_members yields something only when it refuses a key, hence the negation. After a
    // failed read nothing is put, and into stays an empty object.
    return read_all && !common::put_json_members(into, members, common::DuplicateKeys::Refuse);
}

// A content item: the first one whose type is "text" gives up its text;
// every other member, and every other item, is read as it stands.
bool read_item(JsonPart& item, LeanAnswer& out, Json& into)
{
    // Once a text has been taken, later items are read as plain trees, which is what makes the
    // first text item win.
    if (item.kind() != PartKind::Object || out.text)
        return item.tree(into);
    std::optional<std::string_view> taken;
    bool read = read_members(item, into, [&](std::string_view key, JsonPart& value, Json& member) {
        // The type may come after the text, as in {"text":"x","type":"text"}, so any string text
        // is taken here and the type is judged only when the whole item has been read.
        if (key == "text" && value.kind() == PartKind::Text) {
            taken = value.text_read_next();
            return taken.has_value();
        }
        return value.tree(member);
    });
    if (!read)
        return false;
    if (taken) {
        if (common::string_at(into, "type") == "text") {
            out.text = taken;
            // An empty string and not a missing member, so that text_member still finds a string
            // and accepts the item.
            into["text"] = "";
        } else {
            // The item is of another type, so its text goes back into the tree and a later item
            // can still be the first text item.
            into["text"] = std::string(*taken);
        }
    }
    return true;
}

// Nothing when any part would be refused, or the envelope's result or
// error, a key of its result or of its text item is given twice: such an
// answer is read whole. The envelope's other members are read, for the
// answer to be the whole reader's, but not kept: nothing looks at them.
// `padded`: kJsonTextPadding readable bytes follow the body, which is then
// read where it stands.
std::optional<LeanAnswer> lean_answer(std::string_view body, bool padded = false)
{
    auto trimmed = common::trim(body);
    // When padded, no copy is asked for, so the caller's buffer has to stay in place and unchanged
    // for as long as the answer or its text is used.
    LeanAnswer out { Json::object(), std::nullopt,
                     padded ? common::JsonOnDemand(trimmed, common::JsonOnDemand::WhereItStands {})
                            : common::JsonOnDemand(trimmed) };
    bool read = out.body.read([&](JsonPart& root) {
        if (root.kind() != PartKind::Object)
            return false;
        common::JsonMemberList members;
        bool read_all = root.members([&](std::string_view key, JsonPart& value) {
            // These members only have to be well formed; check() reads them without building
            // anything.
            if (key != "result" && key != "error")
                return value.check();
            members.emplace_back(std::string(key), Json());
            auto& member = members.back().second;
            // An error, or a result that isn't an object, can't hold content items, so it is read
            // as an ordinary tree.
            if (key != "result" || value.kind() != PartKind::Object)
                return value.tree(member);
            return read_members(value, member, [&](std::string_view inner_key, JsonPart& inner, Json& slot) {
                if (inner_key != "content" || inner.kind() != PartKind::Array)
                    return inner.tree(slot);
                slot = Json::array();
                return inner.elements([&](JsonPart& item) {
                    slot.push_back(Json());
                    return read_item(item, out, slot.back());
                });
            });
        });
        // Here the list holds only result and error members, so a repeat of either one is what
        // refuses the answer at this point.
        return read_all && !common::put_json_members(out.envelope, members, common::DuplicateKeys::Refuse);
    });
    if (!read)
        return std::nullopt;
    return out;
}

}

std::expected<Json, DaemonToolPayloadFailure> daemon_tool_payload(Json const& answer, std::string_view tool)
{
    std::string name(tool);
    auto text = text_member(answer, name);
    if (!text)
        return std::unexpected(text.error());
    return payload_of_text(answer, (*text)->get_ref<std::string const&>(), name);
}

std::expected<Json, DaemonToolPayloadFailure> daemon_tool_payload_of_body(std::string_view body, std::string_view tool)
{
    std::string name(tool);
    // Only a body that the lean reading declines goes to the whole reader. A failure found in a
    // lean envelope is final and isn't tried again.
    if (auto lean = lean_answer(body)) {
        auto text = text_member(lean->envelope, name);
        if (!text)
            return std::unexpected(text.error());
        // The taken text comes first because the envelope then holds only "" in its place, which
        // would not parse as a payload.
        return payload_of_text(lean->envelope,
                               lean->text ? *lean->text : std::string_view((*text)->get_ref<std::string const&>()), name);
    }
    auto answer = read_daemon_answer(body);
    if (!answer) {
        // Told as the exchange's own failure, as an answer that is no JSON
        // at all always was.
        auto out = DaemonToolPayloadFailure::from(answer.error());
        // from() sets a provenance of its own, so it is overwritten afterwards.
        out.provenance = From::Transport;
        return std::unexpected(out);
    }
    return daemon_tool_payload(*answer, tool);
}

bool daemon_tool_payload_not_object(DaemonToolPayloadFailure const& failure, std::string_view tool)
{
    return failure.kind == DaemonToolPayloadFailureKind::Malformed
        && failure.provenance == DaemonToolPayloadProvenance::Bridge && failure.legacy_message == non_object_text(tool);
}

std::expected<Json, std::string> daemon_tool_call(RegistryRecord const& record, std::string_view tool, Json const& arguments,
                                                  Duration limit)
{
    auto body = daemon_tool_call_body(tool, arguments);
    auto answer = request_json_text(record, "POST", "/api/v1/mcp/rpc", body, limit);
    if (!answer)
        return std::unexpected(answer.error());
    auto payload = daemon_tool_payload_of_body(*answer, tool);
    // Callers of this form get a single string; the kind, code, data and wait of the failure are
    // dropped.
    if (!payload)
        return std::unexpected(payload.error().legacy_message);
    return std::move(*payload);
}

std::expected<std::string, DaemonToolPayloadFailure> daemon_tool_answer_body(RegistryRecord const& record,
                                                                             std::string_view tool,
                                                                             Json const& arguments, Duration limit)
{
    // Returns the answer's body unread, so that the caller can choose between reading one payload
    // and reading a list row by row. A failure from here means that no answer came, which the
    // Transport provenance records.
    auto body = daemon_tool_call_body(tool, arguments);
    auto answer = request_json_text(record, "POST", "/api/v1/mcp/rpc", body, limit);
    if (!answer) {
        auto out = DaemonToolPayloadFailure::from(answer.error());
        out.provenance = DaemonToolPayloadProvenance::Transport;
        return std::unexpected(out);
    }
    return std::move(*answer);
}

std::expected<Json, DaemonToolPayloadFailure> daemon_read_tool_call(RegistryRecord const& record, std::string_view tool,
                                                                    Json const& arguments, Duration limit)
{
    auto answer = daemon_tool_answer_body(record, tool, arguments, limit);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return daemon_tool_payload_of_body(*answer, tool);
}

// The payload's list read on demand: each row seen where it stands, read
// again from the payload's start, the other members passed over.
struct DaemonToolList::Source final : common::JsonRowSource {
    Source(common::JsonOnDemand&& text, std::string_view list) : text(std::move(text)), list(list) {}

    bool each_view(std::function<void(common::JsonValueView const&)> const& row) override
    {
        // Each call starts again at the beginning of the payload, so the rows can be gone through
        // more than once.
        return text.read([&](JsonPart& root) {
            return root.members([&](std::string_view key, JsonPart& value) {
                // True means carry on, so other members are passed over, while a false from
                // each_view ends the reading and makes the whole call false.
                return key != list || value.each_view(arena, row);
            });
        });
    }

    common::JsonOnDemand text;
    // An own copy of the name, because rows are read after daemon_tool_list_parts has returned and
    // the caller's view may be gone by then.
    std::string list;
    common::JsonViewArena arena;
};

// These are defined here, after Source, because destroying a Source through its owning pointer
// needs the complete type. Holding it by pointer also keeps it at one address when a
// DaemonToolList is moved.
DaemonToolList::DaemonToolList() = default;
DaemonToolList::DaemonToolList(DaemonToolList&&) noexcept = default;
DaemonToolList::~DaemonToolList() = default;

// An empty result isn't a failure; it means that the body has to be read whole, which then gives
// the proper payload or error.
std::optional<DaemonToolList> daemon_tool_list_parts(std::string_view body, std::string_view tool,
                                                     std::string_view list, bool padded)
{
    std::optional<DaemonToolList> out;
    {
        auto lean = lean_answer(body, padded);
        // An answer that would end in a failure is declined here too, so the wording of failures
        // stays with payload_of_text and text_member.
        if (!lean || !lean->text || !text_member(lean->envelope, std::string(tool)) || result_is_error(lean->envelope))
            return std::nullopt;
        out.emplace(DaemonToolList());
        // The payload read with the envelope's room and parser, once its
        // text is taken out of what the parser decoded.
        auto text = *lean->text;
        // The view is copied out first because the body that holds its bytes is moved into the
        // Source on the next line.
        lean->body.read_next(text);
        out->m_source = std::make_unique<DaemonToolList::Source>(std::move(lean->body), list);
    }
    auto& source = *out->m_source;
    // The other members read now; the list passed over, read row by row
    // when asked for (then every one of its bytes is read).
    common::JsonMemberList members;
    std::size_t lists = 0;
    bool rows = false;
    bool read = source.text.read([&](JsonPart& root) {
        if (root.kind() != PartKind::Object)
            return false;
        return root.members([&](std::string_view key, JsonPart& value) {
            if (key == list) {
                ++lists;
                // Only an array is left for row reading. A list of another type, such as null, is
                // kept in the payload like any other member and gives no rows.
                if (value.kind() == PartKind::Array) {
                    rows = true;
                    return true;
                }
            }
            members.emplace_back(std::string(key), Json());
            return value.tree(members.back().second);
        });
    });
    // A list named twice is left to the whole reader, which keeps the last.
    if (!read || lists > 1)
        return std::nullopt;
    common::put_json_members(out->payload, members, common::DuplicateKeys::LastWins);
    // A payload that tells a failure is told as read whole.
    if (auto const* error = member(out->payload, "error"); error && !error->is_null())
        return std::nullopt;
    // Without an array the rows are made from a null value, the same value take_tool_list gives
    // when a payload is read whole.
    out->m_rows = rows ? std::make_unique<common::JsonRows>(source, body.size())
                       : std::make_unique<common::JsonRows>(Json());
    return out;
}

namespace {

std::expected<Json, DaemonToolPayloadFailure> tool_list_of_body(std::string_view body, std::string_view tool,
                                                                std::string_view list, DaemonToolListWrite const& write,
                                                                bool padded)
{
    // The rows are read while write runs, so a fault in a late row shows only afterwards. If
    // read_through() is then false, the first answer is thrown away and write runs again on the
    // fully parsed payload. It can therefore be called twice for one body and must start its
    // answer afresh each time.
    if (auto parts = daemon_tool_list_parts(body, tool, list, padded)) {
        auto answer = write(std::as_const(parts->payload), parts->rows());
        if (parts->rows().read_through())
            return answer;
    }
    auto payload = daemon_tool_payload_of_body(body, tool);
    if (!payload)
        return std::unexpected(std::move(payload.error()));
    // The list is taken out before write is called, so the payload it gets lacks the list array
    // here just as it does when the rows are streamed.
    common::JsonRows rows(take_tool_list(*payload, list));
    return write(std::as_const(*payload), rows);
}

}

std::expected<Json, DaemonToolPayloadFailure> daemon_tool_list_of_body(std::string_view body, std::string_view tool,
                                                                       std::string_view list,
                                                                       DaemonToolListWrite const& write)
{
    return tool_list_of_body(body, tool, list, write, false);
}

std::expected<Json, DaemonToolPayloadFailure> daemon_tool_list_of_owned_body(std::string& body, std::string_view tool,
                                                                             std::string_view list,
                                                                             DaemonToolListWrite const& write)
{
    // The size is noted before the padding goes on; the view made from it leaves the padding out,
    // and the resize below restores the body.
    auto size = body.size();
    body.append(common::kJsonTextPadding, '\0');
    // The view is built only after the append, which may move the string's buffer.
    auto answer = tool_list_of_body(std::string_view(body.data(), size), tool, list, write, true);
    body.resize(size);
    return answer;
}

std::expected<Json, DaemonToolPayloadFailure> daemon_read_tool_list(RegistryRecord const& record, std::string_view tool,
                                                                    Json const& arguments, Duration limit,
                                                                    std::string_view list,
                                                                    DaemonToolListWrite const& write)
{
    auto body = daemon_tool_answer_body(record, tool, arguments, limit);
    if (!body)
        return std::unexpected(std::move(body.error()));
    auto answer = daemon_tool_list_of_owned_body(*body, tool, list, write);
    // The buffer is given up only after the answer is complete, because the rows are read where
    // they stand in it.
    common::keep_text_room(std::move(*body));
    return answer;
}

Json take_tool_list(Json& payload, std::string_view list)
{
    // Null is returned, and the payload left as it was, when there is no object, no such member or
    // no array under that name.
    if (!payload.is_object())
        return nullptr;
    auto found = payload.find(list);
    if (found == payload.end() || !found->is_array())
        return nullptr;
    // Moved out before the erase, which ends the iterator and the element it points to.
    Json rows = std::move(*found);
    payload.erase(found);
    return rows;
}

std::expected<Json, RuntimeSurfaceError> typed_daemon_tool_payload(Json const& answer, std::string_view tool,
                                                                   common::Clock const& clock)
{
    // The block stands beside the result in the envelope, so reading the payload alone would lose
    // it. It is copied into a successful payload, replacing a member of the same name, and isn't
    // carried into an error.
    std::optional<Json> acquisition;
    if (auto const* block = member(answer, "runtime_acquisition"))
        acquisition = *block;
    auto payload = daemon_tool_payload(answer, tool);
    if (payload) {
        if (payload->is_object() && acquisition)
            (*payload)["runtime_acquisition"] = *acquisition;
        return *payload;
    }
    auto const& failed = payload.error();
    // A malformed answer is shown as a stopped service with a fixed text, and its technical reason
    // goes only to the trace. Every other failure counts as a rejection and shows its typed
    // message.
    if (failed.kind == DaemonToolPayloadFailureKind::Malformed) {
        gateway::diagnostic_trace("runtime-acquisition", failed.legacy_message);
        return std::unexpected(RuntimeSurfaceError::make(RuntimeFailureCategory::RuntimeCrash,
                                                         "The local service stopped while handling this request.", clock));
    }
    auto error = RuntimeSurfaceError::make(RuntimeFailureCategory::ServerRejected, failed.typed_message, clock);
    error.state = "failed";
    error.next_action = "Wait a few seconds, then try again.";
    return std::unexpected(error);
}

std::optional<std::string> template_failure(Json const& payload)
{
    if (common::string_at(payload, "status") != "error")
        return std::nullopt;
    // A user_message that is blank after trimming counts as missing:
    // {"status":"error","user_message":"  "} gives the general sentence below.
    if (auto message = common::string_at(payload, "user_message")) {
        auto trimmed = common::trim(*message);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::string("That change couldn't be saved — please try again.");
}

// Unless the status is "error" the payload is handed back unchanged, whatever other status it has.
std::expected<Json, std::string> classify_template_response(Json const& payload)
{
    if (auto failure = template_failure(payload))
        return std::unexpected(std::move(*failure));
    return payload;
}

// Tells whether a tool's first answer waits for a confirming call. For
// orvik_template_apply_confirm, status "pending_confirmation" with id "p1" gives Pending and "p1",
// the same status with a blank id gives MissingId, and "applied" gives Settled. A tool that isn't
// in the table gives NotTwoTurn.
FirstTurnOutcome first_turn_pending_id(std::string_view tool, Json const& payload)
{
    struct Row {
        std::string_view tool;
        char const* key;
        std::string_view waiting;
        std::vector<std::string_view> settled;
    };
    // The first two tools report under "state" and the other two under "status", each with its own
    // words, so a new tool that confirms in two turns needs a row here.
    static std::vector<Row> const table = {
        { "skill_content_write", "state", "awaiting_user_confirmation", { "completed", "cancelled" } },
        { "skill_catalog_import_confirm", "state", "awaiting_user_confirmation", { "completed", "cancelled" } },
        { "orvik_template_apply_confirm", "status", "pending_confirmation", { "accepted", "applied", "error" } },
        { "orvik_template_import_confirm", "status", "pending_confirmation", { "accepted", "applied", "error" } },
    };
    using Kind = FirstTurnOutcome::Kind;
    for (auto const& row : table) {
        if (row.tool != tool)
            continue;
        // The trimmed view points into the temporary that value_or returns, so it is copied into a
        // string before the statement ends. A missing member becomes an empty word, which matches
        // no row's words and ends as UnexpectedState.
        auto word = std::string(common::trim(common::string_at(payload, row.key).value_or("")));
        if (word == row.waiting) {
            auto id = std::string(common::trim(common::string_at(payload, "pending_confirmation_id").value_or("")));
            if (id.empty())
                return { Kind::MissingId, {} };
            return { Kind::Pending, id };
        }
        for (auto settled : row.settled)
            if (word == settled)
                return { Kind::Settled, {} };
        return { Kind::UnexpectedState, {} };
    }
    return { Kind::NotTwoTurn, {} };
}

std::expected<Json, std::string> confirm_arguments(std::string const& pending_id, std::string const& user_response_text,
                                                   Json const& first_payload, Json const& first_arguments)
{
    Json arguments = Json::object();
    arguments["pending_confirmation_id"] = pending_id;
    arguments["user_response_text"] = user_response_text;
    // The first answer can name arguments that the confirming call must send again. With
    // ["template_id"] the value of template_id is copied from the first call's arguments.
    auto const* resupply = member(first_payload, "resupply_args_on_confirm");
    if (resupply && resupply->is_array()) {
        for (auto const& name : *resupply) {
            // Entries that aren't strings can't name an argument and are skipped without an error.
            if (!name.is_string())
                continue;
            auto key = name.get<std::string>();
            auto const* value = member(first_arguments, key);
            // An argument that was never sent stops the confirmation before any call is made. One
            // that was sent as null counts as sent and is repeated as null.
            if (!value)
                return std::unexpected("the confirmation asks again for " + key + ", which this action did not send");
            arguments[key] = *value;
        }
    }
    return arguments;
}

}
