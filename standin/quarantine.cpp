#include "standin/quarantine.h"
#include "standin/control.h"

#include "common/files.h"
#include "common/text.h"

#include <system_error>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Every change of the file takes this lock for the whole read and write.
constexpr char kLock[] = "quarantine.lock";

fs::path store_path(fs::path const& data_dir) { return data_dir / "quarantine.json"; }

Json read_store(fs::path const& data_dir)
{
    Json store = Json::object();
    if (auto text = common::read_file(store_path(data_dir)))
        if (auto parsed = common::parse_json(*text); parsed && parsed->is_object())
            store = *parsed;
    if (!store.contains("items") || !store["items"].is_array())
        store["items"] = Json::array();
    return store;
}

void write_store(fs::path const& data_dir, Json const& store)
{
    (void)common::write_file_atomically(store_path(data_dir), common::dump_json(store));
}

std::string text_at(Json const& value, char const* key) { return common::string_at(value, key).value_or(""); }

// The held item's position in the list, or the list's end.
std::size_t held_index(Json const& store, std::string const& item_id)
{
    auto const& items = store["items"];
    for (std::size_t at = 0; at < items.size(); ++at)
        if (!item_id.empty() && text_at(items[at], "item_id") == item_id && text_at(items[at], "status") == "quarantined")
            return at;
    return items.size();
}

// The held bytes of an item, addressed by a bare name only: a seeded name
// that is a path never reaches outside the incoming folder.
std::optional<fs::path> held_file(fs::path const& data_dir, Json const& item)
{
    auto name = text_at(item, "original_name");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    return data_dir / "transfers" / "incoming" / name;
}

Json status_answer(std::string status, std::string const& item_id)
{
    Json payload = Json::object();
    payload["status"] = std::move(status);
    payload["item_id"] = item_id;
    return payload;
}

// Settles the held item named by `arguments` under the lock: `settle` acts
// on its store entry and held file and answers the status word to report;
// the store is written unless that word is "error".
template <typename Settle>
Json settle_held(fs::path const& data_dir, Json const& arguments, Settle settle)
{
    auto item_id = text_at(arguments, "item_id");
    ControlLock lock(kLock);
    auto store = read_store(data_dir);
    auto index = held_index(store, item_id);
    // Never held, or another answer settled it meanwhile.
    if (index == store["items"].size())
        return status_answer("not_found", item_id);
    std::string status = settle(store["items"], index, held_file(data_dir, store["items"][index]));
    if (status != "error")
        write_store(data_dir, store);
    return status_answer(std::move(status), item_id);
}

Json quarantine_delete(fs::path const& data_dir, Json const& arguments)
{
    return settle_held(data_dir, arguments, [](Json& items, std::size_t index, std::optional<fs::path> const& file) {
        if (file) {
            std::error_code ignored;
            fs::remove(*file, ignored);
        }
        items.erase(index);
        return "deleted";
    });
}

}

std::optional<Json> quarantine_tool(fs::path const& data_dir, std::string const& tool, Json const& arguments)
{
    if (tool == "quarantine_list") {
        Json payload = Json::object();
        payload["items"] = read_store(data_dir)["items"];
        return payload;
    }
    if (tool == "quarantine_delete")
        return quarantine_delete(data_dir, arguments);
    return std::nullopt;
}

bool quarantine_item_held(fs::path const& data_dir, Json const& arguments)
{
    auto store = read_store(data_dir);
    return held_index(store, text_at(arguments, "item_id")) < store["items"].size();
}

void hold_in_quarantine(fs::path const& data_dir, std::string const& name, std::int64_t size)
{
    ControlLock lock(kLock);
    auto store = read_store(data_dir);
    Json item = Json::object();
    item["item_id"] = "q-" + common::random_hex(6);
    item["original_name"] = name;
    item["file_size"] = size;
    item["status"] = "quarantined";
    store["items"].push_back(std::move(item));
    write_store(data_dir, store);
}

Json quarantine_release_committed(fs::path const& data_dir, Json const& arguments)
{
    return settle_held(data_dir, arguments, [&](Json& items, std::size_t index, std::optional<fs::path> const& file) {
        if (file && fs::is_regular_file(*file)) {
            std::error_code failed;
            fs::create_directories(data_dir / "released", failed);
            if (!failed)
                fs::rename(*file, data_dir / "released" / file->filename(), failed);
            if (failed)
                return "error";
        }
        items[index]["status"] = "released";
        return "released";
    });
}

}
