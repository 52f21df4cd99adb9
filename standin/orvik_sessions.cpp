/*
 * Answers the connect-code, seat-rule and program-launch routes, keeping its records in JSON files
 * that are read, changed and written back within one request. orvik_session_route picks the
 * handler from path and method, and a handler takes its named ControlLock before it loads a
 * CodeStore or RuleStore. Edits stay in memory until save(), so a handler that returns an error
 * before saving leaves the file as it was. Connect codes live in the data folder passed in, while
 * seat rules live under orvik_root(). Launching shares allow_here and the seat-rules lock with the
 * allow route, so both paths leave the same kind of rule behind.
 */
#include "standin/orvik_sessions.h"
#include "standin/store.h"
#include "standin/binding_history.h"
#include "standin/control.h"
#include "common/files.h"
#include "common/query.h"
#include "common/text.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

constexpr std::string_view kCodeRoutes = "/api/v1/orvik/connect-code/";
constexpr std::string_view kRuleRoute = "/api/v1/orvik/seat-rules";
constexpr std::int64_t kCodeLifetimeMs = 10 * 60 * 1000;
// Holds 32 symbols, and 32 divides 256 evenly, so taking a random byte modulo the size favours no
// symbol. An alphabet of another length, such as 31, would make some symbols more likely than
// others.
constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Gives nothing both for text that does not parse and for JSON of another kind, such as an array,
// so callers can index the result by key without checking again.
std::optional<Json> body_object(std::string const& body)
{
    auto parsed = common::parse_json(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return *parsed;
}

// ---- connect codes --------------------------------------------------------

bool code_id_shape(std::string const& id)
{
    // Lengths 1 to 64 pass and 65 fails. The test below 0x80 comes first so that isalnum cannot
    // let in a high byte that the current locale counts as a letter. The ids made here, "cc_" and
    // hex digits, fit.
    return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](unsigned char c) {
        return (c < 0x80 && std::isalnum(c)) || c == '-' || c == '_';
    });
}

std::string new_code()
{
    // Needs 16 hex digits, two for each of the eight symbols. The pair "ff" is 255, and 255 % 32 =
    // 31 picks 'Z'; "21" is 33, and 33 % 32 = 1 picks '1'.
    auto bytes = common::random_hex(8);
    std::string code = "QM";
    for (std::size_t i = 0; i < 8; ++i)
        code.push_back(kCodeAlphabet[std::stoi(bytes.substr(i * 2, 2), nullptr, 16) % kCodeAlphabet.size()]);
    return code;
}

// One request's working copy of the codes file. `file` must stay declared before `store`, because
// members are initialised in that order and `store` is read from `file`. Build it only with the
// connect-codes lock held, or two requests could each write back a copy that lacks the other's
// change.
struct CodeStore {
    fs::path file;
    Json store;
    explicit CodeStore(fs::path const& data_dir)
        : file(data_dir / "connect-codes.json")
        , store(read_object(file))
    {
        if (!store["codes"].is_array())
            store["codes"] = Json::array();
    }
    // The pointer leads into the array inside `store`, so edits through it are what save() writes.
    // Adding or erasing codes may leave it dangling.
    Json* find(std::string const& id)
    {
        for (auto& code : store["codes"])
            if (code.value("connect_code_id", "") == id)
                return &code;
        return nullptr;
    }
    void save() const { write_object(file, store); }
};

// An open code past its expiry has expired, whoever asks.
void age(Json& code)
{
    // Only open states can expire; "used" and "revoked" stay as they are however old the code is.
    // An expiry equal to the present moment already counts as past, and a record without one reads
    // as 0 and so expires at once. The change is made in memory, and the caller must save it.
    auto state = code.value("state", "");
    if ((state == "issued" || state == "claimed") && code.value("expires_at_ms", std::int64_t(0)) <= now_ms())
        code["state"] = "expired";
}

