#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "common/text.h"
#include "features/sessions/reception_commands.h"
#include "features/sessions/reception_lifecycle.h"
#include "features/sessions/reception_state.h"
#include "gateway/lease_fixture.h"
#include "common/testing/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The public invite link through the command handler against stand-in
// daemons on real sockets: rotation, revocation, the reads with their
// upkeep, the request review and a pairing code.

namespace quillmere::app {
namespace {

using quillmere::testing::keys_of;

namespace fs = std::filesystem;
namespace sessions = features::sessions;
using common::Json;
using standin::testing::StandinDaemon;

// Compared as a sequence with the keys of a stored record, so a renamed, added or reordered key
// fails the test. Each row holds 19 characters and the terminator; the longest key,
// expires_in_seconds, takes 18.
constexpr char kRecordKeys[][20] = { "invite_url", "qr_page_url", "qr_svg", "link_id", "max_uses", "use_count",
                                     "expires_in_hours", "expires_at", "expires_in_seconds", "created_at_ms",
                                     "source_tool", "status", "revoke_partial", "can_revoke" };

class ReceptionCommandsTest : public testing::StandinOrvikTest {
protected:
    // Owns the daemons a test starts. Holding them by pointer keeps the references from
    // serve_orvik valid when a second daemon makes the vector grow.
    std::vector<std::unique_ptr<StandinDaemon>> extra;

    void TearDown() override
    {
        // A failed ASSERT can leave a test while its hook is still installed, and one hook below
        // captures a local counter by reference. Clearing it here keeps it from being called after
        // that counter is gone.
        sessions::set_reception_write_fault_for_tests({});
        sessions::clear_unsaved_invites_for_tests();
        // Daemons stop before the base fixture tears down. One test stops its daemon itself, so
        // stop runs a second time on that one.
        for (auto& one : extra)
            one->stop();
        StandinOrvikTest::TearDown();
    }

    // Registers the id, starts its daemon and hands back a reference to it; the fixture keeps
    // ownership.
    StandinDaemon& serve_orvik(std::string const& id)
    {
        register_orvik(id);
        auto started = StandinDaemon::start({ .orvik_id = id });
        EXPECT_TRUE(started) << (started ? "" : started.error());
        extra.push_back(std::move(*started));
        return *extra.back();
    }

    // Reads the file from disk on each call, so a value taken earlier does not follow later
    // writes. A missing or unparsable file gives an empty Json, which leaves the failure to the
    // caller's own checks.
    Json state_of(std::string const& id)
    {
        auto text = common::read_file(sessions::reception_invite_state_path(id));
        auto parsed = text ? common::parse_json(*text) : std::expected<Json, std::string>(std::unexpected("missing"));
        return parsed ? *parsed : Json();
    }

    // Edits the stand-in's own link list of orvik `id`.
    void edit_links(std::string const& id, std::function<void(Json&)> edit)
    {
        auto path = data_dir(id) / "reception-links.json";
        // A missing file counts as an empty object, and so does an unparsable one, so the edit
        // gets something it can add keys to.
        auto parsed = common::parse_json(common::read_file(path).value_or("{}"));
        Json store = parsed ? *parsed : Json::object();
        edit(store);
        ASSERT_TRUE(common::write_file_atomically(path, common::dump_json(store)));
    }

