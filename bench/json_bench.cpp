// Parse time of large JSON: objects of 10,000, 100,000 and 300,000 keys and
// a 64 MiB daemon-style answer (many small records), read by
//   old_ordered  the ordered parse the common reader used to be,
//   old_strict   the repeated-key-refusing parse the file readers used to be,
//   reader       the common reader, a repeated key keeping its last value,
//   reader_strict the common reader refusing repeated keys,
//   plain_json   nlohmann's unordered `json` parse of the same bytes.
// The old readers are kept here, callable, so before and after run side by
// side. The old readers' large objects take minutes; they run once.

#include "common/json.h"
#include "common/testing/large_json.h"

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using quillmere::common::Json;

enum class Reader { OldOrdered, OldStrict, New, NewStrict, Plain };

// The common reader as it was: nlohmann's ordered parse, which looks every
// key up with a linear search while inserting.
bool old_ordered(std::string const& text)
{
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    return !value.is_discarded();
}

// The file readers as they were: the ordered parse plus a set of keys per
// open object, fed by the parse callback.
bool old_strict(std::string const& text)
{
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string()
                && !open_objects.back().insert(parsed.get<std::string>()).second)
                duplicate = true;
            break;
        default:
            break;
        }
        return true;
    };
    try {
        [[maybe_unused]] auto value = Json::parse(text.begin(), text.end(), watch, true);
        return !duplicate;
    } catch (Json::exception const&) {
        return false;
    }
}


// An answer of the most the daemon link reads: a list of small records with
// texts, numbers, flags and a nested object each.
std::string answer_of_64_mib()
{
    constexpr std::size_t kSize = 64u << 20;
    std::string text = R"({"data":{"items":[)";
    for (std::size_t i = 0; text.size() < kSize - 512; ++i) {
        if (i)
            text += ',';
        auto n = std::to_string(i);
        text += R"({"id":"item-)" + n + R"(","title":"Record number )" + n
            + R"( with some ordinary text in it","count":)" + n + R"(,"ratio":0.)" + n
            + R"(,"done":false,"tags":["a","b"],"meta":{"created_at":1765000000,"by":"orvik-)" + n + R"("}})";
    }
    return text + "]}}";
}

std::string const& document(std::string const& name)
{
    static std::map<std::string, std::string> documents;
    auto& text = documents[name];
    if (text.empty())
        text = name == "answer_64MiB" ? answer_of_64_mib() : quillmere::testing::object_text(std::stoul(name.substr(5)));
    return text;
}

bool read_with(Reader reader, std::string const& text)
{
    switch (reader) {
    case Reader::OldOrdered:
        return old_ordered(text);
    case Reader::OldStrict:
        return old_strict(text);
    case Reader::New:
        return quillmere::common::read_json(text).has_value();
    case Reader::NewStrict:
        return quillmere::common::read_json(text, quillmere::common::DuplicateKeys::Refuse).has_value();
    case Reader::Plain:
        return !nlohmann::json::parse(text.begin(), text.end(), nullptr, false).is_discarded();
    }
    return false;
}

void parse(benchmark::State& state, Reader reader, std::string const& name)
{
    auto const& text = document(name);
    // One untimed read first: the first large read of a process pays for
    // fresh memory pages, which would otherwise land on whichever reader
    // happens to run first. The old readers' minutes-long reads skip it.
    if (reader != Reader::OldOrdered && reader != Reader::OldStrict)
        read_with(reader, text);
    for (auto _ : state)
        if (!read_with(reader, text))
            state.SkipWithError("the document did not parse");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}

int main(int argc, char** argv)
{
    struct Named {
        char const* name;
        Reader reader;
    } const readers[] = {
        { "old_ordered", Reader::OldOrdered }, { "old_strict", Reader::OldStrict }, { "reader", Reader::New },
        { "reader_strict", Reader::NewStrict }, { "plain_json", Reader::Plain },
    };
    for (auto const* name : { "keys_10000", "keys_100000", "keys_300000", "answer_64MiB" }) {
        for (auto const& r : readers) {
            auto* bench = benchmark::RegisterBenchmark((std::string(name) + "/" + r.name).c_str(), parse, r.reader,
                                                       std::string(name));
            bench->Unit(benchmark::kMillisecond);
            bool old_on_large_object = (r.reader == Reader::OldOrdered || r.reader == Reader::OldStrict)
                && std::string(name) != "keys_10000" && std::string(name) != "answer_64MiB";
            if (old_on_large_object)
                bench->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