void connect_code_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view action,
                        std::string_view target, std::string const& body)
{
    // Taken before the file is read and held until the answer is sent, so the read, the change and
    // the write act as one step for others using this lock.
    ControlLock lock("connect-codes.lock");
    CodeStore codes(data_dir);
    if (action == "create") {
        Json code = Json::object();
        code["connect_code_id"] = "cc_" + common::random_hex(8);
        code["orvik_id"] = orvik;
        code["code"] = new_code();
        code["state"] = "issued";
        code["expires_at_ms"] = now_ms() + kCodeLifetimeMs;
        codes.store["codes"].push_back(code);
        codes.save();
        return send_json_answer(fd, 200, code);
    }
    // Status carries its id in the query string, the other actions in the JSON body. A missing id,
    // a body that is no object and an id that is not a string all leave this empty and end in the
    // same 400.
    std::optional<std::string> id;
    if (action == "status") {
        id = common::query_value(target, "connect_code_id");
    } else if (auto request = body_object(body); request && (*request)["connect_code_id"].is_string()) {
        id = (*request)["connect_code_id"].get<std::string>();
    }
    if (!id || !code_id_shape(*id))
        return send_error(fd, 400, "invalid_connect_code_id", "That connect code id is not one this daemon makes.");
    auto* code = codes.find(*id);
    if (!code)
        return send_error(fd, 404, "connect_code_not_found", "This daemon knows no connect code with that id.");
    // Ageing comes before any decision, so a claimed code past its expiry is seen as "expired" and
    // revoke-unused answers it with 200 instead of 409.
    age(*code);
    // A copy of the state after ageing. The tests below use it, so they still see the old state
    // once the record itself has been changed.
    auto state = code->value("state", "");
    // Everything but a used code becomes "revoked", including a claimed or expired one. For a used
    // code the state stays and the answer further down is {"revoked": false}, still with status
    // 200.
    if (action == "revoke" && state != "used")
        (*code)["state"] = "revoked";
    if (action == "revoke-unused") {
        if (state == "claimed") {
            codes.save();
            return send_error(fd, 409, "connect_code_claimed", "A chat has claimed this code; it cannot be replaced now.");
        }
        // Only an issued code changes here. One that is expired, used or already revoked falls
        // through and is answered with the state it has.
        if (state == "issued")
            (*code)["state"] = "revoked";
    }
    // Status requests save too, which is how an expiry noticed by age() reaches the file.
    codes.save();
    if (action == "revoke")
        return send_json_answer(fd, 200, Json { { "revoked", (*code)["state"] == "revoked" } });
    send_json_answer(fd, 200, *code);
}

