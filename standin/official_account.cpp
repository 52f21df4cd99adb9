/*
 * Answers account requests, one JSON line in and one out, either from a script file or from a
 * small account state machine. The loop logs each request, reads the script afresh, applies any
 * wait or early exit, and then takes the first source that fits: a verbatim line, a scripted body,
 * or the stored account. That account lives in a JSON file loaded anew for each such answer, so it
 * carries over between requests and between runs. An operation that changes the account saves it
 * before its reply is printed.
 */
#include "standin/official_account.h"
#include "standin/control.h"
#include "common/files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace quillmere::standin {

namespace {

constexpr std::uint64_t kDay = 86'400;
// The one code both verify (in "code") and close (in "email_reverification") accept.
constexpr char const* kCode = "12345678";
constexpr char const* kCurrentDevice = "dev_current_01";

std::uint64_t now_secs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::filesystem::path state_path() { return control_dir() / "official-account-state.json"; }

// The account this computer holds, kept between helper runs: "guest" at
// first, "signed_in" with its address, or "closed"; plus the address a
// sign-in or closure code was mailed to.
Json load_account()
{
    // This guest stands whenever the file is missing, is not JSON or holds something other than an
    // object. Parsing runs with exceptions off, so bad text gives a discarded value that fails
    // is_object().
    Json account { { "state", "guest" } };
    if (auto text = common::read_file(state_path())) {
        auto parsed = Json::parse(*text, nullptr, false);
        if (parsed.is_object())
            account = std::move(parsed);
    }
    return account;
}

void save_account(Json const& account) { (void)common::write_file_atomically(state_path(), account.dump()); }

// Never throws on odd input: a non-object, a missing key and a value of another type all give an
// empty string, so callers treat absent and empty alike.
std::string text_at(Json const& value, char const* key)
{
    return value.is_object() && value.contains(key) && value.at(key).is_string() ? value.at(key).get<std::string>()
                                                                                 : std::string();
}

// "o***@example.com": the first character, the mask, the domain.
std::string masked(std::string const& email)
{
    auto at = email.rfind('@');
    if (email.empty() || at == std::string::npos)
        return "***";
    return email.substr(0, 1) + "***" + email.substr(at);
}

Json snapshot(Json const& account)
{
    auto const now = now_secs();
    // Whole days since the epoch, so (day + 1) * kDay is the next UTC midnight. With now at
    // 90,000, day is 1 and the reset falls at 172,800.
    auto const day = now / kDay;
    auto const state = text_at(account, "state");
    bool const signed_in = state == "signed_in";
    Json out { { "state", state == "closed" ? "closed" : "active" }, { "server_unix_secs", now }, { "utc_day", day },
               { "resets_at_unix_secs", (day + 1) * kDay }, { "daily_limit_points", signed_in ? 1'000 : 0 },
               { "debited_points", signed_in ? 120 : 0 }, { "allocated_to_connections_points", 0 },
               { "password_set", signed_in && account.value("password_set", false) } };
    if (signed_in)
        out["masked_email"] = masked(text_at(account, "email"));
    if (state != "closed") {
        // 30 million committed and 10 million reserved leave 60 million of the signed-in limit and
        // 10 million of the guest's. The subtraction is unsigned, so a limit below 40 million
        // would wrap round.
        std::uint64_t const limit = signed_in ? 100'000'000 : 50'000'000;
        out["send_quota"] = Json { { "limit_bytes", limit }, { "committed_bytes", 30'000'000 },
                                   { "reserved_bytes", 10'000'000 }, { "available_bytes", limit - 40'000'000 },
                                   { "quota_generation", 1 }, { "policy_revision", 1 } };
    }
    return out;
}

Json refusal(char const* code) { return Json { { "error", Json { { "code", code } } } }; }

Json started()
{
    // One clock reading keeps retry_after_secs and next_request_at_unix_secs in step. The times
    // only inform the client: verify and close do not compare them with the clock.
    auto const now = now_secs();
    return Json { { "outcome", "started" }, { "expires_at_unix_secs", now + 600 }, { "retry_after_secs", 60 },
                  { "next_request_at_unix_secs", now + 60 } };
}

// What the plausible account answers an operation: the status and body.
std::pair<int, Json> answer_for(std::string const& operation, Json const& input)
{
    auto account = load_account();
    bool const signed_in = text_at(account, "state") == "signed_in";
    // Holds the account by reference, so pending_challenge reflects it at the moment of the call:
    // after verify has replaced the account, it is false.
    auto flagged = [&](Json body) {
        body["pending_challenge"] = !text_at(account, "pending_email").empty();
        body["sign_in_again"] = false;
        return body;
    };
    // Saves the account as it stands when called, so assign the new state first.
    auto done = [&] {
        save_account(account);
        return flagged(Json { { "completed", true } });
    };
    if (operation == "status" || operation == "refresh")
        return { 200, flagged(snapshot(account)) };
    if (operation == "start") {
        // The state stays as it was until verify. Input without an address stores an empty string,
        // which counts as no challenge pending.
        account["pending_email"] = text_at(input, "email");
        save_account(account);
        return { 200, flagged(started()) };
    }
    if (operation == "verify") {
        if (text_at(account, "pending_email").empty() || text_at(input, "code") != kCode)
            return { 400, flagged(refusal("invalid_proof")) };
        // The right side is built in full before the assignment, so the pending address is still
        // there to read. The fresh object drops pending_email, password_set and closing.
        account = Json { { "state", "signed_in" }, { "email", text_at(account, "pending_email") } };
        save_account(account);
        return { 200, flagged(snapshot(account)) };
    }
    if (operation == "devices") {
        if (!signed_in)
            return { 401, flagged(refusal("authentication_required")) };
        auto const now = now_secs();
        Json device { { "device_ref", kCurrentDevice }, { "created_at_unix_secs", now - 3'600 },
                      { "last_used_at_unix_secs", now }, { "expires_at_unix_secs", now + 30 * kDay },
                      { "is_current", true }, { "let_in_by_you", false }, { "join_ref", nullptr } };
        return { 200, flagged(Json { { "server_unix_secs", now }, { "devices", Json::array({ device }) },
                                     { "you_can_remove_others", true } }) };
    }
    if (operation == "passwordSet" || operation == "passwordRemove") {
        if (!signed_in)
            return { 401, flagged(refusal("authentication_required")) };
        account["password_set"] = operation == "passwordSet";
        save_account(account);
        return { 200, flagged(snapshot(account)) };
    }
    // A revoke that names another device matches no branch and ends at the 503 below.
    if (operation == "logout" || (operation == "revoke" && text_at(input, "device_ref") == kCurrentDevice)) {
        account = Json { { "state", "guest" } };
        return { 200, done() };
    }
    if (operation == "startClose") {
        if (!signed_in)
            return { 401, flagged(refusal("authentication_required")) };
        // The mark is kept in the state file, so close may come in a later run. Anything that
        // replaces the account, such as logout, drops it.
        account["closing"] = true;
        save_account(account);
        return { 200, flagged(started()) };
    }
    if (operation == "close") {
        if (!account.value("closing", false) || text_at(input, "email_reverification") != kCode)
            return { 400, flagged(refusal("invalid_proof")) };
        account = Json { { "state", "closed" } };
        return { 200, done() };
    }
    return { 503, refusal("service_unavailable") };
}

// Read for every request, so rules can change while the helper runs. A missing or malformed file
// means no rules, and the stored account answers.
Json script()
{
    auto text = common::read_file(control_dir() / "official-account.json");
    if (!text)
        return Json::object();
    auto parsed = Json::parse(*text, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

void log_request(Json const& id, std::string const& operation)
{
    // dump() escapes line breaks inside strings, so each request takes exactly one line of the
    // log.
    auto line = Json { { "id", id }, { "operation", operation } }.dump() + "\n";
    if (auto* file = std::fopen((control_dir() / "official-account.log").c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

}

int run_official_account_bridge()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = Json::parse(line, nullptr, false);
        // The id is echoed with whatever JSON type it came in. A line that is not an object gets
        // id 0 and an empty operation, which answer_for turns into a 503 unless a rule has that
        // empty key.
        Json id = request.is_object() && request.contains("id") ? request.at("id") : Json(0);
        std::string operation = request.is_object() ? request.value("operation", std::string()) : std::string();
        Json input = request.is_object() && request.contains("input") ? request.at("input") : Json::object();
        // Logged before any rule applies, so requests that stay silent, are held or end the helper
        // show up too.
        log_request(id, operation);
        auto rules = script();
        Json rule = rules.contains(operation) ? rules.at(operation) : Json();
        if (rule.is_object() && rule.value("silent", false)) {
            // There is one thread, so later requests wait out this hour as well.
            std::this_thread::sleep_for(std::chrono::hours(1));
            continue;
        }
        // Checked before the delay: a rule with both "exit" and "delay_ms" ends the helper at
        // once.
        if (rule.is_object() && rule.value("exit", false))
            std::exit(0);
        if (auto delay = rule.is_object() ? common::integer_at(rule, "delay_ms") : std::nullopt; delay && *delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
        // Held while the test does what must happen with the request in
        // flight, however long a busy machine takes; two minutes at most.
        if (auto name = rule.is_object() ? common::string_at(rule, "hold_until_file") : std::nullopt)
            for (int waited = 0; waited < 120'000 && !std::filesystem::exists(control_dir() / *name); waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string reply;
        if (rule.is_object() && rule.contains("reply_line") && rule.at("reply_line").is_string()) {
            // Sent without adding the id or checking that it is JSON, so a rule can produce a
            // broken or mismatched reply.
            reply = rule.at("reply_line").get<std::string>();
        } else if (rule.is_object() && rule.contains("body")) {
            // The status defaults to 200, and the stored account is neither read nor changed.
            reply = Json { { "id", id }, { "status", rule.value("status", 200) }, { "body", rule.at("body") } }.dump();
        } else {
            auto [status, body] = answer_for(operation, input);
            reply = Json { { "id", id }, { "status", status }, { "body", std::move(body) } }.dump();
        }
        // Flushed per reply, because a client on a pipe may wait for this line before it sends the
        // next.
        std::cout << reply << '\n' << std::flush;
    }
    return 0;
}

}
