#pragma once
// The collaboration topics of the tasks the page already knows of, read
// from the orvik's daemon a short page at a time within one 8 s deadline.
// Never fails its caller: the cards gathered so far and, when the read did
// not finish cleanly, one sentence for the owner.

#include "common/json.h"
#include "daemon_link/projection_records.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::features::focus {

struct FieldCatalogRead {
    common::Json cards = common::Json::array();
    std::optional<std::string> sentence;
};

inline constexpr char const* kCatalogRoute = "/api/v1/collaboration/catalog";
inline constexpr std::chrono::milliseconds kCatalogReadLimit { 8000 };
inline constexpr std::chrono::milliseconds kCatalogPageLimit { 4000 };
inline constexpr std::size_t kCatalogPages = 3;
inline constexpr std::size_t kCatalogPageTopics = 4;
inline constexpr std::size_t kCatalogCards = 12;

inline constexpr char const* kCatalogUnreadable = "Collaboration topics could not be read. Try again.";
inline constexpr char const* kCatalogIncomplete = "Collaboration topics could not be read completely. Try again.";
inline constexpr char const* kCatalogTopicUnreadable = "A saved collaboration topic could not be read.";
inline constexpr char const* kCatalogChanged = "Collaboration topics changed while they were being read. Try again.";
inline constexpr char const* kCatalogPartial
    = "Some collaboration topics are shown. Open the original conversation for more.";

FieldCatalogRead read_field_task_catalog(daemon_link::ProjectionBot const& bot, std::vector<std::string> const& task_ids);

void note_catalog_failure(std::string const& orvik_id, std::string const& detail);

}
