/*
 * Pages through a daemon's topic list and gathers the topics as cards. Each page's next cursor
 * becomes the next request's position, until a null cursor ends the read cleanly or a limit, a
 * malformed answer or a repeated topic stops it early. Early stops go through one helper that
 * keeps the cards gathered so far, so a caller must look at the sentence to know whether the list
 * is complete.
 */
#include "features/focus/field_catalog.h"
#include "features/focus/owner_route.h"
#include "daemon_link/registry.h"
#include "gateway/diagnostics.h"

#include <set>

namespace quillmere::features::focus {

using common::Json;

void note_catalog_failure(std::string const& orvik_id, std::string const& detail)
{
    gateway::note_read_failure("field-catalog", kCatalogRoute, orvik_id,
                               "POST " + std::string(kCatalogRoute) + " for " + orvik_id + ": " + detail);
}

FieldCatalogRead read_field_task_catalog(daemon_link::ProjectionBot const& bot, std::vector<std::string> const& task_ids)
{
    FieldCatalogRead read;
    // With no detail the page gets its sentence but no failure is noted here, as for a read that
    // merely hit a limit.
    auto done = [&](char const* sentence, char const* detail = nullptr) {
        if (detail)
            note_catalog_failure(bot.orvik_id, detail);
        if (sentence)
            read.sentence = sentence;
        return read;
    };
    auto record = daemon_link::record_for_orvik(bot.orvik_id);
    if (!record)
        return done(kCatalogUnreadable, "no registry record for this ORvik");
    auto const deadline = std::chrono::steady_clock::now() + kCatalogReadLimit;
    Json cursor = nullptr;
    std::size_t pages = 0;
    std::set<std::string> seen;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before each request; less than one millisecond left truncates to 0 and counts as
        // spent.
        if (left.count() <= 0 || read.cards.size() >= kCatalogCards)
            return done(kCatalogPartial);
        Json body = Json::object();
        body["after"] = cursor;
        body["limit"] = kCatalogPageTopics;
        body["task_ids"] = task_ids;
        // One page gets at most its own limit: with 8000 ms left it may take 4000, with 2500 left
        // it may take 2500.
        auto answer = focus_owner_request_until(*record, bot.orvik_id, kCatalogRoute, body,
                                                std::min(left, kCatalogPageLimit), deadline);
        bool answered = answer.is_object() && answer.value("outcome", Json()) == Json("answered");
        if (!answered || !answer.contains("data"))
            return done(kCatalogUnreadable, answered ? "answered without data" : nullptr);
        auto const& data = answer["data"];
        auto topics = data.is_object() ? data.find("topics") : data.end();
        if (!data.is_object() || topics == data.end() || !topics->is_array())
            return done(kCatalogIncomplete, "answered without a topics list");
        for (auto const& topic : *topics) {
            // Three pages of four make 12 cards, so this stops a daemon that sends more topics
            // than the limit asked for.
            if (read.cards.size() >= kCatalogCards)
                return done(kCatalogPartial);
            auto id = topic.is_object() ? topic.find("task_id") : topic.end();
            if (!topic.is_object() || id == topic.end() || !id->is_string())
                return done(kCatalogTopicUnreadable, "a topic without a task id");
            if (!seen.insert(id->get<std::string>()).second)
                return done(kCatalogChanged, "the same topic on two pages");
            Json card = topic;
            card["status_source"] = "collaboration_catalog";
            read.cards.push_back(std::move(card));
        }
        auto next = data.find("next_cursor");
        if (next == data.end())
            return done(kCatalogIncomplete, "answered without a next cursor");
        // Null alone means the end, and only here is an earlier noted failure cleared; a partial
        // read leaves it standing.
        if (next->is_null()) {
            gateway::read_failure_cleared("field-catalog", kCatalogRoute, bot.orvik_id);
            return read;
        }
        // The same cursor again would ask for the same page again.
        if (!next->is_string() || *next == cursor)
            return done(kCatalogIncomplete, "a next cursor that is not a new position");
        cursor = *next;
        if (++pages >= kCatalogPages)
            return done(kCatalogPartial);
    }
}

}
