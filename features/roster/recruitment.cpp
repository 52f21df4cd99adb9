/*
 * Turns a request for a new orvik into a daemon command, then starts the result and answers with
 * one JSON object. The request reader checks shape and types only; the create call trims the
 * texts, applies the name rules and settles the role-or-blank choice before a command runs. The
 * chosen and the default creation both end in create_orvik_and_start_with. By then the daemon has
 * reported success, so a failed start goes into the answer's `runtime` block and not into an
 * error.
 */
#include "features/roster/recruitment.h"
#include "daemon_link/folder_permissions.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"
#include "gateway/diagnostics.h"
#include "provision/startup_pass.h"
#include "runtime/agentd_locator.h"
#include "runtime/agentd_runner.h"
#include "runtime/keepalive_state.h"
#include "runtime/runtime_start.h"

#include <array>

namespace quillmere::features::roster {

namespace {

using daemon_link::trim_unicode;

// The default takes signed, unsigned and floating values alike, which is why numbers have no case
// of their own.
char const* json_kind(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a number";
    }
}

std::string wrong_type(char const* field, Json const& found, char const* expected)
{
    return std::string("invalid type for `") + field + "`: " + json_kind(found) + ", expected " + expected;
}

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length test must stay first: front() and back() on an empty view are undefined. "my-bot"
// passes, "ab" fails on length, "a--b" on the double hyphen, "bot-" on its last character, and
// three whole words are refused outright.
bool codename_ok(std::string_view id)
{
    if (id.size() < 3 || id.size() > 32 || !(id.front() >= 'a' && id.front() <= 'z') || id.back() == '-'
        || id.find("--") != std::string_view::npos || id == "orvik" || id == "bots" || id == "router")
        return false;
    for (char c : id)
        if (!lower_or_digit(c) && c != '-')
            return false;
    return true;
}

// Lengths are in bytes, which equals characters for every name that passes, because the loop lets
// only ASCII through. The size test also guards front() against an empty view.
bool display_name_ok(std::string_view name)
{
    if (name.size() < 3 || name.size() > 24 || !ascii_letter(name.front()))
        return false;
    for (char c : name)
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != ' ' && c != '-')
            return false;
    return true;
}

}

std::expected<RecruitmentCreateRequest, std::string> recruitment_request_from_json(Json const& value)
{
    struct Field {
        char const* name;
        char const* alias;
        bool text;
    };
    // The order matters twice: it is the order of values in the array form, and `i` also indexes
    // `texts` below. That array has three entries, so the three text fields must stay ahead of
    // `blank_start`.
    static constexpr std::array<Field, 4> kFields = { {
        { "orvik_id", "orvikId", true },
        { "display_name", "displayName", true },
        { "template", nullptr, true },
        { "blank_start", "blankStart", false },
    } };
    // Pointers into `value`, one for each entry of the table; nullptr means the field was not
    // given.
    std::array<Json const*, 4> found {};
    if (value.is_object()) {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            auto direct = value.find(kFields[i].name);
            auto aliased = kFields[i].alias ? value.find(kFields[i].alias) : value.end();
            // Both spellings together are refused even when their values agree, so neither
            // silently wins. The message names the snake_case one.
            if (direct != value.end() && aliased != value.end())
                return std::unexpected(std::string("duplicate field `") + kFields[i].name + "`");
            if (direct != value.end())
                found[i] = &*direct;
            else if (aliased != value.end())
                found[i] = &*aliased;
        }
    } else if (value.is_array()) {
        // A shorter array leaves its last fields absent: ["nova", "Nova"] sets the id and the
        // display name, and the template and blank start keep their defaults.
        if (value.size() > kFields.size())
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most 4 elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            found[i] = &value[i];
    } else {
        return std::unexpected(std::string("invalid type: ") + json_kind(value) + ", expected a recruitment request");
    }
    // Only the id is required here. A JSON null counts as given, so {"orvik_id": "nova",
    // "template": null} passes this test and then fails the type check with "invalid type for
    // `template`: null, expected a string".
    if (!found[0])
        return std::unexpected(std::string("missing field `orvik_id`"));
    RecruitmentCreateRequest request;
    std::string* texts[] = { &request.orvik_id, &request.display_name, &request.template_id };
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!found[i])
            continue;
        if (kFields[i].text) {
            if (!found[i]->is_string())
                return std::unexpected(wrong_type(kFields[i].name, *found[i], "a string"));
            *texts[i] = found[i]->get<std::string>();
        } else {
            if (!found[i]->is_boolean())
                return std::unexpected(wrong_type(kFields[i].name, *found[i], "a boolean"));
            request.blank_start = found[i]->get<bool>();
        }
    }
    return request;
}

Answer recruitment_templates()
{
    auto catalog = runtime::run_agentd_json_typed({ "orvik", "templates", "--json" }, std::nullopt, "read role templates");
    if (!catalog)
        return std::unexpected(catalog.error().died ? std::string(kTemplatesUnavailable) : std::move(catalog.error().message));
    return std::move(*catalog);
}

