/*
 * Builds conversation listings from the seed files in the data folders. Both entry points go
 * through read_seed, which applies the contact aliases: the command line walks the registry and
 * merges every listed orvik into one printed object, while the route answers for a single folder
 * over the socket. Only the command line passes an orvik id, which is what makes read_seed fill in
 * missing identities.
 */
#include "standin/conversations.h"
#include "standin/contacts.h"
#include "common/files.h"
#include "common/json.h"
#include "standin/control.h"

#include <cstdio>

namespace quillmere::standin {

namespace {

namespace fs = std::filesystem;
using common::Json;

// These defaults are the result for an orvik without a usable seed file: no conversations, no
// direct record, and a stopped source.
struct Seed {
    Json conversations = Json::array();
    Json direct = nullptr;
    std::string source = "cold/stopped";
};

Seed read_seed(fs::path const& data_dir, std::string const& orvik_id)
{
    Seed seed;
    auto text = common::read_file(data_dir / "conversations.json");
    auto value = text ? common::parse_json(*text) : std::unexpected(std::string());
    if (!value || !value->is_object())
        return seed;
    // Each member is taken on its own, so a "conversations" of the wrong type is passed over while
    // "direct" and "source" still count.
    if (auto list = value->find("conversations"); list != value->end() && list->is_array())
        seed.conversations = *list;
    if (auto line = value->find("direct"); line != value->end())
        seed.direct = *line;
    if (auto source = common::string_at(*value, "source"))
        seed.source = *source;
    apply_contact_aliases(data_dir, seed.conversations);
    // An empty id means the records stay as seeded. Otherwise a record that already has an
    // "identity" keeps it.
    if (!orvik_id.empty()) {
        for (auto& record : seed.conversations)
            if (record.is_object() && !record.contains("identity"))
                record["identity"] = orvik_id;
        if (seed.direct.is_object() && !seed.direct.contains("identity"))
            seed.direct["identity"] = orvik_id;
    }
    return seed;
}

}

int run_orvik_conversations(std::vector<std::string> const& args)
{
    if (args.size() != 2 || args[1] != "--json") {
        std::fputs("error: orvik conversations takes only --json\n", stderr);
        return 2;
    }
    Json out = Json::object();
    out["conversations"] = Json::array();
    out["direct"] = Json::array();
    out["sources"] = Json::array();
    auto text = common::read_file(orvik_root() / "orviks.json");
    auto registry = text ? common::parse_json(*text) : std::unexpected(std::string());
    // A missing or malformed registry is not an error: the three lists are printed empty and the
    // exit code is 0.
    if (registry && registry->is_object() && registry->contains("orviks") && (*registry)["orviks"].is_array())
        for (auto const& record : (*registry)["orviks"]) {
            auto id = common::string_at(record, "orvik_id");
            auto data_dir = common::string_at(record, "data_dir");
            if (!id)
                continue;
            // An orvik registered without a data folder still gets its "sources" entry, with the
            // default source; one without an id is skipped altogether.
            auto seed = data_dir ? read_seed(*data_dir, *id) : Seed {};
            for (auto& item : seed.conversations)
                out["conversations"].push_back(std::move(item));
            // Only an object is listed, so a null "direct" adds nothing here, whereas the route
            // below passes it on as null.
            if (seed.direct.is_object())
                out["direct"].push_back(std::move(seed.direct));
            out["sources"].push_back(Json { { "orvik_id", *id }, { "status", "ok" }, { "source", seed.source } });
        }
    auto line = common::dump_json(out) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}

bool conversation_route(int fd, fs::path const& data_dir, std::string_view method, std::string_view path)
{
    if (method != "GET" || path != "/api/v1/conversation/summaries")
        return false;
    // The serving daemon's records already belong to it; a live answer
    // carries them as seeded.
    auto seed = read_seed(data_dir, "");
    Json data = Json::object();
    data["conversations"] = std::move(seed.conversations);
    data["direct"] = std::move(seed.direct);
    auto body = common::dump_json(Json { { "data", std::move(data) } });
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
    return true;
}

}
