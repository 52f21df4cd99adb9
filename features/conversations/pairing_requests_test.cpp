/*
 * Runs the pure row and answer builders on hand-made JSON, with no daemon or registry record
 * involved. The incoming table covers which rows are kept and where each member comes from, and
 * the other tests cover the contact reference, the outgoing shape and the whole answer. Bad input
 * is expected to drop out or turn into an empty value, never into an error.
 */
#include "features/conversations/pairing_requests.h"

#include <gtest/gtest.h>

namespace quillmere::features::conversations {
namespace {

TEST(PairingRequestRows, IncomingRowsKeepOnlyWaitingRequests)
{
    struct Case {
        char const* name;
        Json element;
        Json expected; // the row, or null when dropped
    };
    // Each case isolates one choice. A string state decides alone, and status is read only when
    // state is absent or not a string, so a null state with status "pending" keeps the row. An
    // empty request_id still wins over requestId "r2", and the empty id then drops the row.
    std::vector<Case> cases = {
        { "approved is settled", Json { { "request_id", "r" }, { "state", "approved" } }, nullptr },
        { "state compared as bytes", Json { { "request_id", "r" }, { "state", "Open" } }, nullptr },
        { "status when state is absent", Json { { "request_id", "r" }, { "status", "waiting" } },
          Json { { "request_id", "r" }, { "from", "" }, { "created_at", nullptr }, { "expires_at_unix", nullptr } } },
        { "status when state is not a string", Json { { "request_id", "r" }, { "state", nullptr }, { "status", "pending" } },
          Json { { "request_id", "r" }, { "from", "" }, { "created_at", nullptr }, { "expires_at_unix", nullptr } } },
        { "neither word", Json { { "request_id", "r" } },
          Json { { "request_id", "r" }, { "from", "" }, { "created_at", nullptr }, { "expires_at_unix", nullptr } } },
        { "first string id wins even when empty", Json { { "request_id", "" }, { "requestId", "r2" } }, nullptr },
        { "blank names skipped, chosen one untrimmed",
          Json { { "id", "r3" }, { "name", "  " }, { "alias", " Ana " }, { "expires_at_unix", 9 } },
          Json { { "request_id", "r3" }, { "from", " Ana " }, { "created_at", nullptr }, { "expires_at_unix", 9 } } },
        { "created_at copies received_at_unix as it is",
          Json { { "requestId", "r4" }, { "received_at_unix", "0" }, { "created_at", 5 } },
          Json { { "request_id", "r4" }, { "from", "" }, { "created_at", "0" }, { "expires_at_unix", nullptr } } },
        { "zero is still a value", Json { { "request_id", "r5" }, { "received_at_unix", 0 }, { "received_at", 7 } },
          Json { { "request_id", "r5" }, { "from", "" }, { "created_at", 0 }, { "expires_at_unix", nullptr } } },
    };
    for (auto const& c : cases) {
        // One element goes in, so a dropped row shows as an empty array. A kept row is compared
        // whole, so an extra member fails the case as well.
        auto rows = normalize_pairing_request_rows(Json::array({ c.element }));
        if (c.expected.is_null())
            EXPECT_TRUE(rows.empty()) << c.name;
        else
            EXPECT_EQ(rows, Json::array({ c.expected })) << c.name;
    }
}

TEST(PairingRequestRows, ContactRefOnlyForAWellFormedApproval)
{
    // Builds a row that is right except for the state or contact id under test, so a null result
    // has one possible cause.
    auto ref = [](char const* state, Json contact_id) {
        return pairing_contact_ref(Json { { "state", state },
                                          { "effect_ref", Json { { "kind", "pairing_contact" }, { "contact_id", contact_id } } } });
    };
    EXPECT_EQ(ref("approved", "a-b"), (Json { { "kind", "pairing_contact" }, { "contact_id", "a-b" } }));
    // 64 characters is the longest id accepted; the list below starts with 65.
    EXPECT_EQ(ref("approved", std::string(64, 'x'))["contact_id"], std::string(64, 'x'));
    for (auto const& bad : { Json(std::string(65, 'x')), Json("a b"), Json("a.b"), Json(""), Json(7) })
        EXPECT_TRUE(ref("approved", bad).is_null()) << bad.dump();
    EXPECT_TRUE(ref("declined", "a-b").is_null());
    EXPECT_TRUE(pairing_contact_ref(Json { { "state", "approved" }, { "effect_ref", Json { { "kind", "other" }, { "contact_id", "a" } } } })
                    .is_null());
}

TEST(PairingRequestRows, OutgoingRowsTakeTextsOnlyFromStrings)
{
    // Of three elements only the first has an id. The object without one and the bare number 3 are
    // skipped.
    auto rows = normalize_outgoing_pairing_request_rows(
        Json::array({ Json { { "request_id", "o1" }, { "name", 5 }, { "role", "incoming" }, { "state", "declined" },
                             { "historically_received", true }, { "expires_in_seconds", "soon" } },
                      Json { { "name", "no id" } }, 3 }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "");
    EXPECT_EQ(rows[0]["role"], "incoming");
    // Members that are not texts pass through as sent, even "soon" for a number of seconds, while
    // the numeric name became an empty text.
    EXPECT_EQ(rows[0]["historically_received"], true);
    EXPECT_EQ(rows[0]["expires_in_seconds"], "soon");
    EXPECT_TRUE(rows[0]["terminal_at_unix"].is_null());
    EXPECT_TRUE(rows[0]["effect_ref"].is_null());
}

TEST(PairingRequestRows, AnswerFromAnythingTheDaemonSent)
{
    // Comparing the dumped text pins the member order as well as the four empty lists.
    auto empty = R"({"orvik_id":"o","requests":[],"outgoing_requests":[],"recent_outgoing_requests":[],"recent_incoming_requests":[]})";
    EXPECT_EQ(pairing_requests_answer("o", Json::object()).dump(), empty);
    EXPECT_EQ(pairing_requests_answer("o", Json("text")).dump(), empty);
    EXPECT_EQ(pairing_requests_answer("o", Json { { "incoming_requests", Json::object() } }).dump(), empty);
}

}
}