Answer desktop_recruitment_create_orvik_blocking(RecruitmentCreateRequest const& request)
{
    // The trimmed copies are what gets checked, sent and reported; the request's own texts are not
    // used again. A role of blanks therefore counts as no role.
    auto id = std::string(trim_unicode(request.orvik_id));
    auto name = std::string(trim_unicode(request.display_name));
    auto role = std::string(trim_unicode(request.template_id));
    if (!codename_ok(id))
        return std::unexpected(std::string(kCodenameRefusal));
    if (!display_name_ok(name))
        return std::unexpected(std::string(kDisplayNameRefusal));
    if (request.blank_start && !role.empty())
        return std::unexpected(std::string("Choose either a role or Start blank, not both."));
    if (!request.blank_start && role.empty())
        return std::unexpected(std::string("Choose a role before creating this ORvik."));

    // Both values have passed checks that demand a letter in front, so neither can be taken for an
    // option. A blank start is told to the daemon by leaving out `--template`.
    std::vector<std::string> args = { "orvik", "create", id, "--display-name", name };
    if (!request.blank_start)
        args.insert(args.end(), { "--template", role });
    args.push_back("--json");
    auto result = runtime::run_agentd_json(args, std::nullopt, "create ORvik");
    if (!result)
        return std::unexpected(result.error());
    // The full argument list goes along, `--json` included, and shows up as `create_args` in the
    // answer.
    return create_orvik_and_start_with(id, name, args, std::move(*result));
}

Json create_orvik_and_start_with(std::string const& orvik_id, std::string const& display_name,
                                 std::vector<std::string> const& create_args, Json result)
{
    // Comes after the creation, so that the new orvik's folder is there to be covered, and before
    // its runtime starts.
    daemon_link::normalize_bot_data_permissions();
    auto started = start_created_orvik(orvik_id);
    Json runtime_block = Json::object();
    // `started` holds a bool inside an expected: this tests whether the start succeeded, while
    // `*started` says whether a daemon was launched for it. A start that finds one running gives
    // "ready" with `spawn_attempted` false.
    if (started) {
        runtime_block["state"] = "ready";
        runtime_block["spawn_attempted"] = *started;
    } else {
        runtime_block["state"] = "not_ready";
        runtime_block["message"] = started.error();
    }
    Json out = Json::object();
    out["status"] = "created";
    out["orvik_id"] = orvik_id;
    out["display_name"] = display_name;
    out["create_args"] = create_args;
    out["result"] = std::move(result);
    out["runtime"] = std::move(runtime_block);
    return out;
}

std::expected<bool, std::string> start_created_orvik(std::string const& orvik_id)
{
    auto record = daemon_link::record_for_orvik(orvik_id);
    if (!record)
        return std::unexpected(record.error());
    // Named so that it lives until the function returns and spans the call below; an unnamed
    // temporary would be gone before it.
    runtime::ManualOpen manual(*record);
    auto ready = runtime::ensure_bot_runtime(*record, std::chrono::steady_clock::now(), false);
    if (!ready)
        return std::unexpected(ready.error().message);
    return ready->spawned;
}

void wait_for_startup_provision_before_default(std::chrono::milliseconds limit)
{
    if (!provision::wait_startup_provision_settled(limit))
        gateway::diagnostic_trace("default-orvik", "the startup provision pass had not finished; asking anyway");
}

Answer create_default_orvik_blocking()
{
    std::vector<std::string> args = { "orvik", "create-default", "--json" };
    auto result = runtime::run_agentd_json_answer_at(runtime::agentd_locator::agentd_binary(),
                                                     daemon_link::orvik_root_dir(), args, std::nullopt,
                                                     "set up your first ORvik", true);
    if (!result)
        return std::unexpected(result.error());
    auto const& answer = *result;
    // No value means the key is missing or not a text; a blank text comes back as an empty string.
    // Callers that need content test for both.
    auto text_at = [&](char const* key) -> std::optional<std::string> {
        if (!answer.is_object())
            return std::nullopt;
        auto found = answer.find(key);
        if (found == answer.end() || !found->is_string())
            return std::nullopt;
        return std::string(trim_unicode(found->get_ref<std::string const&>()));
    };
    // Tested ahead of `status`, so an answer carrying both is a refusal. A refusal with a message
    // is a regular answer with status "refused"; without one it counts as unreadable and becomes
    // the error.
    if (answer.is_object() && answer.contains("outcome") && answer["outcome"] == "error") {
        auto message = text_at("message");
        if (!message || message->empty())
            return std::unexpected(std::string(kUnreadableAnswer));
        Json out = Json::object();
        out["status"] = "refused";
        out["message"] = *message;
        return out;
    }
    // A missing or non-text status stays empty. An empty optional equals none of the words below,
    // so such an answer falls through to the last return.
    auto status = answer.is_object() && answer.contains("status") && answer["status"].is_string()
        ? std::optional(answer["status"].get<std::string>())
        : std::nullopt;
    if (status == "not_recreated") {
        Json out = Json::object();
        out["status"] = "not_recreated";
        return out;
    }
    if (status == "has_orviks") {
        Json out = Json::object();
        out["status"] = "has_orviks";
        // Copied with whatever type the daemon gave it; null when absent.
        out["orvik_count"] = answer.contains("orvik_count") ? answer["orvik_count"] : Json(nullptr);
        return out;
    }
    if (status == "created") {
        auto id = text_at("orvik_id");
        if (!id || id->empty())
            return std::unexpected(std::string(kUnreadableAnswer));
        auto name = text_at("display_name");
        // A missing or blank display name falls back to the id: "nova" with a name of "  " is
        // reported as "nova". The daemon's whole answer becomes `result`.
        return create_orvik_and_start_with(*id, name && !name->empty() ? *name : *id, args, answer);
    }
    return std::unexpected(std::string(kUnreadableAnswer));
}

}
