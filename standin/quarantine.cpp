#include "standin/quarantine.h"
#include "standin/store.h"
#include "standin/control.h"

#include "common/files.h"
#include "common/text.h"

#include <system_error>

namespace quillmere::standin {

namespace fs = std::filesystem;
using common::Json;

namespace {

// Every change of the file takes its lock for the whole read and write.
constexpr Store kQuarantine { "quarantine.json", "quarantine.lock" };

Json read_quarantine(fs::path const& data_dir)
{
    auto store = kQuarantine.read(data_dir);
    list_in(store, "items");
    return store;
}

// The held item's position in the list, or the list's end.
std::size_t held_index(Json const& store, std::string const& item_id)
{
    auto const& items = store["items"];
    for (std::size_t at = 0; at < items.size(); ++at)
        if (!item_id.empty() && text(items[at], "item_id") == item_id && text(items[at], "status") == "quarantined")
            return at;
    return items.size();
}

// The held bytes of an item, addressed by a bare name only: a seeded name
// that is a path never reaches outside the incoming folder.
std::optional<fs::path> held_file(fs::path const& data_dir, Json const& item)
{
    auto name = text(item, "original_name");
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
    auto item_id = text(arguments, "item_id");
    ControlLock lock(kQuarantine.lock);
    auto store = read_quarantine(data_dir);
    auto index = held_index(store, item_id);
    // Never held, or another answer settled it meanwhile.
    if (index == store["items"].size())
        return status_answer("not_found", item_id);
    std::string status = settle(store["items"], index, held_file(data_dir, store["items"][index]));
    if (status != "error")
        kQuarantine.write(data_dir, store);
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
        payload["items"] = read_quarantine(data_dir)["items"];
        return payload;
    }
    if (tool == "quarantine_delete")
        return quarantine_delete(data_dir, arguments);
    return std::nullopt;
}

bool quarantine_item_held(fs::path const& data_dir, Json const& arguments)
{
    auto store = read_quarantine(data_dir);
    return held_index(store, text(arguments, "item_id")) < store["items"].size();
}

void hold_in_quarantine(fs::path const& data_dir, std::string const& name, std::int64_t size)
{
    ControlLock lock(kQuarantine.lock);
    auto store = read_quarantine(data_dir);
    Json item = Json::object();
    item["item_id"] = "q-" + common::random_hex(6);
    item["original_name"] = name;
    item["file_size"] = size;
    item["status"] = "quarantined";
    store["items"].push_back(std::move(item));
    kQuarantine.write(data_dir, store);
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
