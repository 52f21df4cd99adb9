/*
 * Turns a failed runtime request or tool call into an error object and writes that object as JSON.
 * A failure category picks the state and the advice from one fixed table. make() fills an object
 * from that row, while from_http() first chooses the category from an HTTP status and body and
 * then goes through make(). The about_subject, with_attempts and for_teammate_action methods
 * return a changed copy and leave their own object as it was, so they can be chained before
 * to_json().
 */
#include "gateway/surface_errors.h"
#include "common/text.h"

#include <array>

namespace quillmere::gateway {

namespace {

// The views refer to string literals, which live as long as the program, so the lookups below can
// hand them out without copying.
struct CategoryRow {
    std::string_view name;
    std::string_view state;
    std::string_view next_action;
};

constexpr std::string_view kStartAgain = "Open Runtime in Systems to start it again.";
constexpr std::string_view kWaitAndRetry = "Wait a few seconds, then try again.";

// Rows stand in the order of RuntimeFailureCategory, whose numeric value is the index:
// HealthTimeout is 10 and finds "health_timeout". A category added or moved in the enum needs its
// row at the same place here, with the array size raised to match.
constexpr std::array<CategoryRow, 12> kCategories { {
    { "not_running", "still_unavailable", kStartAgain },
    { "unreachable", "still_unavailable", kStartAgain },
    { "authentication", "failed", "Run Repair from the official Quillmere download to restore this local connection." },
    { "data_integrity", "failed",
      "Run Repair from the official Quillmere download before trying again. For an update, choose a fresh official update folder." },
    { "permission", "failed",
      "Check that this account can use the local service, then run Repair from the official Quillmere download." },
    { "invalid_input", "failed", "Review the details you entered, then try again." },
    { "server_rejected", "failed", kWaitAndRetry },
    { "runtime_crash", "failed", kStartAgain },
    { "service_busy", "failed", kWaitAndRetry },
    { "transport_timeout", "still_unavailable", kWaitAndRetry },
    { "health_timeout", "still_unavailable", kStartAgain },
    { "workspace_missing", "failed", "Archive this ORvik to take it off your list. Your other ORviks are not affected." },
} };

// The index is not checked, so the category must be one of the enum's named values.
CategoryRow const& row(RuntimeFailureCategory category) { return kCategories[static_cast<std::size_t>(category)]; }

// A clock set before 1970 gives a negative count, which would become a huge number once unsigned.
// It is reported as 0 instead, so -5 gives 0.
std::uint64_t now_ms(common::Clock const& clock)
{
    auto value = clock.unix_ms();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Absent, empty and all-blank texts all come back as nullopt, so callers need one test for
// "nothing to show"; " Ada " comes back as "Ada".
std::optional<std::string> trimmed_value(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = common::trim(*text);
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
}

// Only the text is lowered, so a needle must be given in lower-case ASCII or it can never match.
bool contains_any_ignoring_case(std::string_view text, std::initializer_list<std::string_view> needles)
{
    auto lowered = common::to_lower_ascii(text);
    for (auto needle : needles)
        if (lowered.find(needle) != std::string::npos)
            return true;
    return false;
}

}

std::string_view category_name(RuntimeFailureCategory category) { return row(category).name; }
std::string_view category_state(RuntimeFailureCategory category) { return row(category).state; }
std::string_view category_next_action(RuntimeFailureCategory category) { return row(category).next_action; }

// State and advice are copied into the object's own strings, so one error can be reworded later
// without touching the table. Attempts, the spawn mark and the detail keep their defaults: 1,
// false and absent.
RuntimeSurfaceError RuntimeSurfaceError::make(RuntimeFailureCategory category, std::string message, common::Clock const& clock)
{
    RuntimeSurfaceError error;
    error.state = std::string(category_state(category));
    error.category = category;
    error.message = std::move(message);
    error.next_action = std::string(category_next_action(category));
    error.checked_at_ms = now_ms(clock);
    return error;
}

// The daemon's own message is passed on for 400, for a retryable 503 and for statuses without a
// rule of their own; the other branches replace it with fixed wording.
RuntimeSurfaceError RuntimeSurfaceError::from_http(std::uint16_t status, Json const& body, common::Clock const& clock)
{
    std::string daemon_message = "This request could not be completed.";
    // The pointer is set only when the key exists, so later lines can take it as proof that the
    // body is an object. The value under "error" may still be of another type: for a plain string
    // no message is found and the default text stays.
    Json const* error_object = body.is_object() && body.contains("error") ? &body["error"] : nullptr;
    if (error_object)
        if (auto message = common::string_at(*error_object, "message"))
            daemon_message = *message;

    // A "retryable" inside the error object outranks one at the top level, even when it is false.
    // The comparison accepts only the JSON boolean, so the string "true" leaves retry false.
    bool retry = false;
    if (error_object && error_object->is_object() && error_object->contains("retryable"))
        retry = (*error_object)["retryable"] == Json(true);
    else if (body.is_object() && body.contains("retryable"))
        retry = body["retryable"] == Json(true);

    using C = RuntimeFailureCategory;
    // The order of the branches matters. A retryable 503 is tested before the keyword check, so a
    // busy daemon that mentions its database still maps to ServiceBusy, while a 503 that is not
    // retryable falls through to the general 5xx rules.
    C category;
    std::string message;
    if (status == 400) {
        category = C::InvalidInput;
        message = daemon_message;
    } else if (status == 401) {
        category = C::Authentication;
        message = "Quillmere could not verify the local service.";
    } else if (status == 403) {
        category = C::Permission;
        message = "Quillmere does not have permission to complete this request.";
    } else if (status == 422) {
        category = C::DataIntegrity;
        message = "Quillmere could not verify the requested data.";
    } else if (status == 503 && retry) {
        category = C::ServiceBusy;
        message = daemon_message;
    } else if (status >= 500 && status <= 599
               && contains_any_ignoring_case(daemon_message, { "could not be read", "database", "corrupt", "integrity" })) {
        // A 500 saying "Database is locked" ends here, because the keyword check ignores case.
        category = C::DataIntegrity;
        message = "Quillmere could not verify the requested data.";
    } else if (status >= 500 && status <= 599) {
        category = C::RuntimeCrash;
        message = "The local service stopped while handling this request.";
    } else {
        // Takes every status without a rule above, such as 404, 409, 429, 302 or 600.
        category = C::ServerRejected;
        message = daemon_message;
    }
    auto error = make(category, std::move(message), clock);
    // Every mapped HTTP answer is a failure of this request, not a passing state.
    error.state = "failed";
    if (status == 409 && error_object && common::string_at(*error_object, "code") == "home_pairing_not_this_agent") {
        // The detail is attached even when the answer names no holder, so its presence alone tells
        // this conflict from any other 409.
        RuntimeFailureDetail detail;
        if (body.contains("data"))
            if (auto holder = common::string_at(body["data"], "holder_ipc_endpoint"); holder && !holder->empty())
                detail.holder_ipc_endpoint = *holder;
        error.detail = detail;
    }
    return error;
}

RuntimeSurfaceError RuntimeSurfaceError::about_subject(std::optional<std::string> const& orvik_id,
                                                       std::optional<std::string> const& display_name) const
{
    auto id = trimmed_value(orvik_id);
    auto name = trimmed_value(display_name);
    if (!id && !name)
        return *this;
    auto out = *this;
    if (!out.detail)
        out.detail = RuntimeFailureDetail {};
    // Both fields are overwritten, so a second call that gives only an id clears a name set
    // earlier. The rest of the detail, such as the provisioning verdict, is kept.
    out.detail->subject_orvik_id = id;
    out.detail->subject_display_name = name;
    return out;
}

RuntimeSurfaceError RuntimeSurfaceError::with_attempts(common::Clock const& clock) const
{
    auto out = *this;
    out.request_attempts = 1;
    out.spawn_attempted = true;
    out.checked_at_ms = now_ms(clock);
    return out;
}

RuntimeSurfaceError RuntimeSurfaceError::for_teammate_action() const
{
    using C = RuntimeFailureCategory;
    // These are the four categories whose table advice is to open Runtime in Systems. Others keep
    // their own message and advice, which say something more specific.
    if (category != C::NotRunning && category != C::Unreachable && category != C::RuntimeCrash && category != C::HealthTimeout)
        return *this;
    auto out = *this;
    out.message = "Quillmere couldn't get this ORvik ready. Try again or check Systems.";
    out.next_action = "Try again. If this keeps happening, check Systems.";
    return out;
}

Json RuntimeSurfaceError::to_json() const
{
    Json out = Json::object();
    out["state"] = state;
    out["category"] = std::string(category_name(category));
    out["message"] = message;
    out["next_action"] = next_action;
    out["checked_at_ms"] = checked_at_ms;
    out["request_attempts"] = request_attempts;
    out["spawn_attempted"] = spawn_attempted;
    if (detail) {
        if (detail->provisioning) {
            // Nested under its own key because the verdict also has a "state", which would
            // otherwise replace the base key of that name.
            Json verdict = Json::object();
            verdict["state"] = detail->provisioning->state;
            verdict["reason_code"] = detail->provisioning->reason_code;
            out["provisioning"] = verdict;
        }
        if (detail->subject_orvik_id)
            out["subject_orvik_id"] = *detail->subject_orvik_id;
        if (detail->subject_display_name)
            out["subject_display_name"] = *detail->subject_display_name;
        if (detail->auto_relaunch)
            out["auto_relaunch"] = *detail->auto_relaunch;
    }
    return out;
}

DaemonToolPayloadFailure DaemonToolPayloadFailure::from(std::string text)
{
    DaemonToolPayloadFailure failure;
    failure.kind = DaemonToolPayloadFailureKind::Malformed;
    // The technical text goes here alone; typed_message gets a fixed sentence, so the two
    // audiences never share a text.
    failure.legacy_message = std::move(text);
    failure.typed_message = "This information could not be read just now.";
    failure.provenance = DaemonToolPayloadProvenance::Bridge;
    return failure;
}

Json DaemonToolPayloadFailure::to_json() const
{
    // Indexed by the enum's value, so the names must follow the order of
    // DaemonToolPayloadProvenance: PreGate is 3 and gives "pre_gate".
    static constexpr std::string_view kProvenance[] = { "bridge", "transport", "handler", "pre_gate" };
    Json out = Json::object();
    out["kind"] = kind == DaemonToolPayloadFailureKind::Rejected ? "rejected" : "malformed";
    out["legacy_message"] = legacy_message;
    out["typed_message"] = typed_message;
    out["data"] = data ? *data : Json(nullptr);
    out["code"] = code ? Json(*code) : Json(nullptr);
    out["wait_seconds"] = wait_seconds ? Json(*wait_seconds) : Json(nullptr);
    out["provenance"] = std::string(kProvenance[static_cast<std::size_t>(provenance)]);
    return out;
}

}
