#include "features/conversations/conversation_summaries.h"
#include "common/json_on_demand.h"
#include "common/json_text.h"
#include "features/conversations/conversation_rows.h"
#include "runtime/agentd_runner.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace quillmere::features::conversations {

namespace {

constexpr char const* kLabel = "conversation summaries";

// A listing walked without reading its records: the bytes of each record
// of the two lists, of `sources` and of any other member, in the listing's
// own text.
struct Layout {
    std::vector<std::string_view> conversations;
    std::vector<std::string_view> direct;
    std::optional<std::string_view> sources;
    std::vector<std::string_view> others;
};

// Nothing when the text is not laid out as the command line writes it (a
// key given twice, a list that is no array, anything but one object): such
// a listing is read whole instead, which also gives a malformed one its
// exact failure.
std::optional<Layout> layout_of(std::string_view text)
{
    common::JsonOnDemand listing(text);
    Layout out;
    std::set<std::string, std::less<>> keys;
    // The reader walks its own copy of the text: each part's bytes are
    // taken at the same place in the listing's.
    auto in_text = [&](std::string_view bytes) {
        return text.substr(static_cast<std::size_t>(bytes.data() - listing.text().data()), bytes.size());
    };
    auto part_bytes = [&](common::JsonPart& value) {
        auto bytes = value.bytes();
        return bytes ? std::optional(in_text(*bytes)) : std::nullopt;
    };
    bool read = listing.read([&](common::JsonPart& root) {
        return root.members([&](std::string_view key, common::JsonPart& value) {
            if (!keys.emplace(key).second)
                return false;
            if (key == "conversations" || key == "direct") {
                auto& list = key == "direct" ? out.direct : out.conversations;
                return value.kind() == common::JsonPart::Kind::Array && value.elements([&](common::JsonPart& record) {
                    auto bytes = part_bytes(record);
                    if (bytes)
                        list.push_back(*bytes);
                    return bytes.has_value();
                });
            }
            auto bytes = part_bytes(value);
            if (!bytes)
                return false;
            if (key == "sources")
                out.sources = *bytes;
            else
                out.others.push_back(*bytes);
            return true;
        });
    });
    if (!read)
        return std::nullopt;
    return out;
}

struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view> {}(bytes); }
};

// One listed record as built, shared by the listings that hold it.
struct Known {
    ListedRecord record;
    std::uint64_t serial = 0; // tells records apart for the digests' memory
    mutable std::uint64_t seen = 0; // the last read that listed it
    mutable std::size_t place = std::string_view::npos; // where in its list the last listing held it
    std::string text; // the row as the page's JSON text, written once when the record is built
};

// One listing as its records, in answer order, with what the answer and
// the activity probe take from it.
struct Listing {
    std::vector<std::shared_ptr<Known const>> conversations;
    std::vector<std::shared_ptr<Known const>> direct;
    Json sources = Json::array();
    ListedDigests digests;

    // The page's answer written once as text: each row's text was written
    // when its record was built, so a read of records already known writes
    // none of them again, and the reply writer sends the text as it is.
    Json answer(bool cached, std::int64_t as_of_ms) const
    {
        common::JsonTextWriter out;
        auto rows = [&out](std::vector<std::shared_ptr<Known const>> const& records) {
            out.text("[");
            bool first = true;
            for (auto const& record : records) {
                if (!record->record.row)
                    continue;
                if (!first)
                    out.text(",");
                first = false;
                out.text(record->text);
            }
            out.text("]");
        };
        out.text("{");
        out.key("conversations");
        rows(conversations);
        out.text(",");
        out.key("direct");
        rows(direct);
        out.text(",");
        out.key("sources");
        out.value(sources);
        out.text(",");
        out.key("cached");
        out.value(Json(cached));
        out.text(",");
        out.key("as_of_ms");
        out.value(Json(as_of_ms));
        out.text("}");
        return std::move(out).finish();
    }
};

// What the last listing built, by the bytes each record was built from.
// The command line writes an unchanged record with the same bytes, so a
// listing that changes a few records reads and builds only those, and
// takes again only the digests of the orviks they belong to; one that
// repeats the last listing builds nothing.
class ListingMemo {
public:
    std::expected<std::shared_ptr<Listing const>, std::string> build(std::string text)
    {
        std::lock_guard hold(m_lock);
        if (m_last && m_text == text)
            return m_last;
        std::optional<Listing> listing;
        if (auto layout = layout_of(text))
            listing = read(*layout, text);
        if (listing) {
            sweep(*listing);
            m_text = std::move(text);
        } else {
            m_text.reset();
            auto whole = runtime::parse_agentd_answer(text, kLabel);
            if (!whole)
                return std::unexpected(whole.error());
            listing = from_tree(*whole);
        }
        listing->digests = digests(*listing);
        m_last = std::make_shared<Listing const>(std::move(*listing));
        return m_last;
    }

private:
    using Book = std::unordered_map<std::string, std::shared_ptr<Known>, BytesHash, std::equal_to<>>;
    using Held = std::vector<std::shared_ptr<Known const>>;

