// One desktop_notification_handoff_poll (synchronous, on the main thread,
// asked every 250 ms) with 128 live heartbeats, each naming a consumer
// already held, and 256 pending offers, as the handler runs it: the median
// `poll_ns` the handoff probe reports for the pass. Beside it in the same
// rounds, its floor: writing that round's answer, as the handler does next.
//   build/bin/quillmere-handoff-poll-bench [rounds]

#include "common/files.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_live.h"
#include "notify/handoff.h"
#include "notify/lifecycle.h"
#include "notify/probe.h"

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

// Fills the handoff state by hand, without starting a daemon, and then polls it again and again
// through the probe. Subscriptions, consumers, heartbeats and offers are built from the same ids,
// scopes and page name, and they must agree for the counts to hold. One unmeasured poll hands the
// offers out; each later round installs a probe session, polls, puts the former session back,
// checks that nothing was lost and times writing the answer. The poll's own figures arrive through
// the session's line callback, while the floor is timed here.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1001;
    constexpr int kOrviks = 128;
    constexpr int kOffers = 256;
    quillmere::testing::TempHome home;
    // Set before any seeding or polling, so every pass sees the same authorization.
    notify::NOTIFICATION_OS_AUTHORIZATION_GRANTED = true;

    std::vector<double> poll_ns;
    std::vector<double> registry_ns;

    daemon_link::ProjectionLive live;
    std::vector<handoff::Heartbeat> beats;
    // One list of classes serves every consumer and every heartbeat, so a heartbeat never names a
    // class its consumer lacks.
    std::vector<std::string> all(std::begin(handoff::kHumanClasses), std::end(handoff::kHumanClasses));
    Json records = Json::array();
    auto root = home.path() / ".quillmere";
    for (int i = 0; i < kOrviks; ++i) {
        auto id = "orvik-" + std::to_string(i);
        auto data_dir = (root / "bots" / id).string();
        // These are records only: nothing here listens on the endpoints they name.
        records.push_back(Json { { "orvik_id", id }, { "display_name", "Orvik " + std::to_string(i) },
                                 { "data_dir", data_dir }, { "ipc_transport", "uds" },
                                 { "ipc_endpoint", data_dir + "/runtime/agentd.sock" }, { "archived", false } });
        // The subscription and the consumer share this one flag, so both see the same connection
        // state. It stays true for the whole run.
        auto connected = std::make_shared<std::atomic<bool>>(true);
        live.event_subscriptions.with([&](auto& table) {
            daemon_link::EventSubscription subscription;
            subscription.connected = connected;
            subscription.data_dir = data_dir;
            table.emplace(id, std::move(subscription));
        });
        // The offers below rebuild this same triple of boot, directory and id. A change to one has
        // to be made to the other.
        handoff::RuntimeScope scope { "boot-" + std::to_string(i), data_dir, id };
        nh::testing::insert_covered_consumer(id, scope, "page:0", all, connected);
        // Same id, page and classes as the consumer just inserted, so the poll meets a consumer it
        // already holds.
        beats.push_back(handoff::Heartbeat { id, "page:0", all });
    }
    // The directory has to exist before the registry file is written into it.
    std::filesystem::create_directories(root);
    (void)common::write_file_atomically(root / "orviks.json",
                                        common::dump_json(Json { { "schema_version", 2 }, { "orviks", records } }));
    // With 256 offers over 128 orviks each gets two: offers 0 and 128 both belong to orvik-0.
    for (int i = 0; i < kOffers; ++i) {
        auto owner = i % kOrviks;
        auto id = "orvik-" + std::to_string(owner);
        handoff::Offer offer;
        offer.scope = { "boot-" + std::to_string(owner), (root / "bots" / id).string(), id };
        // The page name given to the consumers and heartbeats above.
        offer.generation = "page:0";
        offer.delivery_id = "delivery-" + std::to_string(i);
        // A field of the offer itself, separate from the one-hour lifetime given to insert_pending
        // below.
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

    // The first pass hands every offer out; the later ones keep all 256
    // pending and check each of them again.
    auto first = nh::poll(beats, live);
    // All three counts are checked here, because this is the pass that hands the offers out. The
    // rounds check only the consumers and the pending count.
    if (first["covered"].size() != kOrviks || first["offers"].size() != kOffers
        || nh::testing::pending_count() != kOffers) {
        std::fprintf(stderr, "the poll does not hold %d covered consumers and %d offers\n", kOrviks, kOffers);
        return 1;
    }
    std::vector<double> floors;
    std::size_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        // A session lives for 512 lines: a fresh one every round.
        nh::probe::Session pass_session([] { return Clock::now(); }, [&](std::string_view line) {
            // A line may have text ahead of its JSON, so parsing starts at the first brace.
            auto at = line.find('{');
            auto parsed = common::parse_json(line.substr(at));
            // Lines of other stages are skipped. The registry time is read from the same line as
            // the total, so the two vectors stay in step.
            if (parsed && (*parsed)["stage"] == "poll") {
                poll_ns.push_back((*parsed)["poll"]["poll_ns"].get<double>());
                registry_ns.push_back((*parsed)["poll"]["registry"]["total_ns"].get<double>());
            }
        });
        auto* previous = nh::probe::testing::replace_session(&pass_session);
        auto answer = nh::poll(beats, live);
        // pass_session ends with this iteration, so the former session goes back before anything
        // can leave the loop; otherwise the probe would keep a pointer to a dead object.
        nh::probe::testing::replace_session(previous);
        // A lost consumer or offer would make later passes cheaper and the median too low, so the
        // run stops.
        if (answer["covered"].size() != kOrviks || nh::testing::pending_count() != kOffers) {
            std::fprintf(stderr, "round %d lost a consumer or an offer\n", round);
            return 1;
        }
        // The same answer the timed poll returned, so the floor matches the work of its own round.
        auto start = Clock::now();
        bytes = common::dump_json(answer).size();
        floors.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    std::printf("handoff poll, %d live heartbeats, %d pending offers, median of %d rounds (ns)\n", kOrviks, kOffers,
                rounds);
    // An empty vector has a median of 0, so a 0 in the first two rows means no poll line came
    // through the session. The budget, 2 ms in nanoseconds, is printed for comparison and not
    // enforced.
    std::printf("%-32s %12.0f\n%-32s %12.0f\n%-32s %12.0f (%zu bytes)\n%-32s %12.0f\n", "poll_ns", median(poll_ns),
                "of which the registry read", median(registry_ns), "floor (the answer written)", median(floors), bytes,
                "budget", 2e6);
    // Called while the subscriptions and the temporary home still exist; both are locals that go
    // when main returns.
    nh::shutdown();
    return 0;
}