    Json rotate(std::string const& id) { return ok("desktop_reception_rotate_invite", Json { { "orvikId", id } }); }
    Json snapshot(std::string const& id) { return ok("desktop_reception_snapshot", Json { { "orvikId", id } }); }
};

TEST_F(ReceptionCommandsTest, RotationsRecordTheLinkAndTurnTheOldOneOff)
{
    serve_orvik("a.b");
    auto first = rotate("a.b");
    ASSERT_TRUE(first.is_object());
    // A first rotation has no earlier link to turn off, so the answer leaves these keys out
    // altogether instead of setting them to false.
    for (auto const* key : { "previous_link_open", "previous_link_partial", "previous_link_hint" })
        EXPECT_FALSE(first.contains(key)) << key;
    EXPECT_EQ(sent("pairing_invite_qr").at(0), Json::parse(R"({"max_uses":50,"ttl_hours":72,"include_qr_svg":true})"));
    // Pins the exact text sent, key order included.
    EXPECT_EQ(sent("pairing_invite_qr").at(0).dump(), R"({"max_uses":50,"ttl_hours":72,"include_qr_svg":true})");

    // The file name is spelled out here, not taken from reception_invite_state_path, so a change
    // of naming shows up. The dot in the id becomes an underscore: a.b gives a_b.
    auto path = daemon_link::orvik_root_dir() / "desktop_reception_front_desk_a_b.json";
    auto bytes = common::read_file(path).value_or("");
    // The layout on disk is fixed too: two-space indent, current ahead of history, invite_url
    // first in the record, and no newline at the end.
    EXPECT_TRUE(bytes.starts_with("{\n  \"current\": {\n    \"invite_url\": ")) << bytes;
    EXPECT_FALSE(bytes.ends_with("\n"));
    auto state = state_of("a.b");
    // The newest link is stored twice, as current and as the first history entry.
    ASSERT_EQ(state["history"].size(), 1u);
    auto record = state["history"][0];
    EXPECT_EQ(keys_of(record), std::vector<std::string>(std::begin(kRecordKeys), std::end(kRecordKeys)));
    EXPECT_EQ(keys_of(state["current"]), keys_of(record));
    EXPECT_EQ(record["status"], "active");
    EXPECT_EQ(record["source_tool"], "pairing_invite_qr");
    EXPECT_TRUE(record["qr_svg"].get<std::string>().starts_with("data:image/svg+xml;base64,"));
    auto first_link = record["link_id"].get<std::string>();
    EXPECT_EQ(first["invite"]["link_id"], first_link);

    // The second turns the first off: revoked everywhere, so no longer revocable.
    auto second = rotate("a.b");
    ASSERT_EQ(sent("pairing_revoke").size(), 1u);
    EXPECT_EQ(sent("pairing_revoke")[0].dump(), R"({"link_id":")" + first_link + R"("})");
    EXPECT_FALSE(second.contains("previous_link_partial"));
    state = state_of("a.b");
    ASSERT_EQ(state["history"].size(), 2u);
    EXPECT_EQ(state["history"][1]["link_id"], first_link);
    EXPECT_EQ(state["history"][1]["status"], "revoked");
    EXPECT_EQ(state["history"][1]["can_revoke"], false);

    // Off on this computer only: still revocable, and the answer says so with the daemon's hint.
    edit_links("a.b", [](Json& store) { store["revoke_answer"] = "revoked_partial"; });
    // Taken before the third rotation, which moves this link from current to history[1].
    auto second_link = state["current"]["link_id"];
    auto third = rotate("a.b");
    EXPECT_EQ(third["previous_link_partial"], true);
    EXPECT_EQ(third["previous_link_hint"], "Still removing it from the relay.");
    state = state_of("a.b");
    EXPECT_EQ(state["history"][1]["link_id"], second_link);
    EXPECT_EQ(state["history"][1]["status"], "revoked");
    EXPECT_EQ(state["history"][1]["can_revoke"], true);
    EXPECT_EQ(state["history"][1]["revoke_partial"], true);

    // History keeps the ten newest distinct links.
    for (int i = 0; i < 10; ++i)
        rotate("a.b");
    // Three rotations above and ten here mint thirteen links, so the three oldest have dropped
    // out.
    state = state_of("a.b");
    EXPECT_EQ(state["history"].size(), 10u);
    EXPECT_EQ(state["history"][0], state["current"]);
}

TEST_F(ReceptionCommandsTest, TheSnapshotAnswersWholeAndKeepsItsUpkeepToWhatTheDaemonSays)
{
    auto& daemon = serve_orvik("o2");
    rotate("o2");
    auto view = snapshot("o2");
    EXPECT_EQ(keys_of(view), (std::vector<std::string> { "generated_at_ms", "orvik", "invite", "records",
                                                         "unsaved_link_notice", "pending_requests", "active_links",
                                                         "pairing_status_source", "pairing_status_error" }));
    EXPECT_EQ(view["pairing_status_source"], "pairing_check");
    EXPECT_EQ(view["pairing_status_error"], "");
    EXPECT_EQ(view["active_links"].size(), 1u);
    EXPECT_EQ(view["orvik"]["orvik_id"], "o2");
    // The records read gives six of the snapshot's nine keys; it leaves out pending_requests,
    // active_links and pairing_status_source.
    auto records = ok("desktop_reception_invite_records", Json { { "orvikId", "o2" } });
    EXPECT_EQ(keys_of(records), (std::vector<std::string> { "generated_at_ms", "orvik", "invite", "records",
                                                            "unsaved_link_notice", "pairing_status_error" }));

    // A link the daemon lists nowhere while its expiry is ahead reads closed, in the answer and the file.
    edit_links("o2", [](Json& store) { store["links"] = Json::array(); });
    view = snapshot("o2");
    EXPECT_EQ(view["invite"]["status"], "closed");
    // Unlike a link revoked everywhere, a closed one keeps can_revoke true, so the user can still
    // turn it off.
    EXPECT_EQ(view["invite"]["can_revoke"], true);
    EXPECT_EQ(state_of("o2")["current"]["status"], "closed");
    EXPECT_EQ(state_of("o2")["current"]["can_revoke"], true);

    // Stopped: still whole, the check's failure in the error, nothing started.
    daemon.stop();
    // Counted after the stop, so a daemon started by the read itself would raise the number.
    auto spawned_before = serve_runs().size();
    view = snapshot("o2");
    EXPECT_EQ(view["pending_requests"], Json::array());
    EXPECT_EQ(view["active_links"], Json::array());
    EXPECT_NE(view["pairing_status_error"], "");
    EXPECT_EQ(serve_runs().size(), spawned_before);
}

TEST_F(ReceptionCommandsTest, AnExpiredCurrentLinkTheDaemonListsIsRenewedOnRead)
{
    serve_orvik("o2");
    auto old = rotate("o2")["invite"]["link_id"].get<std::string>();
    // The link was minted for 72 hours, so its own expiry is still ahead. Only the state in the
    // daemon's list can set off the renewal.
    edit_links("o2", [](Json& store) { store["links"][0]["state"] = "expired"; });
    auto view = snapshot("o2");
    EXPECT_EQ(view["invite"]["auto_rotated"], true);
    EXPECT_NE(view["invite"]["link_id"], old);
    auto state = state_of("o2");
    ASSERT_EQ(state["history"].size(), 2u);
    EXPECT_EQ(state["history"][0]["link_id"], view["invite"]["link_id"]);
    EXPECT_EQ(state["history"][1]["link_id"], old);
    // The replaced link is recorded as expired, not as revoked.
    EXPECT_EQ(state["history"][1]["status"], "expired");
    // Read again, nothing more is minted.
    auto mints = sent("pairing_invite_qr").size();
    // The flag belongs to the read that did the renewal; the next read finds a live link and
    // leaves the flag out.
    EXPECT_FALSE(snapshot("o2")["invite"].contains("auto_rotated"));
    EXPECT_EQ(sent("pairing_invite_qr").size(), mints);
}

TEST_F(ReceptionCommandsTest, UnderARemovalLeaseAReadAnswersTheViewAsReadAndTouchesNothing)
{
    serve_orvik("o2");
    rotate("o2");
    edit_links("o2", [](Json& store) { store["links"][0]["state"] = "expired"; });
    // Same starting point as the renewal test, but the lease comes after the setup, because a
    // rotation under it is refused. The raw bytes are kept so that even a rewrite with different
    // formatting would be noticed.
    auto before = common::read_file(sessions::reception_invite_state_path("o2")).value_or("");
    auto mints = sent("pairing_invite_qr").size();
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto view = snapshot("o2");
    // The expired status is worked out for the answer alone; the file comparison below shows it is
    // not saved.
    EXPECT_EQ(view["invite"]["status"], "expired");
    EXPECT_FALSE(view["invite"].contains("auto_rotated"));
    EXPECT_EQ(sent("pairing_invite_qr").size(), mints);
    EXPECT_TRUE(sent("pairing_revoke").empty());
    EXPECT_EQ(common::read_file(sessions::reception_invite_state_path("o2")).value_or(""), before);
    auto refused = call("desktop_reception_rotate_invite", Json { { "orvikId", "o2" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["category"], "permission");
    auto revoke = call("desktop_reception_revoke_invite", Json { { "orvikId", "o2" }, { "linkId", "x" } });
    ASSERT_FALSE(revoke);
}

// Both ids map to the a_b file name, so two rotations at once read and write the same history.
TEST_F(ReceptionCommandsTest, RotationsOfTwoIdsSharingOneFileKeepBothLinks)
{
    serve_orvik("a.b");
    serve_orvik("a_b");
    // The half-second delay on minting makes the two rotations overlap. If each wrote back a
    // history read before the other's save, one link would be lost and the size below would be 1.
    script(Json::array({ Json { { "tool", "pairing_invite_qr" }, { "delay_ms", 500 } } }));
    std::atomic<int> answered = 0;
    std::thread other([&] {
        if (call("desktop_reception_rotate_invite", Json { { "orvikId", "a_b" } }))
            ++answered;
    });
    if (call("desktop_reception_rotate_invite", Json { { "orvikId", "a.b" } }))
        ++answered;
    // Both commands must have finished before the count and the file are read.
    other.join();
    EXPECT_EQ(answered, 2);
    auto state = state_of("a.b");
    ASSERT_EQ(state["history"].size(), 2u);
    EXPECT_NE(state["history"][0]["link_id"], state["history"][1]["link_id"]);
}

TEST_F(ReceptionCommandsTest, AMintedLinkWhoseRecordFailsIsWithdrawnOrQueued)
{
    serve_orvik("o2");
    // The pre-mint write passes; the record of the new link fails before it is in place.
    std::atomic<int> renames = 0;
    // The hook is asked at each named step of a write; a returned text makes that step fail,
    // nullopt lets it pass. Only rename steps are counted, and only the second fails, so later
    // writes go through.
    sessions::set_reception_write_fault_for_tests([&](std::string_view step) -> std::optional<std::string> {
        if (step == "rename" && ++renames == 2)
            return "disk full";
        return std::nullopt;
    });
    auto refused = call("desktop_reception_rotate_invite", Json { { "orvikId", "o2" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["message"], sessions::kWithdrawn);
    EXPECT_EQ(refused.error()["category"], "data_integrity");
    // The link was turned off everywhere, so nothing is left to queue and the notice stays empty.
    EXPECT_EQ(snapshot("o2")["unsaved_link_notice"], "");

    // Turned off on this computer only: queued, and both reads say so.
    edit_links("o2", [](Json& store) { store["revoke_answer"] = "revoked_partial"; });
    // Counting restarts so that this rotation fails at the same place: rename 1 passes, rename 2
    // fails.
    renames = 0;
    refused = call("desktop_reception_rotate_invite", Json { { "orvikId", "o2" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["message"], sessions::kWithdrawnHere);
    sessions::set_reception_write_fault_for_tests({});
    EXPECT_EQ(snapshot("o2")["unsaved_link_notice"], sessions::kUnsavedLinkNotice);
    EXPECT_EQ(ok("desktop_reception_invite_records", Json { { "orvikId", "o2" } })["unsaved_link_notice"],
              sessions::kUnsavedLinkNotice);
    // Once the daemon turns it off everywhere, the next read drops it.
    edit_links("o2", [](Json& store) { store.erase("revoke_answer"); });
    (void)snapshot("o2");
    // A separate read, so the check holds whether or not the read that drops the link already
    // shows an empty notice.
    EXPECT_EQ(snapshot("o2")["unsaved_link_notice"], "");
}

TEST(ReceptionStateFile, AFailedFolderFlushReportsTheNewContentInPlace)
{
    auto scratch = fs::temp_directory_path() / ("reception-" + common::random_hex(6));
    fs::create_directories(scratch);
    // Only the folder flush fails. It comes after the file has been put in place, which is why the
    // error carries installed as true and the new content can be read back.
    sessions::set_reception_write_fault_for_tests([](std::string_view step) -> std::optional<std::string> {
        return step == "flush_folder" ? std::optional<std::string>("input/output error") : std::nullopt;
    });
    auto path = scratch / "state.json";
    auto written = sessions::write_json_value_with_install_status(path, Json { { "current", Json::object() }, { "history", Json::array() } });
    // Cleared before the first ASSERT, since this test has no fixture teardown to do it.
    sessions::set_reception_write_fault_for_tests({});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "save desktop state: input/output error");
    EXPECT_TRUE(written.error().installed);
    EXPECT_EQ(common::read_file(path).value_or(""), "{\n  \"current\": {},\n  \"history\": []\n}");
    // Nothing but the file is left: no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch), fs::directory_iterator()), 1);
    fs::remove_all(scratch);
}

TEST_F(ReceptionCommandsTest, AReviewChecksItsOrvikFirstThenItsWords)
{
    serve_orvik("o2");
    auto seeded = common::write_file_atomically(data_dir("o2") / "pairing.json",
                                                R"({"incoming_requests":[{"request_id":"r1","name":"Kim"}]})");
    ASSERT_TRUE(seeded);
    // These refusals are plain strings, unlike the rotation errors, which are objects with a
    // category and a message.
    auto refused = [&](Json args) {
        auto answer = call("desktop_reception_review_request", std::move(args));
        EXPECT_FALSE(answer);
        return answer ? std::string() : answer.error().get<std::string>();
    };
    // Both the orvik and the blank request id are wrong here; the orvik's message wins, which
    // shows it is checked first.
    EXPECT_EQ(refused(Json { { "orvikId", "zz" }, { "requestId", "  " }, { "decision", "approved" } }),
              "ORvik zz is not available on this device.");
    // The accepted word is approve; approved is the status that comes back in the result.
    EXPECT_EQ(refused(Json { { "orvikId", "o2" }, { "requestId", "r1" }, { "decision", "approved" } }),
              "Choose approve or decline.");
    // An id of spaces alone counts as no id.
    EXPECT_EQ(refused(Json { { "orvikId", "o2" }, { "requestId", "  " }, { "decision", "approve" } }),
              "Choose a request first.");
    // None of the three refusals reached the daemon.
    EXPECT_TRUE(sent("pairing_request_approve").empty());
    // Input is tidied before use: " r1 " is sent as r1, and " Approve " matches despite its spaces
    // and capital.
    auto answer = ok("desktop_reception_review_request",
                     Json { { "orvikId", "o2" }, { "requestId", " r1 " }, { "decision", " Approve " } });
    ASSERT_EQ(sent("pairing_request_approve").size(), 1u);
    EXPECT_EQ(sent("pairing_request_approve")[0].dump(), R"({"request_id":"r1"})");
    EXPECT_EQ(keys_of(answer), (std::vector<std::string> { "result", "reception" }));
    EXPECT_EQ(answer["result"]["status"], "approved");
    // The answer carries the reception as it stands after the approval, so r1 is no longer
    // pending.
    EXPECT_EQ(answer["reception"]["pending_requests"], Json::array());
}

TEST_F(ReceptionCommandsTest, APairingCodeComesFromTheDaemonThroughTheOrvikAction)
{
    serve_orvik("o2");
    auto code = ok("desktop_pairing_code_create", Json { { "orvikId", "o2" } });
    EXPECT_TRUE(code["code"].is_string());
    EXPECT_TRUE(code["expires_at"].is_number_integer());
    EXPECT_EQ(code["runtime_acquisition"]["state"], "available");
    // The daemon gets an empty object; the orvik id picks the daemon and is not passed on.
    EXPECT_EQ(posted("/api/v1/pairing/code-create"), std::vector<std::string> { "{}" });
    // Taken only after the same command has succeeded, so the refusal comes from the lease and not
    // from the setup.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    auto refused = call("desktop_pairing_code_create", Json { { "orvikId", "o2" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error()["message"],
              "Removal is still running. Wait for its saved report before starting another device change.");
}

}
}