    // One of the two lists: its records by their bytes, and where the last
    // listing's records stood in its text (offset and size, in list order).
    struct Shelf {
        Book book;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        std::vector<std::pair<std::size_t, std::size_t>> next;
    };

    struct Digest {
        std::vector<std::uint64_t> serials; // its records, then its Direct line's (0: none)
        std::string text;
    };

    std::shared_ptr<Known> make(Json const& record, ListedRecord (*listed)(Json const&))
    {
        auto known = std::make_shared<Known>(Known { listed(record), ++m_serials, m_reads });
        if (known->record.row)
            known->text = common::dump_json(*known->record.row);
        return known;
    }

    // The record of these bytes: the one the last listing held at `guess`
    // when its bytes are the same (as most are, which spares hashing them),
    // else the book's, else read and built now. `guess` moves on to where
    // the next record most likely stood, so that records shifted by one
    // that came or went still meet their old selves.
    std::shared_ptr<Known const> known(Shelf& shelf, Held const* held, std::size_t& guess, std::string_view bytes,
                                       ListedRecord (*listed)(Json const&))
    {
        if (held && m_text && guess < shelf.spans.size()) {
            auto [at, size] = shelf.spans[guess];
            if (size == bytes.size() && std::string_view(*m_text).substr(at, size) == bytes) {
                auto const& record = (*held)[guess++];
                record->seen = m_reads;
                return record;
            }
        }
        auto found = shelf.book.find(bytes);
        if (found == shelf.book.end()) {
            auto value = common::read_json_part(bytes, 2);
            if (!value)
                return nullptr;
            found = shelf.book.emplace(std::string(bytes), make(*value, listed)).first;
        } else if (found->second->place != std::string_view::npos) {
            guess = found->second->place + 1;
        }
        found->second->seen = m_reads;
        return found->second;
    }

    bool read_list(Shelf& shelf, Held const* held, std::vector<std::string_view> const& list, std::string_view text,
                   ListedRecord (*listed)(Json const&), Held& out)
    {
        out.reserve(list.size());
        shelf.next.clear();
        shelf.next.reserve(list.size());
        std::size_t guess = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto record = known(shelf, held, guess, list[i], listed);
            if (!record)
                return false;
            out.push_back(std::move(record));
            shelf.next.emplace_back(list[i].data() - text.data(), list[i].size());
        }
        return true;
    }

    // A listing from its bytes, reading only the records not met before.
    std::optional<Listing> read(Layout const& layout, std::string_view text)
    {
        ++m_reads;
        Listing out;
        if (!read_list(m_conversations, m_last ? &m_last->conversations : nullptr, layout.conversations, text,
                       listed_conversation, out.conversations)
            || !read_list(m_direct, m_last ? &m_last->direct : nullptr, layout.direct, text, listed_direct_line,
                          out.direct))
            return std::nullopt;
        // Passed through as given, null included; [] only when absent.
        if (layout.sources) {
            auto sources = common::read_json_part(*layout.sources, 1);
            if (!sources)
                return std::nullopt;
            out.sources = std::move(*sources);
        }
        // Members nobody reads must still be valid for the listing to be.
        for (auto bytes : layout.others)
            if (!common::read_json_part(bytes, 1))
                return std::nullopt;
        return out;
    }

    // A listing read whole: every record built afresh.
    Listing from_tree(Json const& answer)
    {
        ++m_reads;
        Listing out;
        if (!answer.is_object())
            return out;
        auto records = [&](char const* key, ListedRecord (*listed)(Json const&)) {
            std::vector<std::shared_ptr<Known const>> built;
            if (auto list = answer.find(key); list != answer.end() && list->is_array())
                for (auto const& record : *list)
                    built.push_back(make(record, listed));
            return built;
        };
        out.conversations = records("conversations", listed_conversation);
        out.direct = records("direct", listed_direct_line);
        if (auto sources = answer.find("sources"); sources != answer.end())
            out.sources = *sources;
        return out;
    }

    // Each orvik's digest, taken again only when its records changed.
    ListedDigests digests(Listing const& listing)
    {
        struct Mine {
            std::vector<Known const*> records;
            Known const* direct = nullptr;
        };
        std::map<std::string, Mine, std::less<>> orviks;
        if (listing.sources.is_array())
            for (auto const& source : listing.sources)
                if (auto id = common::string_at(source, "orvik_id"); id && !id->empty())
                    orviks.try_emplace(std::move(*id));
        for (auto const& record : listing.conversations)
            if (auto const& id = record->record.identity; !id.empty())
                orviks[id].records.push_back(record.get());
        for (auto const& record : listing.direct)
            if (auto const& id = record->record.identity; !id.empty())
                if (auto& mine = orviks[id]; !mine.direct)
                    mine.direct = record.get();

        ListedDigests out;
        std::map<std::string, Digest, std::less<>> kept;
        for (auto const& [id, mine] : orviks) {
            std::vector<std::uint64_t> serials;
            serials.reserve(mine.records.size() + 1);
            for (auto const* record : mine.records)
                serials.push_back(record->serial);
            serials.push_back(mine.direct ? mine.direct->serial : 0);
            auto before = m_digests.find(id);
            Digest digest;
            if (before != m_digests.end() && before->second.serials == serials) {
                digest = std::move(before->second);
            } else {
                std::vector<ListedRecord const*> records;
                records.reserve(mine.records.size());
                for (auto const* record : mine.records)
                    records.push_back(&record->record);
                digest = Digest { std::move(serials),
                                  listed_digest(std::move(records), mine.direct ? &mine.direct->record : nullptr) };
            }
            out.emplace(id, digest.text);
            kept.emplace(id, std::move(digest));
        }
        m_digests = std::move(kept);
        return out;
    }

    // Records the last listing did not hold are forgotten; where the others
    // stand in its bytes is kept for the next.
    void sweep(Listing const& listing)
    {
        for (auto* shelf : { &m_conversations, &m_direct }) {
            std::erase_if(shelf->book, [&](auto const& entry) { return entry.second->seen != m_reads; });
            std::swap(shelf->spans, shelf->next);
        }
        for (auto const* held : { &listing.conversations, &listing.direct })
            for (std::size_t i = 0; i < held->size(); ++i)
                (*held)[i]->place = i;
    }

    std::mutex m_lock;
    std::optional<std::string> m_text; // the bytes of the last listing, when read from its bytes
    std::shared_ptr<Listing const> m_last;
    Shelf m_conversations;
    Shelf m_direct;
    std::uint64_t m_serials = 0;
    std::uint64_t m_reads = 0;
    std::map<std::string, Digest, std::less<>> m_digests;
};

