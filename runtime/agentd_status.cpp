/*
 * Produces two JSON answers about the daemon executable that locate_agentd finds. status() runs it
 * with --version through probe_version, lets version_in_output pick the version from the output,
 * and grades that against required_agentd_version(). agentd_entrypoint() goes by the path and the
 * file's metadata instead. Both locate the executable afresh on each call and keep no state here,
 * so two calls can differ if the environment or the disk changes in between.
 */
#include "runtime/agentd_status.h"
#include "runtime/agentd_locator.h"
#include "common/env.h"
#include "common/text.h"
#include "common/version.h"

#include <sys/stat.h>

namespace quillmere::runtime::agentd_locator {

namespace {

using common::all_digits;
using common::split_version;

// Tells which characters may stay at either end of a version token; version_in_output strips the
// others. The ranges are plain ASCII, so the locale has no influence.
bool kept_edge(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}

// Walks the whitespace-separated tokens and returns the first whose leading three pieces are all
// digits. "quillmere-agentd 0.1.35 (abc)" passes over the name and yields "0.1.35"; "0.1" has too
// few pieces, and "(0.1.99)" fails because its first piece is "(0".
std::optional<std::string> version_in_output(std::string_view text)
{
    std::size_t at = 0;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at]))
            ++at;
        auto start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        auto token = text.substr(start, at - start);
        // Strips every leading lower-case v, so "vvv1.2.3" becomes "1.2.3". A capital V stays and
        // makes the first piece fail the digit test.
        while (!token.empty() && token.front() == 'v')
            token.remove_prefix(1);
        // Empty after trailing whitespace or for a token made only of v's. The scan position has
        // already moved on, so continuing cannot loop forever.
        if (token.empty())
            continue;
        auto pieces = split_version(token);
        // The size test must come first: it keeps the three index accesses in range.
        if (pieces.size() < 3 || !all_digits(pieces[0]) || !all_digits(pieces[1]) || !all_digits(pieces[2]))
            continue;
        while (!token.empty() && !kept_edge(token.front()))
            token.remove_prefix(1);
        // Trimming follows the shape test, so it cannot rescue "1.2.3,", which was rejected above.
        // It tidies the tail of an accepted token: "1.2.3-rc1)" is returned as "1.2.3-rc1".
        while (!token.empty() && !kept_edge(token.back()))
            token.remove_suffix(1);
        return std::string(token);
    }
    return std::nullopt;
}

ProbeOutcome probe_version(std::string const& path, AgentdRunLimits const& limits)
{
    common::ProcessSpec spec;
    spec.program = path;
    spec.args = { "--version" };
    auto result = run_agentd_bounded(std::move(spec), limits);
    // Only a program that was not found becomes NotFound. Other failures of the run, a stalled one
    // included, become NoVersion, which status() reports as "error" rather than "missing".
    if (!result)
        return { result.error().not_found ? ProbeOutcome::Kind::NotFound : ProbeOutcome::Kind::NoVersion, {} };
    // A failing exit discards the output even when it holds a version.
    if (!result->success())
        return { ProbeOutcome::Kind::NoVersion, {} };
    // Standard output comes first, so a version there wins over one on the error stream. The
    // newline keeps the last word of one from fusing with the first word of the other.
    auto text = common::replace_invalid_utf8(result->out) + "\n" + common::replace_invalid_utf8(result->err);
    auto version = version_in_output(text);
    if (!version)
        return { ProbeOutcome::Kind::NoVersion, {} };
    return { ProbeOutcome::Kind::Version, *version };
}

std::string required_agentd_version()
{
    auto value = common::env_var("QUILLMERE_DESKTOP_REQUIRED_AGENTD_VERSION");
    // An override that is blank or not valid UTF-8 counts as unset. An accepted one is returned as
    // written, so a short "0.2" appears that way in the answer and is compared as 0.2.0.
    if (value && common::is_valid_utf8(*value) && !common::trim(*value).empty())
        return *value;
    return std::string(kDefaultRequiredAgentdVersion);
}

Json status(AgentdRunLimits const& limits)
{
    auto found = locate_agentd();
    auto required = required_agentd_version();
    std::string recorded;
    if (found.installed_via)
        if (auto entry = found.installed_via->agentd_binary(); entry && entry->version)
            recorded = *entry->version;
    auto probe = probe_version(found.path, limits);
    std::string state;
    switch (probe.kind) {
    case ProbeOutcome::Kind::NotFound: state = "missing"; break;
    case ProbeOutcome::Kind::NoVersion: state = "error"; break;
    case ProbeOutcome::Kind::Version:
        // Compares numbers, not text: 0.1.4 is older than 0.1.35 although it sorts after it as a
        // string. A pre-release tail does not count, so 0.1.40-beta.1 satisfies 0.1.40.
        state = version_triplet(probe.version) >= version_triplet(required) ? "ready" : "version_too_old";
        break;
    }
    Json out = Json::object();
    out["state"] = state;
    out["path"] = found.path;
    out["version"] = probe.kind == ProbeOutcome::Kind::Version ? probe.version : recorded;
    out["required_version"] = required;
    out["service_state"] = probe.kind == ProbeOutcome::Kind::Version ? "installed" : "unknown";
    // A "missing" daemon is not offered repair, nor is one known only by the bare fallback name.
    out["repair_available"] = (state == "error" || state == "version_too_old") && found.source != AgentdSource::PathFallback;
    return out;
}

Json agentd_entrypoint()
{
    auto found = locate_agentd();
    std::string state;
    // Tested before stat, which would resolve a relative name against the current directory and
    // might judge an unrelated file.
    if (!std::filesystem::path(found.path).is_absolute()) {
        state = "not_absolute";
    } else {
        struct stat info {};
        // stat follows symbolic links, so a link is judged by its target. Only ENOENT reads as
        // "missing"; a path below a regular file fails with another error and reads as
        // "unreadable".
        if (::stat(found.path.c_str(), &info) != 0)
            state = errno == ENOENT ? "missing" : "unreadable";
        else if (!S_ISREG(info.st_mode))
            state = "missing";
        else
            // An executable this account must not run (writable by its group
            // or by others, or owned by an account other than this one or
            // root) is handed to no one. The answer has five state words
            // and the page knows only those; "not_executable" is the one that
            // holds here: the file is not one to execute, though its mode
            // bits allow it.
            state = (info.st_mode & 0111) && !candidate_refusal(found.path) ? "verified" : "not_executable";
    }
    Json agentd = Json::object();
    // The path is withheld only for a name that is not absolute; in the other states it is given,
    // so the caller can see which file was judged.
    agentd["path"] = state == "not_absolute" ? Json(nullptr) : Json(found.path);
    agentd["source"] = std::string(wire_word(found.source));
    agentd["state"] = state;
    Json out = Json::object();
    out["schema"] = std::string(DESKTOP_ENTRYPOINT_SCHEMA);
    out["agentd"] = agentd;
    out["shell_kind"] = "posix";
    return out;
}

}
