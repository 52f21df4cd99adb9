/*
 * Pins down the category table, the HTTP mapping and the JSON form of the gateway's error objects.
 * Table-driven cases feed statuses and bodies through the builders and compare category, message,
 * state and advice, and the later tests follow an object through its copying methods into JSON.
 * Manual clocks are used wherever a timestamp is compared, so those results do not depend on when
 * the tests run.
 */
#include "gateway/surface_errors.h"

#include <gtest/gtest.h>

namespace quillmere::gateway {
namespace {

using C = RuntimeFailureCategory;
using common::Json;

// The two registry fields about_orvik reads, as the registry record holds them.
struct RegistryRecord {
    std::optional<std::string> orvik_id;
    std::optional<std::string> display_name;
};

// Six of the twelve rows are compared. The last one, WorkspaceMissing, is among them, so a row
// lost or inserted earlier in the table shows up here as a shift.
TEST(RuntimeSurfaceError, CategoryTable)
{
    // A fixed time lets checked_at_ms be compared exactly and shows that milliseconds pass through
    // unrounded.
    common::ManualClock clock(1'700'000'000'123);
    struct Case {
        C category;
        char const* name;
        char const* state;
        char const* next_action;
    } cases[] = {
        { C::NotRunning, "not_running", "still_unavailable", "Open Runtime in Systems to start it again." },
        { C::Authentication, "authentication", "failed", "Run Repair from the official Quillmere download to restore this local connection." },
        { C::ServerRejected, "server_rejected", "failed", "Wait a few seconds, then try again." },
        { C::TransportTimeout, "transport_timeout", "still_unavailable", "Wait a few seconds, then try again." },
        { C::HealthTimeout, "health_timeout", "still_unavailable", "Open Runtime in Systems to start it again." },
        { C::WorkspaceMissing, "workspace_missing", "failed", "Archive this ORvik to take it off your list. Your other ORviks are not affected." },
    };
    for (auto const& c : cases) {
        auto error = RuntimeSurfaceError::make(c.category, "m", clock);
        EXPECT_EQ(error.state, c.state) << c.name;
        EXPECT_EQ(error.next_action, c.next_action) << c.name;
        // Looked up separately because the error object stores the category as an enum and turns
        // it into a name only in to_json().
        EXPECT_EQ(category_name(c.category), c.name);
        EXPECT_EQ(error.checked_at_ms, 1'700'000'000'123u);
        EXPECT_EQ(error.request_attempts, 1);
        EXPECT_FALSE(error.spawn_attempted);
    }
    // A time before 1970 must come out as 0 and not wrap round to a large unsigned number.
    common::ManualClock before_epoch(-5);
    EXPECT_EQ(RuntimeSurfaceError::make(C::NotRunning, "m", before_epoch).checked_at_ms, 0u);
}

// Several rows differ in one detail only. The 503 rows move "retryable" between the error object
// and the top level, let the inner false win over the outer true, and give it as a string, which
// does not count.
TEST(RuntimeSurfaceError, FromHttp)
{
    // Bodies are kept as JSON text so that a null body, a missing error object and an error of the
    // wrong type can stand beside the regular ones. An empty message is a case too: it is passed
    // on as it is, not replaced by the default.
    struct Case {
        std::uint16_t status;
        char const* body;
        C category;
        char const* message;
    } cases[] = {
        { 400, R"({"error":{"message":""}})", C::InvalidInput, "" },
        { 400, R"({"error":{"message":"Bad name"}})", C::InvalidInput, "Bad name" },
        { 401, R"({})", C::Authentication, "Quillmere could not verify the local service." },
        { 403, R"({})", C::Permission, "Quillmere does not have permission to complete this request." },
        { 422, R"({})", C::DataIntegrity, "Quillmere could not verify the requested data." },
        { 503, R"({"error":{"message":"busy now","retryable":true}})", C::ServiceBusy, "busy now" },
        { 503, R"({"retryable":true,"error":{"message":"busy now"}})", C::ServiceBusy, "busy now" },
        { 503, R"({"retryable":true,"error":{"message":"later","retryable":false}})", C::RuntimeCrash,
          "The local service stopped while handling this request." },
        { 503, R"({"retryable":"true"})", C::RuntimeCrash, "The local service stopped while handling this request." },
        { 500, R"({"error":{"message":"Database is locked"}})", C::DataIntegrity, "Quillmere could not verify the requested data." },
        { 502, R"({"error":{"message":"row could not be read"}})", C::DataIntegrity, "Quillmere could not verify the requested data." },
        { 404, R"({})", C::ServerRejected, "This request could not be completed." },
        { 404, R"({"error":"plain text"})", C::ServerRejected, "This request could not be completed." },
        { 429, R"({"error":{"message":"slow down"}})", C::ServerRejected, "slow down" },
        { 302, R"(null)", C::ServerRejected, "This request could not be completed." },
        { 600, R"({})", C::ServerRejected, "This request could not be completed." },
    };
    for (auto const& c : cases) {
        // Runs on the default system clock, so this loop leaves checked_at_ms alone.
        auto error = RuntimeSurfaceError::from_http(c.status, Json::parse(c.body));
        // The status and body are printed on failure because several rows share a status.
        EXPECT_EQ(error.category, c.category) << c.status << " " << c.body;
        EXPECT_EQ(error.message, c.message) << c.status << " " << c.body;
        EXPECT_EQ(error.state, "failed") << c.status;
        // Compared with the lookup and not with literal text, so this checks that the advice
        // belongs to the chosen category; its wording is checked in CategoryTable.
        EXPECT_EQ(error.next_action, category_next_action(c.category));
    }
}

TEST(RuntimeSurfaceError, HomePairingConflictKeepsTheHolderOutOfTheJson)
{
    auto body = Json::parse(R"({"error":{"code":"home_pairing_not_this_agent","message":"elsewhere"},
                                "data":{"holder_ipc_endpoint":"/run/other.sock"}})");
    auto error = RuntimeSurfaceError::from_http(409, body);
    EXPECT_EQ(error.category, C::ServerRejected);
    ASSERT_TRUE(error.detail);
    EXPECT_EQ(error.detail->holder_ipc_endpoint, "/run/other.sock");
    // Seven is the number of base keys, so although a detail is present, nothing of it was
    // written.
    EXPECT_EQ(error.to_json().size(), 7u);

