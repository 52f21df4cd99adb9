#pragma once
// What the benches against stand-in daemons share: the time since a start in
// milliseconds, the median of some rounds, and a set of stand-ins started
// and registered under their orvik ids.

#include "common/json.h"
#include "standin/testing/standin_process.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace bench_kit {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value (the upper one of an even count); 0 for no values.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Standins {
    std::vector<std::unique_ptr<quillmere::standin::testing::StandinDaemon>> daemons;
    std::vector<quillmere::common::Json> records; // the registry's, in the order of the ids
};

// One running stand-in for each id, in their order, written to the registry;
// or why one could not start.
inline std::expected<Standins, std::string> serve_standins(std::vector<std::string> const& ids)
{
    Standins out;
    for (auto const& id : ids) {
        auto daemon = quillmere::standin::testing::StandinDaemon::start({ .orvik_id = id });
        if (!daemon)
            return std::unexpected("stand-in " + id + ": " + daemon.error());
        out.records.push_back((*daemon)->registry_record());
        out.daemons.push_back(std::move(*daemon));
    }
    quillmere::standin::testing::write_registry(out.records);
    return out;
}

// A stand-in script that answers every call of `tool` with `payload` (the
// tool's JSON text) as it stands: the daemon builds nothing, so a bench
// measures the desktop, not the daemon. `extra_keys` more members ("k0":0,
// …) stand in the envelope before its result.
inline quillmere::common::Json raw_tool_script(std::string const& tool, std::string payload, int extra_keys = 0)
{
    using quillmere::common::Json;
    Json item { { "type", "text" }, { "text", std::move(payload) } };
    Json envelope { { "jsonrpc", "2.0" }, { "id", "quillmere-desktop" } };
    for (int i = 0; i < extra_keys; ++i)
        envelope.get_ref<Json::object_t&>().emplace_back("k" + std::to_string(i), 0);
    envelope["result"] = { { "content", Json::array({ std::move(item) }) } };
    auto body = quillmere::common::dump_json(envelope);
    auto raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
    return Json { { "rules", Json::array({ Json { { "tool", tool }, { "raw", std::move(raw) } } }) } };
}

// `count` ids "<prefix><first>", "<prefix><first + 1>", ….
inline std::vector<std::string> numbered_ids(std::string const& prefix, int count, int first = 0)
{
    std::vector<std::string> ids;
    for (int i = first; i < first + count; ++i)
        ids.push_back(prefix + std::to_string(i));
    return ids;
}

}
