/*
 * Checks how focus_next_due_times turns a plan's trigger into its next due moments, in ascending
 * Unix milliseconds. One table drives it: each row pairs a plan content with a fixed now and the
 * exact list expected, which is shorter than three when the trigger has no more to give.
 */
#include "standin/focus.h"

#include <gtest/gtest.h>

namespace quillmere::standin {
namespace {

using common::Json;

constexpr std::int64_t kDec17At1030Z = 1797503400000; // 2026-12-17 10:30 UTC

TEST(FocusDueTimes, FollowTheTriggerInThePlansOwnZone)
{
    struct Case {
        char const* name;
        Json content;
        std::int64_t now;
        std::vector<std::int64_t> due;
    };
    auto daily = [](char const* zone, Json times) {
        return Json { { "timezone", zone }, { "trigger", { { "kind", "daily_at" }, { "times", times } } } };
    };
    // Midnight UTC on 17 December is 1797465600000, so 18:00 UTC is 64800000 later, 1797530400000.
    // At 10:30 UTC it is already 19:30 in Tokyo, so 09:00 there next falls at 00:00 UTC on the
    // 18th. In the clock change row now is 10:00 on 7 March in New York, and the next 09:00 is 22
    // hours away, not 23.
    for (auto const& c : std::vector<Case> {
             { "two times a day, UTC", daily("UTC", { "18:00", "09:00" }), kDec17At1030Z,
               { 1797530400000, 1797584400000, 1797616800000 } },
             { "behind UTC: today's time is still ahead", daily("America/New_York", { "09:00" }), kDec17At1030Z,
               { 1797516000000, 1797602400000, 1797688800000 } },
             { "ahead of UTC: today's time has passed", daily("Asia/Tokyo", { "09:00" }), kDec17At1030Z,
               { 1797552000000, 1797638400000, 1797724800000 } },
             { "across the spring change of clocks", daily("America/New_York", { "09:00" }), 1772895600000,
               { 1772974800000, 1773061200000, 1773147600000 } },
             { "a zone the system does not know reads as UTC", daily("Mars/Base", { "18:00" }), kDec17At1030Z,
               { 1797530400000, 1797616800000, 1797703200000 } },
             { "a path is no zone", daily("../../etc/passwd", { "18:00" }), kDec17At1030Z,
               { 1797530400000, 1797616800000, 1797703200000 } },
             { "every 90 minutes from 08:00",
               Json { { "timezone", "UTC" },
                      { "trigger", { { "kind", "every_interval" }, { "interval_secs", 5400 }, { "anchor", "2026-12-17T08:00" } } } },
               kDec17At1030Z, { 1797505200000, 1797510600000, 1797516000000 } },
             { "once, ahead", Json { { "timezone", "Europe/Berlin" },
                                     { "trigger", { { "kind", "once_at" }, { "at", "2026-12-17T12:00" } } } },
               kDec17At1030Z, { 1797505200000 } },
             { "once, past", Json { { "timezone", "UTC" }, { "trigger", { { "kind", "once_at" }, { "at", "2026-12-17T10:00" } } } },
               kDec17At1030Z, {} },
             { "no interval", Json { { "trigger", { { "kind", "every_interval" }, { "interval_secs", nullptr }, { "anchor", "2026-12-17T08:00" } } } },
               kDec17At1030Z, {} },
             { "a time that is no time", daily("UTC", { "25:00", "9:00" }), kDec17At1030Z, {} } }) {
        auto due = focus_next_due_times(c.content, c.now);
        // An empty expectation is an empty JSON array, so a trigger with nothing due must answer
        // that and not null.
        EXPECT_EQ(due, Json(c.due)) << c.name;
    }
}

}
}