ListingMemo& listing_memo()
{
    static ListingMemo memo;
    return memo;
}

}

std::optional<Json> SummariesCache::fresh_copy(std::chrono::steady_clock::time_point now) const
{
    std::shared_ptr<Builder const> kept;
    {
        std::lock_guard hold(m_lock);
        if (!m_entry)
            return std::nullopt;
        // Whole seconds: an entry is served until it is 3 s old.
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - m_entry->first);
        if (age.count() > 2)
            return std::nullopt;
        kept = m_entry->second;
    }
    return (*kept)(true);
}

void SummariesCache::store(std::chrono::steady_clock::time_point at, Json answer)
{
    store(at, [answer = std::move(answer)](bool cached) {
        Json copy = answer;
        copy["cached"] = cached;
        return copy;
    });
}

void SummariesCache::store(std::chrono::steady_clock::time_point at, Builder answer)
{
    auto kept = std::make_shared<Builder const>(std::move(answer));
    std::lock_guard hold(m_lock);
    m_entry.emplace(at, std::move(kept));
}

void SummariesCache::empty()
{
    std::lock_guard hold(m_lock);
    m_entry.reset();
}

SummariesCache& CONVERSATION_SUMMARIES_CACHE()
{
    static SummariesCache cache;
    return cache;
}

Json conversation_summaries_payload(Json const& answer, std::int64_t as_of_ms)
{
    static Json const empty = Json::array();
    auto list = [&](char const* key) -> Json const& {
        if (!answer.is_object())
            return empty;
        auto found = answer.find(key);
        return found == answer.end() ? empty : *found;
    };
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(5); // growing would copy the rows already in
    out["conversations"] = normalize_conversation_summary_rows(list("conversations"));
    out["direct"] = normalize_direct_line_rows(list("direct"));
    out["sources"] = list("sources");
    out["cached"] = false;
    out["as_of_ms"] = std::max<std::int64_t>(as_of_ms, 0);
    return out;
}

std::expected<Json, gateway::DaemonToolPayloadFailure> conversation_summaries_blocking(bool force,
                                                                                     common::Clock const& clock)
{
    auto& cache = CONVERSATION_SUMMARIES_CACHE();
    if (!force)
        if (auto hit = cache.fresh_copy(clock.steady_now()))
            return *hit;
    auto listing = runtime::run_agentd_json_text({ "orvik", "conversations", "--json" }, std::nullopt, kLabel);
    if (!listing)
        return std::unexpected(gateway::DaemonToolPayloadFailure::from(listing.error()));
    auto as_of_ms = std::max<std::int64_t>(clock.unix_ms(), 0);
    auto built = listing_memo().build(std::move(*listing));
    if (!built)
        return std::unexpected(gateway::DaemonToolPayloadFailure::from(built.error()));
    auto const& kept = *built;
    CONVERSATION_LISTED_ACTIVITY().replace(kept->digests);
    // The cache shares the built rows rather than a copy of the answer.
    cache.store(clock.steady_now(), [kept, as_of_ms](bool cached) { return kept->answer(cached, as_of_ms); });
    auto answer = kept->answer(false, as_of_ms);
    return answer;
}

}
