/*
 * Runs the agent program's setup-helper command and turns the JSON it prints into a HelperOutcome.
 * The public entry points choose the request, data folder and time limit; run_helper starts the
 * process and hands its output to helper_outcome_from_output, which picks out the answer line and
 * fills the outcome through the readers above it. Top-level fields are read leniently, a missing
 * or mistyped one becoming a default, while VrqTarget and VrqInstallState are read strictly and
 * their errors stop at the row that holds them. The to_json overloads write rows and verdicts back
 * out.
 */
#include "provision/helper_outcome.h"
#include "common/process.h"
#include "common/text.h"

#include <thread>

namespace quillmere::provision {

namespace {

// A missing key, a value that is not a string and a parent that is not an object all read as "",
// so callers cannot tell them from an empty string.
std::string text_or_empty(Json const& object, char const* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Unlike text_or_empty, keeps an absent field apart from an empty one. It does not check the
// parent's type; the callers here do that first.
std::optional<std::string> text_if(Json const& object, char const* key)
{
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

// Only a JSON true counts; 1 and "true" read as false.
bool true_at(Json const& object, char const* key)
{
    if (!object.is_object())
        return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Takes either a two-element array, profile first and change second, or an object with both keys.
// Extra object keys are ignored here, while vrq_target_from_json rejects them.
std::expected<VrqOtherProfile, std::string> other_profile_from_json(Json const& value)
{
    if (value.is_array()) {
        if (value.size() != 2 || !value[0].is_string() || !value[1].is_string())
            return std::unexpected(std::string("invalid value, expected struct VrqOtherProfile with 2 elements"));
        return VrqOtherProfile { value[0].get<std::string>(), value[1].get<std::string>() };
    }
    if (!value.is_object())
        return std::unexpected(std::string("invalid type, expected struct VrqOtherProfile"));
    auto profile = text_if(value, "profile");
    auto change = text_if(value, "change");
    if (!profile || !change)
        return std::unexpected(std::string("missing field"));
    return VrqOtherProfile { *profile, *change };
}

// Null succeeds with an empty optional, which callers must keep apart from the error case.
// Negative numbers, fractions and strings are errors.
std::expected<std::optional<std::uint64_t>, std::string> generation_from(Json const& value)
{
    if (value.is_null())
        return std::optional<std::uint64_t>();
    if (value.is_number_unsigned())
        return std::optional<std::uint64_t>(value.get<std::uint64_t>());
    // Covers a non-negative integer that the Json value stores as signed; after the >= 0 test the
    // cast cannot change it.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    return std::unexpected(std::string("invalid value for `generation`"));
}

}

// Strict on purpose of shape: both strings are required, as a [home, profile] pair or as an object
// with no other keys.
std::expected<VrqTarget, std::string> vrq_target_from_json(Json const& value)
{
    if (value.is_array()) {
        if (value.size() != 2 || !value[0].is_string() || !value[1].is_string())
            return std::unexpected(std::string("invalid value, expected struct VrqTarget with 2 elements"));
        return VrqTarget { value[0].get<std::string>(), value[1].get<std::string>() };
    }
    if (!value.is_object())
        return std::unexpected(std::string("invalid type, expected struct VrqTarget"));
    // Runs before the fields are looked up, so an object with a stray key and no `profile` is
    // reported for the stray key.
    for (auto const& [key, _] : value.items())
        if (key != "home" && key != "profile")
            return std::unexpected("unknown field `" + key + "`, expected `home` or `profile`");
    auto home = text_if(value, "home");
    auto profile = text_if(value, "profile");
    if (!home)
        return std::unexpected(std::string("missing or invalid field `home` in struct VrqTarget"));
    if (!profile)
        return std::unexpected(std::string("missing or invalid field `profile` in struct VrqTarget"));
    return VrqTarget { *home, *profile };
}

// Never fails. Bad elements are dropped one by one and the good ones kept in order: [["a", "b"],
// 5] gives one entry, and a value that is not an array gives none. A bad entry therefore cannot
// cost the caller the whole install state.
std::vector<VrqOtherProfile> lenient_other_profiles(Json const& value)
{
    std::vector<VrqOtherProfile> out;
    if (!value.is_array())
        return out;
    for (auto const& item : value)
        if (auto read = other_profile_from_json(item))
            out.push_back(*read);
    return out;
}

// Reads an object or a positional array of state, generation and other_profiles, where the last
// two may be left off: ["x", 4] gives state "x", generation 4 and no other profiles. A bad state
// or generation fails the whole value, so ["x", -1] is an error, while a bad other_profiles is
// only thinned out.
std::expected<VrqInstallState, std::string> vrq_install_state_from_json(Json const& value)
{
    VrqInstallState state;
    if (value.is_array()) {
        if (value.empty() || value.size() > 3 || !value[0].is_string())
            return std::unexpected(std::string("invalid value, expected struct VrqInstallState with 3 elements"));
        state.state = value[0].get<std::string>();
        if (value.size() > 1) {
            auto generation = generation_from(value[1]);
            if (!generation)
                return std::unexpected(generation.error());
            state.generation = *generation;
        }
        if (value.size() > 2)
            state.other_profiles = lenient_other_profiles(value[2]);
        return state;
    }
    if (!value.is_object())
        return std::unexpected(std::string("invalid type, expected struct VrqInstallState"));
    auto text = text_if(value, "state");
    if (!text)
        return std::unexpected(std::string("missing field `state`"));
    state.state = *text;
    // An absent key and an explicit null both leave the generation unset.
    if (auto it = value.find("generation"); it != value.end()) {
        auto generation = generation_from(*it);
        if (!generation)
            return std::unexpected(generation.error());
        state.generation = *generation;
    }
    if (auto it = value.find("other_profiles"); it != value.end())
        state.other_profiles = lenient_other_profiles(*it);
    return state;
}

// Never fails: an item that is not an object gives a default row. helper_outcome_from_output
// appends a row for each item, so row positions match the helper's array.
HostIntegrationRow host_integration_row_from_json(Json const& value)
{
    HostIntegrationRow row;
    if (!value.is_object())
        return row;
    row.host = text_or_empty(value, "host");
    row.host_name = text_or_empty(value, "host_name");
    row.target_id = text_or_empty(value, "target_id");
    // An unreadable target is flagged so that it can be told from an absent one. An explicit null
    // is present but neither array nor object, so it sets the flag too.
    if (auto it = value.find("vrq_target"); it != value.end()) {
        if (auto target = vrq_target_from_json(*it))
            row.vrq_target = *target;
        else
            row.vrq_target_unreadable = true;
    }
    row.profile_reload = text_or_empty(value, "profile_reload");
    // An unreadable install state leaves no flag and looks the same as none at all.
    if (auto it = value.find("vrq_install_state"); it != value.end())
        if (auto state = vrq_install_state_from_json(*it))
            row.vrq_install_state = *state;
    // An empty array still sets the optional, so "reported none" stays apart from "not reported".
    if (auto it = value.find("runtime_observations"); it != value.end() && it->is_array())
        row.runtime_observations = std::vector<Json>(it->begin(), it->end());
    row.stage = text_or_empty(value, "stage");
    row.detected = true_at(value, "detected");
    row.teaching = text_or_empty(value, "teaching");
    row.live_attachment = text_or_empty(value, "live_attachment");
    row.reason_code = text_or_empty(value, "reason_code");
    row.next_action_kind = text_or_empty(value, "next_action_kind");
    row.next_action = text_or_empty(value, "next_action");
    row.blocked_detail = text_or_empty(value, "blocked_detail");
    if (auto it = value.find("capability"); it != value.end())
        row.capability = *it;
    row.stop_hook = text_if(value, "stop_hook");
    row.stop_hook_host = text_if(value, "stop_hook_host");
    row.hook_trust = text_if(value, "hook_trust");
    row.tool_trust = text_if(value, "tool_trust");
    // A null adapter is treated as absent, so to_json leaves the key out instead of writing null.
    if (auto it = value.find("session_adapter"); it != value.end() && !it->is_null())
        row.session_adapter = *it;
    return row;
}

Json to_json(VrqTarget const& target)
{
    Json out = Json::object();
    out["home"] = target.home;
    out["profile"] = target.profile;
    return out;
}

// Close to the inverse of host_integration_row_from_json but not exact. Empty `target_id` and
// `profile_reload` are left out while the other plain texts are written even when empty, and the
// unreadable-target flag is not written, so such a target reads back as absent.
Json to_json(HostIntegrationRow const& row)
{
    Json out = Json::object();
    out["host"] = row.host;
    out["host_name"] = row.host_name;
    if (!row.target_id.empty())
        out["target_id"] = row.target_id;
    if (row.vrq_target)
        out["vrq_target"] = to_json(*row.vrq_target);
    if (!row.profile_reload.empty())
        out["profile_reload"] = row.profile_reload;
    if (row.vrq_install_state) {
        Json state = Json::object();
        state["state"] = row.vrq_install_state->state;
        if (row.vrq_install_state->generation)
            state["generation"] = *row.vrq_install_state->generation;
        // Leaving out an empty list loses nothing, since the reader gives an empty list for a
        // missing key.
        if (!row.vrq_install_state->other_profiles.empty()) {
            Json list = Json::array();
            for (auto const& other : row.vrq_install_state->other_profiles)
                list.push_back(Json { { "profile", other.profile }, { "change", other.change } });
            state["other_profiles"] = list;
        }
        out["vrq_install_state"] = state;
    }
    if (row.runtime_observations)
        out["runtime_observations"] = Json(*row.runtime_observations);
    out["stage"] = row.stage;
    out["detected"] = row.detected;
    out["teaching"] = row.teaching;
    out["live_attachment"] = row.live_attachment;
    out["reason_code"] = row.reason_code;
    out["next_action_kind"] = row.next_action_kind;
    out["next_action"] = row.next_action;
    out["blocked_detail"] = row.blocked_detail;
    if (!row.capability.is_null())
        out["capability"] = row.capability;
    if (row.stop_hook)
        out["stop_hook"] = *row.stop_hook;
    if (row.stop_hook_host)
        out["stop_hook_host"] = *row.stop_hook_host;
    if (row.hook_trust)
        out["hook_trust"] = *row.hook_trust;
    if (row.tool_trust)
        out["tool_trust"] = *row.tool_trust;
    if (row.setup_message)
        out["setup_message"] = *row.setup_message;
    if (row.session_adapter)
        out["session_adapter"] = *row.session_adapter;
    return out;
}

// The keys are flat here, whereas the helper's own answer nests code, message and next_action
// under `reason`. This output therefore cannot be fed back as a `provisioning` object.
Json to_json(ProvisioningView const& view)
{
    Json out = Json::object();
    out["state"] = view.state;
    out["reason_code"] = view.reason_code;
    out["message"] = view.message;
    out["next_action"] = view.next_action;
    return out;
}

std::string install_request(std::optional<std::string> const& host_integration, bool force)
{
    Json request = Json::object();
    request["op"] = "install";
    request["confirm"] = true;
    // The key is always present, null when no host is chosen. The explicit Json on both sides
    // gives the conditional one common type.
    request["host_integration"] = host_integration ? Json(*host_integration) : Json(nullptr);
    request["force_host_integration"] = force;
    return common::dump_json(request);
}

// Finds the answer in the helper's output, parses it and fills the outcome. Only a parse failure
// is an error; valid JSON with fields missing still succeeds with defaults, so callers must look
// at the fields they need.
std::expected<HelperOutcome, std::string> helper_outcome_from_output(std::string const& out, std::string const& err)
{
    // Stray bytes are replaced before parsing, so one bad byte in a message does not make the
    // parser reject the whole answer. The views below point into this string.
    auto text = common::replace_invalid_utf8(out);
    std::string answer;
    std::size_t end = text.size();
    // Walks the lines from the last to the first and stops at the first one opening with a brace,
    // so log lines around the answer are skipped. For "log\n{}\n" it sees the empty tail after the
    // final newline, then "{}" and stops. The answer has to fit on one line.
    while (true) {
        // `end` is the newline that closed the line just rejected, and the search starts before
        // it. At end == 0 the subtraction would wrap and find that same newline again, hence the
        // test.
        auto start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        std::size_t from = start == std::string::npos ? 0 : start + 1;
        std::string_view line(text.data() + from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only the opening brace is tested. If that line then fails to parse, earlier lines are
        // not tried.
        if (common::trim_unicode(line).starts_with('{')) {
            answer = std::string(line);
            break;
        }
        if (start == std::string::npos)
            break;
        end = start;
    }
    // With no matching line `answer` is still empty here. A parse error is returned together with
    // the helper's stderr, often the only hint of what went wrong.
    auto parsed = common::parse_json(common::trim_unicode(answer));
    if (!parsed)
        return std::unexpected("setup-helper returned no JSON (" + parsed.error() + "); stderr: "
                               + std::string(common::trim_unicode(common::replace_invalid_utf8(err))));
    Json const& a = *parsed;
    HelperOutcome outcome;
    outcome.status = text_or_empty(a, "status");
    outcome.setup_state = text_or_empty(a, "setup_state");
    outcome.message = text_or_empty(a, "message");
    // The contains check comes first because operator[] on a const object needs the key to exist.
    // The null fallback is harmless: text_or_empty reads it as "".
    Json detected = a.is_object() && a.contains("detected_versions") ? a["detected_versions"] : Json();
    // Blank versions are dropped but duplicates are not. The path version and `current_version`
    // both go into search_path_versions, so one version can appear there twice.
    auto keep = [](std::vector<std::string>& list, std::string const& text) {
        auto trimmed = common::trim_unicode(text);
        if (!trimmed.empty())
            list.emplace_back(trimmed);
    };
    keep(outcome.running_versions, text_or_empty(detected, "running_daemon"));
    keep(outcome.search_path_versions, text_or_empty(detected, "path_quillmere_agentd"));
    keep(outcome.search_path_versions, text_or_empty(a, "current_version"));
    Json provisioning = a.is_object() && a.contains("provisioning") ? a["provisioning"] : Json();
    Json reason = provisioning.is_object() && provisioning.contains("reason") ? provisioning["reason"] : Json();
    outcome.provisioning = { text_or_empty(provisioning, "state"), text_or_empty(reason, "code"),
                             text_or_empty(reason, "message"), text_or_empty(reason, "next_action") };
    // Read before the rows because it decides whether their install states are kept.
    bool unified = true_at(a, "supports_vrq_unified_install");
    if (a.is_object()) {
        if (auto it = a.find("host_integrations"); it != a.end() && it->is_array()) {
            for (auto const& item : *it) {
                auto row = host_integration_row_from_json(item);
                // A helper that does not announce unified install has its install states
                // discarded, even readable ones; the row's target is kept.
                if (!unified)
                    row.vrq_install_state.reset();
                outcome.host_integrations.push_back(std::move(row));
            }
            // The outcome's single-host fields come from the first element alone, read from the
            // raw JSON because the row reader does not pick up all of these keys. Missing texts
            // keep the outcome's defaults, except `host`, which becomes empty.
            if (!it->empty()) {
                auto const& first = (*it)[0];
                if (first.is_object()) {
                    if (auto v = text_if(first, "state"))
                        outcome.host_integration_state = *v;
                    outcome.router_config_changed = true_at(first, "router_config_changed");
                    if (auto v = text_if(first, "current_session_attachment"))
                        outcome.current_session_attachment = *v;
                    if (auto v = text_if(first, "teaching"))
                        outcome.teaching = *v;
                    outcome.host = text_or_empty(first, "host");
                }
            }
        }
        // Stays unset unless the helper sent an array, so an empty list and no answer remain
        // distinct. The supported hosts below follow the same rule.
        if (auto it = a.find("host_capabilities"); it != a.end() && it->is_array())
            outcome.host_capabilities = std::vector<Json>(it->begin(), it->end());
        if (auto it = a.find("supported_host_integrations"); it != a.end() && it->is_array()) {
            std::vector<std::string> hosts;
            // Elements that are not strings are skipped: ["a", 3] gives one host.
            for (auto const& item : *it)
                if (item.is_string())
                    hosts.push_back(item.get<std::string>());
            outcome.supported_host_integrations = hosts;
        }
    }
    outcome.supports_batch_probe = true_at(a, "supports_batch_probe");
    outcome.supports_vrq_targets = true_at(a, "supports_vrq_targets");
    outcome.supports_vrq_unified_install = unified;
    return outcome;
}

namespace {

// Shared by all the entry points. Failure to start, failure while waiting, a time-out and an
// unparsable answer each give their own error text. The exit status is not consulted; the printed
// answer decides.
std::expected<HelperOutcome, std::string> run_helper(std::filesystem::path const& agentd, std::string const& request,
                                                     std::optional<std::filesystem::path> const& data_dir,
                                                     std::chrono::milliseconds limit)
{
    common::ProcessSpec spec;
    spec.program = agentd.string();
    // The request travels as one argument, not through standard input.
    spec.args = { "setup-helper", request };
    if (data_dir)
        spec.set_env = { { "QUILLMERE_DATA_DIR", data_dir->string() } };
    spec.timeout = limit;
    // 4 << 20 is 4,194,304.
    spec.output_limit = 4u << 20;
    // The runner reads both pipes while it waits, so a large answer cannot
    // stall the helper into looking like a time-out.
    auto run = common::run_process_typed(spec);
    if (!run) {
        if (run.error().stage == common::ProcessError::Stage::Wait)
            return std::unexpected("wait for setup-helper: " + run.error().reason());
        return std::unexpected("spawn setup-helper: " + run.error().reason());
    }
    // Checked before parsing, so partial output from a helper that ran out of time is not taken as
    // an answer. Whole seconds print as seconds: 20000 ms gives "20s", 1500 ms gives "1500ms".
    if (run->timed_out)
        return std::unexpected("setup-helper did not answer within "
                               + (limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s"
                                                            : std::to_string(limit.count()) + "ms"));
    return helper_outcome_from_output(run->out, run->err);
}

}

std::expected<HelperOutcome, std::string> run_setup_helper(std::filesystem::path const& agentd,
                                                           std::string const& request, std::chrono::milliseconds limit)
{
    return run_helper(agentd, request, std::nullopt, limit);
}

// Sends a request that already carries `confirm: true`, so any confirmation by the user has to
// come before this call.
std::expected<HelperOutcome, std::string> setup_install(std::filesystem::path const& agentd,
                                                        std::optional<std::string> const& host_integration, bool force)
{
    return run_setup_helper(agentd, install_request(host_integration, force), kSetupHelperRunLimit);
}

// Sends the fixed probe request; only the data folder and the limit vary. Without a folder,
// QUILLMERE_DATA_DIR is not set by this code.
std::expected<HelperOutcome, std::string> run_setup_helper_bounded(std::filesystem::path const& agentd,
                                                                   std::optional<std::filesystem::path> const& data_dir,
                                                                   std::chrono::milliseconds limit)
{
    return run_helper(agentd, kProbeRequest, data_dir, limit);
}

// Success means the helper answered, not that provisioning is complete. An answer without a
// `provisioning` object gives a view of empty strings.
std::expected<ProvisioningView, std::string> provisioning_verdict_at(std::filesystem::path const& agentd,
                                                                     std::filesystem::path const& data_dir,
                                                                     std::chrono::milliseconds limit)
{
    auto answer = run_setup_helper_bounded(agentd, data_dir, limit);
    if (!answer)
        return std::unexpected(answer.error());
    return answer->provisioning;
}

// Probes up to 20 times and returns at once when the state is "runtime_ready". Otherwise it
// returns the last answer that could be read, so a value does not mean ready and callers must
// check setup_state. Nullopt means that no attempt gave a readable answer.
std::optional<HelperOutcome> wait_runtime_ready(std::filesystem::path const& agentd, Sleeper const& sleep)
{
    std::optional<HelperOutcome> kept;
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (auto answer = run_setup_helper(agentd, kProbeRequest)) {
            if (answer->setup_state == "runtime_ready")
                return std::move(*answer);
            // A later failed probe leaves this value alone, so one bad run does not lose the
            // latest known state.
            kept = std::move(*answer);
        }
        // Also runs after the last attempt, so giving up costs 20 x 500 ms = 10 s of sleep on top
        // of the probes' own time. The sleeper is passed in, which lets a caller replace the real
        // wait.
        sleep(std::chrono::milliseconds(500));
    }
    return kept;
}

}