    // The error code alone is enough to create the detail, even with no "data" in the body; a 409
    // with a different code gets none.
    auto without = RuntimeSurfaceError::from_http(409, Json::parse(R"({"error":{"code":"home_pairing_not_this_agent"}})"));
    ASSERT_TRUE(without.detail);
    EXPECT_FALSE(without.detail->holder_ipc_endpoint);
    EXPECT_FALSE(RuntimeSurfaceError::from_http(409, Json::parse(R"({"error":{"code":"other"}})")).detail);
}

TEST(RuntimeSurfaceError, JsonFormAndOrvikSubject)
{
    common::ManualClock clock(42);
    auto base = RuntimeSurfaceError::make(C::NotRunning, "The local service is not running.", clock);
    auto json = base.to_json();
    std::vector<std::string> keys;
    // Keys are collected in iteration order, so the comparison below fixes their order as well as
    // their names.
    for (auto const& [key, _] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "state", "category", "message", "next_action", "checked_at_ms",
                                                "request_attempts", "spawn_attempted" }));
    EXPECT_EQ(json["category"], "not_running");
    EXPECT_EQ(json["checked_at_ms"], 42);

    // Blank and empty texts count as absent, so no detail is created at all.
    RegistryRecord blank;
    blank.orvik_id = "  ";
    blank.display_name = "";
    EXPECT_FALSE(base.about_orvik(blank).detail);

    // With one usable field the detail appears, the name is trimmed and the id stays absent.
    RegistryRecord named;
    named.display_name = " Ada ";
    auto about = base.about_orvik(named);
    ASSERT_TRUE(about.detail);
    EXPECT_FALSE(about.detail->subject_orvik_id);
    EXPECT_EQ(about.detail->subject_display_name, "Ada");

    RegistryRecord both;
    both.orvik_id = " a ";
    both.display_name = "Ada";
    auto full = base.about_orvik(both);
    // No builder used here sets these two fields, so the test fills them in directly to see every
    // detail key that is written.
    full.detail->provisioning = ProvisioningVerdict { "failed_data_integrity", "IDENTITY_MISSING" };
    full.detail->auto_relaunch = true;
    auto flattened = full.to_json();
    keys.clear();
    for (auto const& [key, _] : flattened.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "state", "category", "message", "next_action", "checked_at_ms",
                                                "request_attempts", "spawn_attempted", "provisioning", "subject_orvik_id",
                                                "subject_display_name", "auto_relaunch" }));
    EXPECT_EQ(flattened["subject_orvik_id"], "a");
    EXPECT_EQ(flattened["provisioning"]["reason_code"], "IDENTITY_MISSING");

    // A later time than the base object's 42 shows that with_attempts stamps its copy afresh.
    common::ManualClock later(99);
    auto spawned = base.with_attempts(later);
    EXPECT_TRUE(spawned.spawn_attempted);
    EXPECT_EQ(spawned.checked_at_ms, 99u);
}

// HealthTimeout is one of the reworded categories: both texts change while the state stays.
// Permission is not, so its copy comes back with the original message and advice.
TEST(RuntimeSurfaceError, TeammateWording)
{
    auto reworded = RuntimeSurfaceError::make(C::HealthTimeout, "x").for_teammate_action();
    EXPECT_EQ(reworded.message, "Quillmere couldn't get this ORvik ready. Try again or check Systems.");
    EXPECT_EQ(reworded.next_action, "Try again. If this keeps happening, check Systems.");
    EXPECT_EQ(reworded.state, "still_unavailable");
    auto permission = RuntimeSurfaceError::make(C::Permission, "no");
    auto same = permission.for_teammate_action();
    EXPECT_EQ(same.message, "no");
    EXPECT_EQ(same.next_action, permission.next_action);
}

TEST(DaemonToolPayloadFailure, FromTextAndJson)
{
    auto failure = DaemonToolPayloadFailure::from("boom");
    auto json = failure.to_json();
    // Comparing the whole dump covers key order and the explicit nulls for absent fields in one
    // step.
    EXPECT_EQ(json.dump(), R"({"kind":"malformed","legacy_message":"boom","typed_message":"This information could not be read just now.","data":null,"code":null,"wait_seconds":null,"provenance":"bridge"})");
}

}
}
