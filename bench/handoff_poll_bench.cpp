// One desktop_notification_handoff_poll (synchronous, on the main thread,
// asked every 250 ms) with 50 pending offers and 16 covered consumers whose
// heartbeats all name a consumer already held, written as the handler sends
// it; beside its floor in the same rounds: writing the same answer, built
// once, alone.
//   build/bin/quillmere-handoff-poll-bench [rounds]

#include "common/testing/temp_home.h"
#include "daemon_link/projection_live.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using Clock = std::chrono::steady_clock;
namespace handoff = notify::handoff;
namespace nh = notify::notification_handoff;

double us_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2001;
    quillmere::testing::TempHome home;
    notify::os_authorization_granted() = true;

    daemon_link::ProjectionLive live;
    std::vector<handoff::Heartbeat> beats;
    std::vector<std::string> all(std::begin(handoff::kHumanClasses), std::end(handoff::kHumanClasses));
    for (int i = 0; i < 16; ++i) {
        auto id = "orvik-" + std::to_string(i);
        auto root = (home.path() / ".quillmere" / "bots" / id).string();
        auto connected = std::make_shared<std::atomic<bool>>(true);
        live.event_subscriptions.with([&](auto& table) {
            daemon_link::EventSubscription subscription;
            subscription.connected = connected;
            subscription.data_dir = root;
            table.emplace(id, std::move(subscription));
        });
        handoff::RuntimeScope scope { "boot-" + std::to_string(i), root, id };
        nh::testing::insert_covered_consumer(id, scope, "page:0", all, connected);
        beats.push_back(handoff::Heartbeat { id, "page:0", all });
    }
    for (int i = 0; i < 50; ++i) {
        auto owner = i % 16;
        auto id = "orvik-" + std::to_string(owner);
        handoff::Offer offer;
        offer.scope = { "boot-" + std::to_string(owner), (home.path() / ".quillmere" / "bots" / id).string(), id };
        offer.generation = "page:0";
        offer.delivery_id = "delivery-" + std::to_string(i);
        offer.remaining_ms = 2'000;
        offer.origin = Json { { "kind", "new_message" }, { "contact_id", "contact-" + std::to_string(i) } };
        offer.push = Json { { "method", "notifications/quillmere/message" },
                            { "params",
                              { { "type", "new_message" },
                                { "sender_id", "contact-" + std::to_string(i) },
                                { "contact_name", "A contact" },
                                { "message_id", "m-" + std::to_string(i) },
                                { "preview", "A message of moderate length that a person might send." },
                                { "timestamp", 1'700'000'000 } } } };
        // Long enough to stay pending for the whole run.
        nh::testing::insert_pending(std::move(offer), std::chrono::hours(1));
    }

    auto prebuilt = nh::poll(beats, live);
    if (prebuilt["covered"].size() != 16 || prebuilt["offers"].size() != 50) {
        std::fprintf(stderr, "the poll does not hold 16 covered consumers and 50 offers\n");
        return 1;
    }
    std::vector<double> polls;
    std::vector<double> floors;
    std::size_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto answer = nh::poll(beats, live);
        bytes = common::dump_json(answer).size();
        polls.push_back(us_since(start));
        start = Clock::now();
        bytes = std::max(bytes, common::dump_json(prebuilt).size());
        floors.push_back(us_since(start));
    }
    std::printf("handoff poll, 50 pending offers, 16 covered consumers, %zu-byte answer, median of %d rounds (us)\n",
                bytes, rounds);
    std::printf("%-24s %9.1f\n%-24s %9.1f\n%-24s %8.2fx\n", "poll", median(polls), "floor (answer written)",
                median(floors), "ratio", median(polls) / median(floors));
    nh::shutdown();
    return 0;
}