void settle_code(int fd, fs::path const& data_dir, std::string const& body)
{
    auto request = body_object(body);
    if (!request)
        return send_error(fd, 400, "invalid_request", "The request body must be a JSON object.");
    // The same lock name as in connect_code_route, so settling a code cannot interleave with its
    // creation, status or revocation.
    ControlLock lock("connect-codes.lock");
    CodeStore codes(data_dir);
    auto* code = codes.find(request->value("connect_code_id", ""));
    if (!code)
        return send_error(fd, 404, "connect_code_not_found", "This daemon knows no connect code with that id.");
    auto action = request->value("action", "");
    if (action == "claim") {
        (*code)["state"] = "claimed";
    } else if (action == "use") {
        (*code)["state"] = "used";
        (*code)["trusted_program_name"] = request->value("program", "");
        // The upper-cased digits go into both the code's record and the binding history, so both
        // carry the same reference. A draw of "0a1b2c3d" gives "SESS-0A1B2C3D".
        auto hex = common::random_hex(4);
        std::ranges::transform(hex, hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        (*code)["binding_reference"] = "SESS-" + hex;
        // Host and program are left out when absent or empty, so the history entry has no blank
        // fields. The code record differs: it stores an empty program name when none was sent.
        Json bound = Json::object();
        if (auto host = common::string_at(*request, "host"); host && !host->empty())
            bound["host_id"] = *host;
        if (auto program = common::string_at(*request, "program"); program && !program->empty())
            bound["host_program"] = *program;
        append_binding_history(data_dir, "bind", "SESS-" + hex, bound);
    } else if (action == "reject") {
        (*code)["last_rejection"] = Json { { "reason", request->value("reason", "") }, { "host", request->value("host", "") } };
    } else {
        // Returns before save(), so an unknown action changes nothing on disk.
        return send_error(fd, 400, "invalid_action", "The action is claim, use or reject.");
    }
    codes.save();
    send_json_answer(fd, 200, *code);
}

// ---- seat rules -----------------------------------------------------------

Json known_apps() { return Json::array({ "claude", "codex", "cursor" }); }

// Display names keyed by app label. Each label in known_apps() needs an entry here, because
// launch_route looks the name up by index and would otherwise list the app with a null name.
Json app_names()
{
    return Json { { "claude", "Claude Code" }, { "codex", "Codex" }, { "cursor", "Cursor" } };
}

bool app_label(Json const& app)
{
    // Letters must be lower case and the first character a letter or digit: "codex" and "my-app.2"
    // pass, while "Codex", "-app" and "" fail. A JSON null fails too, which is how callers turn
    // away a request with no "app" key.
    if (!app.is_string())
        return false;
    auto const& text = app.get_ref<std::string const&>();
    if (text.empty() || text.size() > 64)
        return false;
    auto lower_or_digit = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(static_cast<unsigned char>(text.front())))
        return false;
    return std::ranges::all_of(text, [&](unsigned char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// Tells only whether the label is in the built-in list. An unknown app can still have a rule; the
// answer is passed on as "app_known" and refuses nothing.
bool app_known(std::string const& app)
{
    auto known = known_apps();
    return std::ranges::find(known, Json(app)) != known.end();
}

// Loads on construction, so the seat-rules lock must be held first. `file` is declared before
// `store` because the second initialiser uses it.
struct RuleStore {
    fs::path file = orvik_root() / "standin-seat-rules.json";
    Json store = read_object(file);
    RuleStore()
    {
        // Makes both lists arrays even when the file lacks them, so the other methods can loop
        // over and append to them without checking.
        for (auto key : { "rules", "history" })
            if (!store[key].is_array())
                store[key] = Json::array();
    }
    Json* rule(std::string const& app)
    {
        for (auto& rule : store["rules"])
            if (rule.value("app", "") == app)
                return &rule;
        return nullptr;
    }
    // Keeps one history entry per app, and the entry outlives the rule. For an app already listed,
    // the first `made_by` stays and the flag can only go from false to true: allowing an app again
    // after its owner removed it leaves owner_switched_off set.
    void remember(std::string const& app, std::string const& made_by, bool owner_off)
    {
        for (auto& entry : store["history"])
            if (entry.value("app", "") == app) {
                if (owner_off)
                    entry["owner_switched_off"] = true;
                return;
            }
        store["history"].push_back(Json { { "app", app }, { "made_by", made_by }, { "owner_switched_off", owner_off } });
    }
    void save() const { write_object(file, store); }
};

// Builds the answer form of a rule, filling gaps in the stored record with defaults. `this_orvik`
// is worked out per request, so the same stored rule reads true from one daemon and false from
// another.
Json rule_view(Json const& rule, std::string const& orvik)
{
    return Json { { "rule_id", rule.value("rule_id", "") },
                  { "app", rule.value("app", "") },
                  { "orvik_id", rule.value("orvik_id", "") },
                  { "this_orvik", rule.value("orvik_id", "") == orvik },
                  { "enabled", rule.value("enabled", false) },
                  { "made_by", rule.value("made_by", "desktop") },
                  { "seated", rule.value("seated", false) },
                  { "app_known", app_known(rule.value("app", "")) },
                  { "owner_switched_off", rule.value("owner_switched_off", false) } };
}

void add_lists(Json& answer, RuleStore const& rules)
{
    answer["known_apps"] = known_apps();
    answer["rule_history"] = rules.store["history"];
    answer["app_names"] = app_names();
}

// Allows `app` here: the edit answer's block, saved.
Json allow_here(RuleStore& rules, std::string const& app, std::string const& orvik)
{
    // Expects the caller to hold the seat-rules lock, and saves before returning. If A holds a
    // seated, enabled rule and B allows the app, the rule moves to B with changed and ended_seat
    // both true; a second call from B reports both false.
    bool changed = false, ended = false;
    auto* rule = rules.rule(app);
    if (!rule) {
        rules.store["rules"].push_back(Json { { "rule_id", "rule_" + common::random_hex(6) }, { "app", app },
                                              { "orvik_id", orvik }, { "enabled", true }, { "made_by", "desktop" },
                                              { "seated", false } });
        rules.remember(app, "desktop", false);
        // Fetched after the append, since the lookup above found nothing to point at.
        rule = &rules.store["rules"].back();
        changed = true;
    } else {
        if ((*rule)["orvik_id"] != orvik) {
            // Read before the seat is cleared below; afterwards it would be false every time.
            ended = (*rule).value("seated", false);
            (*rule)["orvik_id"] = orvik;
            (*rule)["seated"] = false;
            changed = true;
        }
        if (!(*rule).value("enabled", false)) {
            (*rule)["enabled"] = true;
            changed = true;
        }
    }
    Json answer { { "changed", changed }, { "ended_seat", ended }, { "rule", rule_view(*rule, orvik) },
                  { "app_known", app_known(app) } };
    add_lists(answer, rules);
    rules.save();
    return answer;
}

void seat_rule_route(int fd, std::string const& orvik, std::string_view method, std::string_view action,
                     std::string const& body)
{
    ControlLock lock("seat-rules.lock");
    RuleStore rules;
    if (method == "GET" && action.empty()) {
        Json answer { { "orvik_id", orvik }, { "rules", Json::array() } };
        for (auto const& rule : rules.store["rules"])
            answer["rules"].push_back(rule_view(rule, orvik));
        add_lists(answer, rules);
        return send_json_answer(fd, 200, answer);
    }
    // From here on the routes are edits, and all of them need a valid app label in the body.
    auto request = body_object(body);
    if (!request || !app_label((*request)["app"]))
        return send_error(fd, 400, "seat_rule_invalid_app", "That is not the name of an AI app.");
    auto app = (*request)["app"].get<std::string>();
    if (action == "/allow")
        return send_json_answer(fd, 200, allow_here(rules, app, orvik));
    // Switch and remove act only on a rule that points at this orvik. Allow was handled above
    // because it may create a rule or take one over from elsewhere.
    auto* rule = rules.rule(app);
    if (!rule || (*rule)["orvik_id"] != orvik)
        return send_error(fd, 409, "seat_rule_elsewhere", "That app has no rule pointing at this ORvik.");
    // Saved now because switching off clears the flag and removal destroys the record, yet the
    // answer must still say whether a seat ended.
    bool seated = rule->value("seated", false);
    Json answer = Json::object();
    if (action == "/switch") {
        if (!(*request)["enabled"].is_boolean())
            return send_error(fd, 400, "seat_rule_invalid_enabled", "Say whether the rule is switched on.");
        bool enabled = (*request)["enabled"].get<bool>();
        bool changed = rule->value("enabled", false) != enabled;
        (*rule)["enabled"] = enabled;
        if (!enabled) {
            (*rule)["owner_switched_off"] = true;
            (*rule)["seated"] = false;
            rules.remember(app, rule->value("made_by", "desktop"), true);
        }
        // A seat ends only when this call turned an enabled, seated rule off. Switching off a rule
        // that was already off reports false for both.
        answer = Json { { "changed", changed }, { "ended_seat", changed && !enabled && seated },
                        { "rule", rule_view(*rule, orvik) } };
    } else if (action == "/remove") {
        // Runs before the erase, while `rule` still points at a live record to read `made_by`
        // from.
        rules.remember(app, rule->value("made_by", "desktop"), true);
        auto& list = rules.store["rules"];
        // The search finds an entry, because rules.rule(app) found one above under the same lock.
        // After the erase `rule` must not be used, so the answer carries null in its place.
        list.erase(std::ranges::find_if(list, [&](Json const& one) { return one.value("app", "") == app; }));
        answer = Json { { "changed", true }, { "ended_seat", seated }, { "rule", nullptr } };
    } else {
        return send_error(fd, 404, "not_found", "The stand-in daemon has no such seat-rule route.");
    }
    answer["app_known"] = app_known(app);
    add_lists(answer, rules);
    rules.save();
    send_json_answer(fd, 200, answer);
}

std::string copy_text(std::string const& orvik)
{
    return "Use Quillmere and connect to the ORvik " + orvik + ".";
}

void launch_route(int fd, std::string const& orvik, std::string_view method, std::string_view path,
                  std::string const& body)
{
    auto names = app_names();
    if (method == "GET" && path == "/api/v1/orvik/launch/apps") {
        Json apps = Json::array();
        for (auto const& app : known_apps())
            apps.push_back(Json { { "app", app }, { "app_name", names[app.get<std::string>()] }, { "terminal", true },
                                  { "available", false }, { "outcome", "not_available" } });
        return send_json_answer(fd, 200, Json { { "orvik_id", orvik }, { "copy_text", copy_text(orvik) }, { "apps", apps } });
    }
    auto request = body_object(body);
    if (!request || !app_label((*request)["app"]))
        return send_error(fd, 400, "launch_invalid_app", "That is not the name of an AI app.");
    auto app = (*request)["app"].get<std::string>();
    // Taken here because allow_here does no locking itself, and before RuleStore because building
    // that reads the file.
    ControlLock lock("seat-rules.lock");
    RuleStore rules;
    auto seat_rule = allow_here(rules, app, orvik);
    // An app without a display name is shown by its label, so "my-app" is named "my-app".
    send_json_answer(fd, 200, Json { { "outcome", "not_available" }, { "app", app },
                                     { "app_name", names.value(app, app) }, { "orvik_id", orvik },
                                     { "message", "This stand-in opens no programs." },
                                     { "copy_text", copy_text(orvik) }, { "seat_rule", seat_rule } });
}

}

// Returns false without writing to `fd` when path or method does not match, which leaves the
// request open for the caller. Once a handler runs the result is true, even if the handler
// answered with an error.
bool orvik_session_route(int fd, fs::path const& data_dir, std::string const& orvik, std::string_view method,
                         std::string_view target, std::string const& body)
{
    // Without a '?' find gives npos, and substr then keeps the whole target. The full target still
    // goes to the code route, which reads the id from its query.
    auto path = target.substr(0, target.find('?'));
    if (path.starts_with(kCodeRoutes)) {
        auto action = path.substr(kCodeRoutes.size());
        // Status is the one code action read with GET; the other three need POST. An unknown
        // action is turned down here and never reaches the handler.
        bool get = action == "status";
        if ((get && method != "GET") || (!get && method != "POST")
            || !(get || action == "create" || action == "revoke" || action == "revoke-unused"))
            return false;
        connect_code_route(fd, data_dir, orvik, action, target, body);
        return true;
    }
    if (path == "/api/v1/standin/connect-code/settle" && method == "POST") {
        settle_code(fd, data_dir, body);
        return true;
    }
    if (path.starts_with(kRuleRoute)) {
        // What follows the prefix keeps its slash, as in "/allow", and is empty for the plain
        // list, the only form that takes GET.
        auto action = path.substr(kRuleRoute.size());
        if ((action.empty() && method != "GET") || (!action.empty() && method != "POST"))
            return false;
        seat_rule_route(fd, orvik, method, action, body);
        return true;
    }
    if ((path == "/api/v1/orvik/launch/apps" && method == "GET") || (path == "/api/v1/orvik/launch" && method == "POST")) {
        launch_route(fd, orvik, method, path, body);
        return true;
    }
    return false;
}

}
