/*
 * Reads introduction options from one daemon and carries a teammate introduction through its open,
 * accept and complete legs. The first and last legs go to the sharing orvik's daemon and the
 * middle one to the teammate's, with `invite` and `response` handed on as opaque text. Each leg
 * needs the one before it, and the run stops at the first transport error, unusable answer or
 * unexpected outcome. A refusal by a daemon is returned as data marked with its leg, while an
 * error string means that no usable answer was obtained.
 */
#include "features/conversations/introductions.h"
#include "daemon_link/projection_records.h"
#include "daemon_link/registry.h"
#include "daemon_link/transport.h"

#include <chrono>

namespace quillmere::features::conversations {

namespace {

using common::Json;
using namespace std::chrono_literals;

constexpr auto kOptionsLimit = 10s;
// Applied to each leg separately, so the three legs of one introduction may be allowed up to 60
// seconds between them.
constexpr auto kLegLimit = 20s;

// Missing keys, values of another type and non-objects all read as empty text, so callers need
// just one check for emptiness.
std::string text_at(Json const& object, char const* key)
{
    if (!object.is_object())
        return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A leg's data object, or the unfinished text.
std::expected<Json, std::string> introduction_data(Json const& answer)
{
    if (answer.is_object())
        if (auto found = answer.find("data"); found != answer.end() && found->is_object())
            return *found;
    return std::unexpected(std::string(kIntroductionUnfinished));
}

// A transport error keeps its own text; only an answer without a `data` object is turned into the
// general unfinished message.
std::expected<Json, std::string> leg(daemon_link::RegistryRecord const& record, char const* path, Json const& body)
{
    auto answer = daemon_link::request_system_json(record, "POST", path, common::dump_json(body), kLegLimit);
    if (!answer)
        return std::unexpected(answer.error());
    return introduction_data(*answer);
}

Json context(std::string const& orvik_id, std::string const& owner_scope)
{
    Json out = Json::object();
    out["orvik_id"] = orvik_id;
    out["owner_scope"] = owner_scope;
    return out;
}

}

std::string introduction_outcome(Json const& data) { return text_at(data, "outcome"); }

// `data` must be an object, which holds for the legs because `introduction_data` lets nothing else
// through. Every successful return of the introduction goes through here, so the handed-over texts
// do not reach the caller.
Json introduction_public(Json data, std::string const& leg_name)
{
    data.erase("invite");
    data.erase("response");
    data["leg"] = leg_name;
    return data;
}

std::expected<Json, std::string> desktop_introduction_options_blocking(std::string const& orvik_id,
                                                                       std::string const& owner_scope,
                                                                       Json const& candidates)
{
    auto id = std::string(daemon_link::trim_unicode(orvik_id));
    if (id.empty())
        return std::unexpected(std::string("Choose the ORvik this share travels from."));
    auto record = daemon_link::record_for_orvik(id);
    if (!record)
        return std::unexpected(record.error());
    Json body = Json::object();
    body["context"] = context(id, std::string(daemon_link::trim_unicode(owner_scope)));
    body["candidates"] = candidates;
    auto answer = daemon_link::request_system_json(*record, "POST", "/api/v1/introduction/options",
                                                   common::dump_json(body), kOptionsLimit);
    if (!answer)
        return std::unexpected(answer.error());
    auto data = introduction_data(*answer);
    if (!data)
        return std::unexpected(data.error());
    auto options = data->find("options");
    if (options == data->end() || !options->is_array())
        return std::unexpected(std::string(kIntroductionUnfinished));
    // Only the `options` array is passed on; whatever else the daemon put into its data is left
    // behind.
    Json out = Json::object();
    out["options"] = *options;
    return out;
}

std::expected<Json, std::string> desktop_introduce_teammate_blocking(std::string const& from_orvik_id,
                                                                     Json const& teammate,
                                                                     std::string const& owner_scope)
{
    auto from = std::string(daemon_link::trim_unicode(from_orvik_id));
    if (from.empty())
        return std::unexpected(std::string("Choose the ORvik this share travels from."));
    auto teammate_id = std::string(daemon_link::trim_unicode(text_at(teammate, "orvik_id")));
    if (teammate_id.empty())
        return std::unexpected(std::string("Choose the ORvik to introduce."));
    // A blank name falls back to the trimmed id: a `display_name` of two spaces with the id `o2`
    // gives the label `o2`.
    auto label = std::string(daemon_link::trim_unicode(text_at(teammate, "display_name")));
    if (label.empty())
        label = teammate_id;
    auto source = daemon_link::record_for_orvik(from);
    if (!source)
        return std::unexpected(source.error());
    // Both records are looked up before the first leg, so an unknown teammate ends the call before
    // any daemon has been asked to open anything.
    auto target = daemon_link::record_for_orvik(teammate_id);
    if (!target)
        return std::unexpected(target.error());

    Json open_body = Json::object();
    open_body["context"] = context(from, owner_scope);
    open_body["candidate"] = teammate;
    auto opened = leg(*source, "/api/v1/introduction/open", open_body);
    if (!opened)
        return std::unexpected(opened.error());
    // Any outcome but `offer` is an answer, not an error: the caller gets the data with `leg` set
    // to `open` and can read the reason from it.
    if (introduction_outcome(*opened) != "offer")
        return introduction_public(std::move(*opened), "open");
    auto invite = text_at(*opened, "invite");
    if (invite.empty())
        return std::unexpected(std::string(kIntroductionUnfinished));

    // This leg goes to the teammate's daemon; sending it to `source` would have the inviting side
    // accept its own invite.
    auto accepted = leg(*target, "/api/v1/introduction/accept", Json { { "invite", invite } });
    if (!accepted)
        return std::unexpected(accepted.error());
    if (introduction_outcome(*accepted) != "accepted")
        return introduction_public(std::move(*accepted), "accept");
    auto response = text_at(*accepted, "response");
    if (response.empty())
        return std::unexpected(std::string(kIntroductionUnfinished));

    // Back to the daemon that opened the introduction, now with the teammate's id, label and
    // response. Its outcome is not checked here, so the caller must read it from the returned
    // data.
    Json complete_body = Json::object();
    complete_body["orvik_id"] = teammate_id;
    complete_body["teammate_label"] = label;
    complete_body["response"] = response;
    auto completed = leg(*source, "/api/v1/introduction/complete", complete_body);
    if (!completed)
        return std::unexpected(completed.error());
    return introduction_public(std::move(*completed), "complete");
}

}
