// The summaries read beyond its command-line run: rows and listed digests of
// 100 orviks x 100 conversations (10,000 records), and a cached hit.
// Prints the median of each over the rounds.

#include "features/conversations/conversation_rows.h"
#include "features/conversations/conversation_summaries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using quillmere::common::Json;
namespace conv = quillmere::features::conversations;

namespace {

// Builds the input in memory from loop counters and constants alone, so each run measures the same
// records and no command line is started.
Json listing()
{
    Json answer { { "conversations", Json::array() }, { "direct", Json::array() }, { "sources", Json::array() } };
    for (int o = 0; o < 100; ++o) {
        auto id = "orvik-" + std::to_string(o);
        for (int c = 0; c < 100; ++c) {
            // Conversations 0, 10, up to 90 are groups: 10 groups and 90 contacts for each orvik.
            bool group = c % 10 == 0;
            // The unread counts cycle with different periods, so they mix: c = 20 gives 6 and 2, c
            // = 21 gives 0 and 0. Only c = 1 has an owner_device, and its contact_id matches that
            // record's own conversation_id; the others carry an explicit null.
            Json record { { "identity", id },
                          { "conversation_id", (group ? "group-" : "contact-") + std::to_string(c) },
                          { "kind", group ? "group" : "contact" },
                          { "display_name", "Conversation " + std::to_string(c) },
                          { "last_message_preview", "A message of moderate length that a person might send." },
                          { "last_activity_at", 1'700'000'000 + c },
                          { "owner_unread_count", c % 7 },
                          { "teammate_unread_count", c % 3 },
                          { "owner_read_at", 1'700'000'000 },
                          { "owner_device", c == 1 ? Json { { "contact_id", "contact-1" }, { "device_id", "d" },
                                                            { "last_heard_at", 5 }, { "sendable", true } }
                                                   : Json(nullptr) } };
            answer["conversations"].push_back(std::move(record));
        }
        answer["direct"].push_back(Json { { "identity", id }, { "owner_unread", o % 4 }, { "owner_read_at", nullptr },
                                          { "last_activity_at", 1'700'000'000 }, { "last_message_preview", "hi" } });
        answer["sources"].push_back(Json { { "orvik_id", id }, { "status", "ok" }, { "source", "live" } });
    }
    return answer;
}

// Needs at least one round, as the middle element is read without a check for an empty vector. For
// an even count it takes the upper of the two middle values: with 4 rounds, index 2, the third
// smallest.
template<typename Step>
double median_ms(int rounds, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto began = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    auto const answer = listing();
    // Each step adds something from its result here and the exit status depends on the sum, so the
    // results stay in use and the measured work cannot be dropped as dead code.
    std::size_t sink = 0;
    // Both results are destroyed when the lambda returns, before the clock is read again, so
    // freeing them is part of the time.
    auto fresh = median_ms(rounds, [&] {
        auto built = conv::conversation_summaries_payload(answer, 1);
        auto digests = conv::listed_activity_digests(answer);
        sink += built["conversations"].size() + digests.size();
    });
    // Rows and digests are timed again apart, in rounds of their own, so the two figures need not
    // add up exactly to the combined median.
    auto rows = median_ms(rounds, [&] { sink += conv::conversation_summaries_payload(answer, 1).size(); });
    auto digests = median_ms(rounds, [&] { sink += conv::listed_activity_digests(answer).size(); });
    auto& cache = conv::CONVERSATION_SUMMARIES_CACHE();
    // One instant serves the store and every lookup, so the entry's age by these arguments stays
    // zero however long the rounds take.
    auto now = std::chrono::steady_clock::now();
    cache.store(now, conv::conversation_summaries_payload(answer, 1));
    // Five times the rounds, 105 by default, each timing one lookup together with the copy it
    // returns and the release of that copy.
    auto hit = median_ms(rounds * 5, [&] {
        auto copy = cache.fresh_copy(now);
        sink += copy ? copy->size() : 0;
    });
    // The budgets are only printed; unlike the sum in sink, they do not affect the exit status.
    std::printf("rows and digests, 10,000 records: median %.2f ms (budget 50 ms)\n", fresh);
    std::printf("  of which rows %.2f ms, digests %.2f ms\n", rows, digests);
    std::printf("cached hit, 10,000 records:       median %.2f ms (budget 1 ms)\n", hit);
    return sink == 0;
}
