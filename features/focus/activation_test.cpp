/*
 * Tests the parts of the attestation that need no daemon, file or child process: heartbeat
 * parsing, lease freshness, hashed keys, error words and the verdict table. The verdict test
 * starts from facts that give on_duty and changes as little as each row needs, so a failing case
 * points to its row.
 */
#include "features/focus/activation.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace quillmere::features::focus {
namespace {

using common::Json;

// First the text forms a heartbeat may take, then the lease that relies on them.
TEST(ActivationPieces, HeartbeatTextsAndTheLeaseWindow)
{
    struct Case {
        char const* text;
        // The last value has twenty digits and is larger than UINT64_MAX, so it must be refused
        // and not wrapped.
        std::optional<std::uint64_t> value;
    } const cases[] = { { "+123", 123 }, { "123", 123 }, { "-1", std::nullopt }, { "+", std::nullopt },
                        { "12a", std::nullopt }, { "", std::nullopt }, { "++1", std::nullopt },
                        { "99999999999999999999", std::nullopt } };
    for (auto const& c : cases)
        EXPECT_EQ(parse_heartbeat_ms(c.text), c.value) << c.text;

    daemon_link::BindingRecord record;
    record.runtime_instance_id = "inst";
    record.runtime_process_id = 7;
    record.runtime_last_seen_ms = "10000";
    // The beat at 10000 plus the 7000 ms window makes 17000 the last fresh moment.
    EXPECT_TRUE(runtime_lease_is_fresh(record, 17000));
    EXPECT_FALSE(runtime_lease_is_fresh(record, 17001));
    EXPECT_TRUE(runtime_lease_is_fresh(record, 5000)); // a beat in the future is no age
    // From here the beat itself is current, so only the process id or the blank instance can cause
    // the refusal.
    record.runtime_process_id = 0;
    EXPECT_FALSE(runtime_lease_is_fresh(record, 10000));
    record.runtime_process_id = 7;
    record.runtime_instance_id = "  ";
    EXPECT_FALSE(runtime_lease_is_fresh(record, 10000));
}

TEST(ActivationPieces, CorrelationEpochKeyAndDataIntegrityWords)
{
    // The explicit lengths matter: built from the bare literal, the string would end at the zero
    // byte. Five is 2 + 1 + 2 bytes, and thirteen is 10 + 1 + 2. The spaces around t1 must not
    // change the hash.
    EXPECT_EQ(activation_correlation(" t1 ", "b1"), common::sha256_hex(std::string("t1\0b1", 5)));
    EXPECT_EQ(owner_task_epoch_key("t1"), common::sha256_hex(std::string("owner-task\0t1", 13)));
    EXPECT_EQ(owner_task_epoch_match_keys("t1"), std::vector<std::string> { owner_task_epoch_key("t1") });
    // The number stored for t2 shows that a key which is present but holds no text gives no epoch.
    Json epochs { { owner_task_epoch_key("t1"), "inst" }, { owner_task_epoch_key("t2"), 5 } };
    EXPECT_EQ(activation_task_epoch(epochs, "t1"), "inst");
    EXPECT_EQ(activation_task_epoch(epochs, "t2"), std::nullopt);
    EXPECT_EQ(activation_task_epoch(std::nullopt, "t1"), std::nullopt);

    // Mixed case on purpose, since matching ignores ASCII case.
    for (auto text : { "DATABASE locked", "file Corrupt", "Couldn't read this Quillmere identity",
                       "could not verify the local service setup" })
        EXPECT_TRUE(activation_error_is_data_integrity(text)) << text;
    EXPECT_FALSE(activation_error_is_data_integrity("connection refused"));
}

// One row of facts per verdict of the table.
TEST(ActivationPieces, TheVerdictTableTakesTheFirstRowThatHolds)
{
    // Service evidence stays false here, so clearing order_answered alone removes the owner-line
    // readiness and reaches finish_duty_check.
    ActivationFacts healthy;
    healthy.task_given = healthy.owner_line_intact = healthy.owner_line_read = true;
    healthy.order_delivered = healthy.order_answered = true;
    healthy.identity_selected = healthy.binding_live = healthy.lease_fresh = healthy.epoch_matches = true;
    healthy.runtime_identity_seen = healthy.probe_identity_seen = healthy.identities_match = true;
    healthy.inbox_empty = true;

    struct Case {
        char const* name;
        // A plain function pointer suffices because the lambdas capture nothing. The fault row
        // also clears identities_match, as the on_duty row is tried before the repair row and
        // would otherwise win.
        void (*change)(ActivationFacts&);
        char const* state;
        char const* next;
    } const cases[] = {
        { "on duty", [](ActivationFacts&) {}, "on_duty", "none" },
        { "served, not answered", [](ActivationFacts& f) { f.order_answered = false; f.service_evidence = true; },
          "on_duty", "claim_task" },
        { "no task", [](ActivationFacts& f) { f.task_given = false; }, "not_on_duty", "copy_handoff" },
        { "fault", [](ActivationFacts& f) { f.integrity_fault = true; f.identities_match = false; }, "not_on_duty", "repair" },
        { "line unread", [](ActivationFacts& f) { f.owner_line_read = false; }, "not_on_duty", "retry_attestation" },
        { "not live", [](ActivationFacts& f) { f.binding_live = false; }, "not_on_duty", "copy_handoff" },
        { "foreign", [](ActivationFacts& f) { f.identity_selected = false; }, "not_on_duty", "reselect" },
        { "epoch", [](ActivationFacts& f) { f.epoch_matches = false; }, "not_on_duty", "reattest" },
        { "unanswered", [](ActivationFacts& f) { f.order_answered = false; }, "not_on_duty", "finish_duty_check" },
        { "no probe", [](ActivationFacts& f) { f.probe_identity_seen = false; }, "not_on_duty", "retry_attestation" },
    };
    for (auto const& c : cases) {
        // Each case changes its own copy, so no row sees the changes of another.
        auto facts = healthy;
        c.change(facts);
        auto verdict = evaluate_activation_attestation(facts);
        EXPECT_EQ(verdict["state"], c.state) << c.name;
        EXPECT_EQ(verdict["next_action"], c.next) << c.name;
        // No case sets a correlation, so the key must be absent and not null.
        EXPECT_FALSE(verdict.contains("correlation")) << c.name;
    }

    auto unreadable = binding_store_unavailable_attestation(daemon_link::BindingUnavailableReason::Corrupt);
    // Comparing the whole text also fixes the key order, with `recovery` last.
    EXPECT_EQ(common::dump_json(unreadable),
              R"({"state":"not_on_duty","session_attached":false,"identity_selected":false,"runtime_healthy":false,"bound":false,"owner_line_ready":false,"runtime_epoch_matches":true,"inbox_empty":false,"task_claimed":false,"duty_evidence":"none","next_action":"repair","recovery":"recovery_options"})");
}

}
}
