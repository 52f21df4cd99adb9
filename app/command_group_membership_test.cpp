#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/testing/temp_home.h"
#include "features/conversations/conversation_summaries.h"
#include "features/groups/group_leave.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

using common::Json;
using namespace std::chrono_literals;

// Builds a room that o1 carries and owns, with one other member.
Json member_room(std::string id, Json extra = Json::object())
{
    Json out = Json { { "group_id", id }, { "name", "Room " + id }, { "lifecycle_state", "active" },
                      { "carriers", Json::array({ "o1" }) }, { "roles", Json { { "o1", "owner" } } },
                      { "members", Json::array({ Json { { "quillmere_id", "q-self" }, { "is_self", true },
                                                        { "role", "owner" } },
                                                Json { { "contact_id", "a" }, { "display_name", "Ann" } } }) } };
    // Extra keys are written last and replace the default outright, without merging. Passing an
    // empty "carriers" array therefore leaves the room with no carrier.
    for (auto const& [key, value] : extra.items())
        out[key] = value;
    return out;
}

// Leaving, the invitation decision, disbanding and the room's details
// through the handler, against a stand-in daemon that carries the rooms.
class GroupMembershipTest : public ::testing::Test {
protected:
    // Members are built in this order. The home must exist before its path is used, and both
    // variables are set before the handler harness is constructed.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    quillmere::testing::ScopedEnv agentd { "QUILLMERE_DESKTOP_AGENTD_BIN", standin::testing::standin_binary().string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> daemon;

    void SetUp() override
    {
        auto started = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        standin::testing::write_registry({ daemon->registry_record() });
        seed(Json::array({ member_room("g") }));
        // Filled before each test, so an empty cache later on means the command under test emptied
        // it.
        fill_cache();
    }

    static void seed(Json rooms)
    {
        // Overwrites the whole file, so a test that seeds again must list each room it still
        // needs.
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "groups.json",
                                                  Json { { "rooms", std::move(rooms) } }.dump()));
    }

    static Json world()
    {
        auto text = common::read_file(standin::testing::control_dir() / "groups.json");
        return text ? Json::parse(*text) : Json();
    }

    static void script(Json rules) { standin::testing::write_script(Json { { "rules", std::move(rules) } }); }

    static Json tool_rule(std::string tool, Json payload)
    {
        return Json { { "tool", std::move(tool) }, { "payload", std::move(payload) } };
    }

    // An empty object is enough, since tests look at whether an entry is there and not at what it
    // holds. The cache is reached through a function and isn't a fixture member, so its content
    // doesn't start anew with each fixture.
    static void fill_cache()
    {
        features::conversations::CONVERSATION_SUMMARIES_CACHE().store(std::chrono::steady_clock::now(),
                                                                       Json::object());
    }
    // Asks for a copy that is fresh right now. Both an emptied cache and an entry that had grown
    // too old would give false.
    static bool cache_kept()
    {
        return features::conversations::CONVERSATION_SUMMARIES_CACHE()
            .fresh_copy(std::chrono::steady_clock::now())
            .has_value();
    }

    platform::InvokeResult call(std::string const& name, Json args) { return shell.call(name, std::move(args)); }

    // The arguments of every call of `tool` the stand-in received, in order.
    static std::vector<Json> tool_arguments(std::string const& tool)
    {
        // The log isn't cleared during a test, so this list keeps growing. Tests compare its size
        // before and after a step, or look at back() for the latest call.
        std::vector<Json> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line.value("tool", "") == tool)
                out.push_back(line["arguments"]);
        return out;
    }

    // Counts by request path and adds each comparison as 0 or 1.
    static std::size_t requests_to(std::string const& target)
    {
        std::size_t count = 0;
        for (auto const& line : standin::testing::read_log("http"))
            count += line.value("target", "") == target;
        return count;
    }

    // The failure's message and category, for error objects.
    static std::pair<std::string, std::string> failure(platform::InvokeResult const& answer)
    {
        // An unexpected success turns into "answered ..." text, so comparing it with an expected
        // message fails and shows what came back. Errors may be a bare string, which has no
        // category, or an object.
        if (answer)
            return { "answered " + answer->dump(), "" };
        auto const& error = answer.error();
        if (error.is_string())
            return { error.get<std::string>(), "" };
        return { error.value("message", ""), error.value("category", "") };
    }

    Json leave_preview()
    {
        auto preview = call("desktop_group_leave_preview", Json { { "orvikId", "o1" }, { "groupId", "g" } });
        // EXPECT is used because the ASSERT macros can't stand in a function that returns a value.
        // After a failure the caller gets a null Json.
        EXPECT_TRUE(preview) << failure(preview).first;
        return preview ? *preview : Json();
    }
};

TEST(GroupLeaveRelayRule, SentencesWithIdsKeysOrTimeStampsNeverReachTheOwner)
{
    using features::groups::group_leave_relayable_sentence;
    // A null shown means the sentence is withheld. Runs of hex digits decide it, with dashes not
    // breaking a run: "abc-def-012-345" holds twelve and is withheld, while "deadbeef cafe" is
    // split by the space into eight and four and passes. Eleven decimal digits pass and twelve do
    // not. The letter x is no hex digit, so the last two rows test length alone: 240 passes, 241
    // doesn't.
    struct Case {
        std::string text;
        std::optional<std::string> shown;
    } const cases[] = {
        { "  Leaving ends your part.  ", "Leaving ends your part." },
        { " \t ", std::nullopt },
        { "Key abc-def-012-345 stays.", std::nullopt },
        { "deadbeefcafe", std::nullopt },
        { "deadbeef cafe", "deadbeef cafe" },
        { "Call 12345678901 now", "Call 12345678901 now" },
        { "Sent at 1700000000000", std::nullopt },
        { "123456789012", std::nullopt },
        { std::string(240, 'x'), std::string(240, 'x') },
        { std::string(241, 'x'), std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(group_leave_relayable_sentence(c.text), c.shown) << c.text;
    // Characters are counted, not bytes.
    std::string wide;
    // "é" takes two bytes in UTF-8, so this text is 480 bytes long and still within the limit of
    // 240. One more "é" goes over it.
    for (int i = 0; i < 240; ++i)
        wide += "é";
    EXPECT_EQ(group_leave_relayable_sentence(wide), wide);
    EXPECT_FALSE(group_leave_relayable_sentence(wide + "é"));
}

// Turns the daemon's reply to a leave into the fields shown to the owner, or into nothing when the
// reply doesn't show an accepted leave.
TEST(GroupLeaveNote, OnlyAnAcceptedLeaveStateMakesANote)
{
    using features::groups::group_leave_submitted_payload;
    // The state may come from leave_state or, when that is absent, from status. A leave_state that
    // is present wins: "rejected" beside an accepted status gives no payload. Names must match in
    // case, so "Committed" fails. A terminal that isn't a boolean reads as false, and a note
    // holding a long id is replaced by the standard sentence.
    struct Case {
        Json answer;
        std::optional<std::string> payload;
    } const cases[] = {
        { Json { { "leave_state", "committed" } },
          R"({"note":"The group owner's device is updating the member list. No approval is needed.","leave_state":"committed","terminal":false,"expires_at":null,"owner_display_name":null,"owner_device_sync_state":null})" },
        { Json { { "status", "awaiting_owner" }, { "terminal", "yes" }, { "note", "  Owner has it. " } },
          R"({"note":"Owner has it.","leave_state":null,"terminal":false,"expires_at":null,"owner_display_name":null,"owner_device_sync_state":null})" },
        { Json { { "leave_state", "owner_received" }, { "note", "id 0123456789abcdef" }, { "terminal", true },
                 { "expires_at", 99 }, { "owner_display_name", "Mo" }, { "owner_device_sync_state", "syncing" } },
          R"({"note":"The group owner's device is updating the member list. No approval is needed.","leave_state":"owner_received","terminal":true,"expires_at":99,"owner_display_name":"Mo","owner_device_sync_state":"syncing"})" },
        { Json { { "leave_state", "Committed" } }, std::nullopt },
        { Json { { "leave_state", "rejected" }, { "status", "awaiting_owner" } }, std::nullopt },
        { Json { { "status", "done" } }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto payload = group_leave_submitted_payload(c.answer);
        // Comparing dumped text checks the key order as well as the values, and an absent payload
        // is compared as nullopt.
        EXPECT_EQ(payload ? std::optional(payload->dump()) : std::nullopt, c.payload) << c.answer.dump();
    }
}

TEST_F(GroupMembershipTest, LeaveGoesThroughBothTurnsAndEmptiesTheChatsCacheOnlyWhenAccepted)
{
    auto preview = leave_preview();
    EXPECT_EQ(preview["status"], "confirm_required");
    EXPECT_EQ(preview["orvik_id"], "o1");
    EXPECT_EQ(preview["group_id"], "g");
    EXPECT_EQ(preview.size(), 5u);
    // Opening the confirmation changes nothing yet, so the cached chats stay valid.
    EXPECT_TRUE(cache_kept());
    // The room id and the pending id both carry stray spaces, which must be gone before the
    // confirm is sent.
    auto request = call("desktop_group_leave_request",
                        Json { { "orvikId", "o1" }, { "groupId", " g " },
                               { "pendingConfirmationId", " " + preview["pending_confirmation_id"].get<std::string>() } });
    ASSERT_TRUE(request) << failure(request).first;
    EXPECT_EQ((*request)["status"], "leave_requested");
    EXPECT_EQ((*request)["group_id"], "g");
    EXPECT_EQ((*request)["leave_state"], "owner_received");
    EXPECT_EQ((*request)["owner_device_sync_state"], "queued");
    // The accepted leave makes the cached chats out of date, so the next read has to fetch them
    // again.
    EXPECT_FALSE(cache_kept());
    // The confirm carries only the trimmed pending id and the word.
    EXPECT_EQ(tool_arguments("confirm").back(),
              (Json { { "pending_confirmation_id", preview["pending_confirmation_id"] }, { "user_response_text", "leave" } }));
}

TEST_F(GroupMembershipTest, LeaveRefusalsNameWhatWentWrongInTheOwnersWords)
{
    auto diag = home.path() / "diag" / "diagnostics.log";
    // Both ids are blank, and the answer is about the local setup and not about the group: the
    // orvik id is checked first.
    auto blank = call("desktop_group_leave_preview", Json { { "orvikId", "  " }, { "groupId", "  " } });
    EXPECT_EQ(failure(blank), (std::pair<std::string, std::string> { "Quillmere could not verify the local service setup.",
                                                                      "data_integrity" }));
    auto log = common::read_file(diag).value_or("");
    // Counts occurrences of the log marker, moving one character past each match so the search
    // goes on. One refused command must leave exactly one such line.
    std::size_t lines = 0;
    for (std::size_t at = log.find(" | runtime-acquisition | registry data: "); at != std::string::npos;
         at = log.find(" | runtime-acquisition | registry data: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;

    EXPECT_EQ(failure(call("desktop_group_leave_preview", Json { { "orvikId", "o1" }, { "groupId", " " } })),
              (std::pair<std::string, std::string> { "Choose a group first.", "invalid_input" }));

    // The first turn is in order except for its sentence, which contains an id-like run. Since
    // that sentence may not be relayed, the whole preview is refused instead of being shown
    // without its consequences.
    script(Json::array({ tool_rule("group_leave",
                                   Json { { "state", "awaiting_user_confirmation" }, { "pending_confirmation_id", "p1" },
                                          { "action_preview_en", "Leaves room abc-def-012-345." } }) }));
    EXPECT_EQ(failure(call("desktop_group_leave_preview", Json { { "orvikId", "o1" }, { "groupId", "g" } })),
              (std::pair<std::string, std::string> {
                  "Quillmere couldn't check what leaving this group would do — please try again.", "server_rejected" }));

    // Taken before the attempt, because the blank pending id must be refused without another
    // confirm call.
    auto before = tool_arguments("confirm").size();
    EXPECT_EQ(failure(call("desktop_group_leave_request",
                           Json { { "orvikId", "o1" }, { "groupId", "g" }, { "pendingConfirmationId", "  " } })),
              (std::pair<std::string, std::string> {
                  "Nothing was sent — that confirmation is no longer open. Press Leave again to start over.",
                  "invalid_input" }));
    EXPECT_EQ(tool_arguments("confirm").size(), before);
    EXPECT_TRUE(cache_kept());

    // A cancelled flag outweighs the accepted leave_state beside it. The message is the same as
    // for the blank id above, and the category tells them apart: "server_rejected" here,
    // "invalid_input" there.
    script(Json::array({ tool_rule("confirm", Json { { "cancelled", true }, { "leave_state", "committed" } }) }));
    EXPECT_EQ(failure(call("desktop_group_leave_request",
                           Json { { "orvikId", "o1" }, { "groupId", "g" }, { "pendingConfirmationId", "p1" } })),
              (std::pair<std::string, std::string> {
                  "Nothing was sent — that confirmation is no longer open. Press Leave again to start over.",
                  "server_rejected" }));
    EXPECT_TRUE(cache_kept());
}

// A refused room id is the input's fault, found before anything was asked
// of the daemon: no attempt counted, nothing started.
TEST_F(GroupMembershipTest, ARefusedRoomIdIsAnInputRefusalThatTriedNothing)
{
    // The blank forms differ (one space, empty, space and tab), and the commands cover both leave
    // turns and the disband preview.
    struct Case {
        char const* command;
        Json args;
    } const cases[] = {
        { "desktop_group_leave_preview", Json { { "orvikId", "o1" }, { "groupId", " " } } },
        { "desktop_group_leave_request", Json { { "orvikId", "o1" }, { "groupId", "" }, { "pendingConfirmationId", "p1" } } },
        { "desktop_group_disband_preview", Json { { "orvikId", "o1" }, { "groupId", " \t" } } },
    };
    for (auto const& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer) << c.command;
        auto const& error = answer.error();
        // Has to be fatal, as the fields are looked up by key below.
        ASSERT_TRUE(error.is_object()) << c.command << ": " << error.dump();
        EXPECT_EQ(error.value("message", ""), "Choose a group first.") << c.command;
        EXPECT_EQ(error.value("category", ""), "invalid_input") << c.command;
        EXPECT_EQ(error.value("state", ""), "failed") << c.command;
        EXPECT_EQ(error.value("next_action", ""), "Review the details you entered, then try again.") << c.command;
        EXPECT_EQ(error["request_attempts"], 0) << c.command;
        EXPECT_EQ(error["spawn_attempted"], false) << c.command;
        // The time of the check varies from run to run, so its type is tested and not its value.
        EXPECT_TRUE(error["checked_at_ms"].is_number_unsigned() || error["checked_at_ms"].is_number_integer()) << c.command;
        // The seven keys are the ones tested above: message, category, state, next_action,
        // request_attempts, spawn_attempted and checked_at_ms.
        EXPECT_EQ(error.size(), 7u) << c.command << ": no detail, " << error.dump();
    }
    EXPECT_EQ(tool_arguments("group_leave").size() + tool_arguments("group_disband").size() + tool_arguments("confirm").size(), 0u);
}

TEST_F(GroupMembershipTest, ACommittedLeaveWithoutANoteGetsTheOwnersDeviceSentence)
{
    // The confirm itself is scripted, so "p1" need not have been opened by a preview. The fields
    // the reply leaves out appear as null, except terminal, which becomes false.
    script(Json::array({ tool_rule("confirm", Json { { "leave_state", "committed" } }) }));
    auto request = call("desktop_group_leave_request",
                        Json { { "orvikId", "o1" }, { "groupId", "g" }, { "pendingConfirmationId", "p1" } });
    ASSERT_TRUE(request) << failure(request).first;
    EXPECT_EQ(request->dump(),
              R"({"status":"leave_requested","orvik_id":"o1","group_id":"g",)"
              R"("note":"The group owner's device is updating the member list. No approval is needed.",)"
              R"("leave_state":"committed","terminal":false,"expires_at":null,"owner_display_name":null,)"
              R"("owner_device_sync_state":null})");
}

// The daemon ties each pending confirmation to the tool that opened it and expects that tool's
// word. A wrong word changes nothing and doesn't use the confirmation up.
TEST_F(GroupMembershipTest, AConfirmWordThatDoesNotFitThePendingsToolIsRefusedAndLeavesItOpen)
{
    auto preview = leave_preview();
    auto id = preview["pending_confirmation_id"].get<std::string>();
    // The disband turn says "disband" to a leave pending: the daemon refuses.
    auto wrong = call("desktop_group_disband_confirm",
                      Json { { "orvikId", "o1" }, { "pendingConfirmationId", id }, { "choice", "once" } });
    EXPECT_EQ(failure(wrong), (std::pair<std::string, std::string> { "That answer does not fit this confirmation.",
                                                                      "server_rejected" }));
    // The refusal alone doesn't show that the room was spared, so the stored room is read as well.
    EXPECT_EQ(world()["rooms"][0]["lifecycle_state"], "active");
    // The same id is used again. Its success shows that the earlier refusal left the confirmation
    // open.
    auto right = call("desktop_group_leave_request",
                      Json { { "orvikId", "o1" }, { "groupId", "g" }, { "pendingConfirmationId", id } });
    EXPECT_TRUE(right) << failure(right).first;

    // And a leave's word does not answer a disband.
    auto disband = call("desktop_group_disband_preview", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(disband) << failure(disband).first;
    auto leave = call("desktop_group_leave_request",
                      Json { { "orvikId", "o1" }, { "groupId", "g" },
                             { "pendingConfirmationId", (*disband)["pending_confirmation_id"] } });
    EXPECT_EQ(failure(leave).first, "That answer does not fit this confirmation.");
    EXPECT_EQ(world()["rooms"][0]["lifecycle_state"], "active");
}

TEST_F(GroupMembershipTest, DisbandOpensWithItsExpiryAndSettlesOnlyOnProof)
{
    auto preview = call("desktop_group_disband_preview", Json { { "orvikId", "o1" }, { "groupId", "g" } });
    ASSERT_TRUE(preview) << failure(preview).first;
    // Collected in the order of the answer, so the comparison below fixes the order of the keys as
    // well as their number.
    std::vector<std::string> keys;
    for (auto const& [key, value] : preview->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "status", "pending_confirmation_id", "consequences", "expires_at_unix" }));
    EXPECT_GT((*preview)["expires_at_unix"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(cache_kept());

    auto before = tool_arguments("confirm").size();
    // A choice is not the word sent to the daemon: "once" is a choice and leads to the word
    // "disband", while "disband" itself is refused. Case counts too, so "Once" fails, but
    // surrounding spaces are trimmed, as " once " shows further down.
    for (std::string choice : { "Once", "disband", "" }) {
        auto refused = call("desktop_group_disband_confirm",
                            Json { { "orvikId", "o1" }, { "pendingConfirmationId", (*preview)["pending_confirmation_id"] },
                                   { "choice", choice } });
        EXPECT_EQ(failure(refused),
                  (std::pair<std::string, std::string> {
                      "Quillmere couldn't confirm whether the group changed. Check its status before trying again.",
                      "invalid_input" }))
            << choice;
    }
    // None of the three refused choices reached the daemon, so the confirmation is still open for
    // the valid one.
    EXPECT_EQ(tool_arguments("confirm").size(), before);

    auto done = call("desktop_group_disband_confirm",
                     Json { { "orvikId", "o1" }, { "pendingConfirmationId", (*preview)["pending_confirmation_id"] },
                            { "choice", " once " } });
    ASSERT_TRUE(done) << failure(done).first;
    EXPECT_EQ(done->dump(),
              R"({"status":"disbanded","history_preserved":true,"note":"This group was disbanded. Its history is still available."})");
    EXPECT_EQ(tool_arguments("confirm").back()["user_response_text"], "disband");
    EXPECT_EQ(world()["rooms"][0]["lifecycle_state"], "disbanded");
    EXPECT_FALSE(cache_kept());
}

// A confirm reply settles a disband when it proves the outcome that was chosen. Otherwise the
// owner is told that the outcome is unknown, and the cache stays as it was.
TEST_F(GroupMembershipTest, DisbandAnswersThatProveNothingAreUnknownOutcomes)
{
    auto const unknown = std::pair<std::string, std::string> {
        "Quillmere couldn't confirm whether the group changed. Check its status before trying again.", "server_rejected"
    };
    // With "once", status "disbanded" needs history_preserved true and no cancelled flag, and the
    // daemon's own note "Gone." gives way to a fixed sentence. With "cancel", state "cancelled" is
    // enough even though the cancelled flag says false, whereas a reply that reports a disband
    // contradicts the choice. A null settled stands for the unknown outcome.
    struct Case {
        std::string choice;
        Json answer;
        std::optional<std::string> settled;
    } const cases[] = {
        { "once", Json { { "status", "disbanded" }, { "history_preserved", true }, { "note", "Gone." } },
          R"({"status":"disbanded","history_preserved":true,"note":"This group was disbanded. Its history is still available."})" },
        { "once", Json { { "status", "disbanded" } }, std::nullopt },
        { "once", Json { { "status", "disbanded" }, { "history_preserved", true }, { "cancelled", true } }, std::nullopt },
        { "cancel", Json { { "cancelled", false }, { "state", "cancelled" } }, R"({"status":"cancelled"})" },
        { "cancel", Json { { "status", "disbanded" }, { "history_preserved", true } }, std::nullopt },
    };
    for (auto const& c : cases) {
        // Needed on each pass, since a settled case empties the cache and the next one may expect
        // it kept. A settled cancel empties it too.
        fill_cache();
        script(Json::array({ tool_rule("confirm", c.answer) }));
        auto answer = call("desktop_group_disband_confirm",
                           Json { { "orvikId", "o1" }, { "pendingConfirmationId", "p" }, { "choice", c.choice } });
        if (c.settled) {
            ASSERT_TRUE(answer) << failure(answer).first;
            EXPECT_EQ(answer->dump(), *c.settled);
            EXPECT_FALSE(cache_kept());
        } else {
            EXPECT_EQ(failure(answer), unknown) << c.answer.dump();
            EXPECT_TRUE(cache_kept());
        }
    }

    // The expiry must be a whole number above zero. Zero, a negative, a fraction and digits given
    // as text each make the preview fail, even though the rest of the reply is in order.
    for (Json expiry : { Json(0), Json(-5), Json(1.5), Json("1700000000") }) {
        script(Json::array({ tool_rule("group_disband",
                                       Json { { "state", "awaiting_user_confirmation" }, { "pending_confirmation_id", "p" },
                                              { "action_preview_en", "Ends it." }, { "expires_at_unix", expiry } }) }));
        EXPECT_EQ(failure(call("desktop_group_disband_preview", Json { { "orvikId", "o1" }, { "groupId", "g" } })),
                  (std::pair<std::string, std::string> {
                      "Quillmere couldn't open that confirmation. Nothing changed — please try again.", "server_rejected" }))
            << expiry.dump();
    }
}

TEST_F(GroupMembershipTest, TheDecisionReadsTheStandingOrRunsTheLeaveToItsEnd)
{
    // Unlike the disband choice, the decision is not trimmed: " accept" is refused just like
    // "Accept" and the empty text.
    for (std::string decision : { "Accept", " accept", "" })
        EXPECT_EQ(failure(call("desktop_group_invite_decide",
                               Json { { "orvikId", "o1" }, { "groupId", "g" }, { "decision", decision } }))
                      .first,
                  "Choose accept or decline.")
            << decision;
    // Both inputs are wrong here, and the message is about the group: the room id is checked
    // before the decision.
    EXPECT_EQ(failure(call("desktop_group_invite_decide",
                           Json { { "orvikId", "o1" }, { "groupId", " " }, { "decision", "maybe" } }))
                  .first,
              "Choose a group first.");
    // None of the refusals above asked the daemon for the room list.
    EXPECT_TRUE(tool_arguments("group_list").empty());

    // An invited orvik is listed under "invited" and not among the carriers. The expired room
    // differs just in its invited_as entry, which carries the membership state.
    auto invited = member_room("h", Json { { "carriers", Json::array() }, { "invited", Json::array({ "o1" }) } });
    auto expired = member_room("x", Json { { "carriers", Json::array() }, { "invited", Json::array({ "o1" }) },
                                    { "invited_as", Json { { "o1", Json { { "membership_state", "invitation_expired" } } } } } });
    seed(Json::array({ member_room("g"), invited, expired }));
    // The outcome is either the dumped answer or the error message. Accepting reads where the
    // orvik stands: already a member gives "accepted", a waiting invitation gives "invited" with a
    // note, and an expired one or an unknown room is an error.
    struct Case {
        std::string group;
        std::string outcome;
    } const cases[] = {
        { "g", R"({"status":"accepted","orvik_id":"o1","group_id":"g","membership_state":"member"})" },
        { "h", R"({"status":"invited","orvik_id":"o1","group_id":"h","membership_state":"invited","note":"This room opens once the group owner's device confirms. Nothing more is needed from you."})" },
        { "x", "That invitation expired before you joined — ask the group owner to invite you again." },
        { "nowhere", "That group invitation is no longer available." },
    };
    for (auto const& c : cases) {
        auto answer = call("desktop_group_invite_decide",
                           Json { { "orvikId", "o1" }, { "groupId", c.group }, { "decision", "accept" } });
        EXPECT_EQ(answer ? answer->dump() : failure(answer).first, c.outcome) << c.group;
    }
    // Accepting merely read the membership, so the cached chats still hold.
    EXPECT_TRUE(cache_kept());

    // One decline command runs both turns of a leave, opening the confirmation and answering it
    // with "leave", so it empties the cache as an accepted leave does.
    auto declined = call("desktop_group_invite_decide",
                         Json { { "orvikId", "o1" }, { "groupId", "g" }, { "decision", "decline" } });
    ASSERT_TRUE(declined) << failure(declined).first;
    EXPECT_EQ((*declined)["status"], "leave_requested");
    EXPECT_EQ(tool_arguments("confirm").back()["user_response_text"], "leave");
    EXPECT_FALSE(cache_kept());
}

TEST_F(GroupMembershipTest, ADeclineTheDaemonClosedUnansweredIsNoDecline)
{
    script(Json::array({ tool_rule("confirm", Json { { "cancelled", true }, { "leave_state", "committed" } }) }));
    EXPECT_EQ(failure(call("desktop_group_invite_decide",
                           Json { { "orvikId", "o1" }, { "groupId", "g" }, { "decision", "decline" } }))
                  .first,
              "The group invitation couldn't be declined — please try again.");
    EXPECT_TRUE(cache_kept());

    // A first turn that opens nothing sends no confirm.
    script(Json::array({ tool_rule("group_leave", Json { { "state", "done" } }) }));
    // Taken after the first decline above, which did send a confirm, so the comparison below
    // covers the second attempt alone.
    auto confirms = tool_arguments("confirm").size();
    EXPECT_EQ(failure(call("desktop_group_invite_decide",
                           Json { { "orvikId", "o1" }, { "groupId", "g" }, { "decision", "decline" } }))
                  .first,
              "The group invitation couldn't be declined — please try again.");
    EXPECT_EQ(tool_arguments("confirm").size(), confirms);

    // The decline answers the pending exactly as the daemon named it.
    script(Json::array({ tool_rule("group_leave", Json { { "state", "awaiting_user_confirmation" },
                                                        { "pending_confirmation_id", " p1 " } }),
                         tool_rule("confirm", Json { { "leave_state", "committed" } }) }));
    // The id " p1 " must reach the daemon with its spaces. It came from the daemon itself, whereas
    // the leave request trims the id its caller passes in.
    auto declined = call("desktop_group_invite_decide",
                         Json { { "orvikId", "o1" }, { "groupId", "g" }, { "decision", "decline" } });
    ASSERT_TRUE(declined) << failure(declined).first;
    // A decline answers with the note alone and leaves out leave_state and the other fields a
    // leave request returns.
    EXPECT_EQ(declined->dump(),
              R"({"status":"leave_requested","orvik_id":"o1","group_id":"g","note":"The group owner's device is updating the member list. No approval is needed."})");
    EXPECT_EQ(tool_arguments("confirm").back()["pending_confirmation_id"], " p1 ");
}

TEST_F(GroupMembershipTest, RoomDetailsChangeOnlyForTheRoomOpenedAndOnlyOnProof)
{
    // The room is named twice, as groupId and inside arguments. Passing them separately lets the
    // cases below make the two disagree.
    auto update = [&](std::string tool, std::string group, Json arguments) {
        return call("desktop_group_metadata_update", Json { { "orvikId", "o1" }, { "groupId", std::move(group) },
                                                            { "toolName", std::move(tool) }, { "arguments", std::move(arguments) } });
    };
    // The blank group goes unmentioned because the tool name is checked first. That name is
    // matched exactly, so a trailing space or a capital letter makes it unavailable.
    EXPECT_EQ(failure(update("group_rename ", " ", Json { { "group_id", "g" } })).first, "That room change is not available.");
    EXPECT_EQ(failure(update("Group_rename", "g", Json { { "group_id", "g" } })).first, "That room change is not available.");
    EXPECT_EQ(failure(update("group_rename", " ", Json { { "group_id", "g" } })).first, "Choose a group first.");
    // The id inside the arguments must equal the opened room's id as it stands: " g" is refused,
    // as are arguments that aren't an object or have no group_id.
    for (Json arguments : { Json { { "group_id", " g" } }, Json::array({ "g" }), Json(nullptr), Json { { "name", "N" } } })
        EXPECT_EQ(failure(update("group_rename", "g", arguments)).first,
                  "The room change did not match the room you opened. Nothing was changed.")
            << arguments.dump();
    EXPECT_EQ(requests_to("/api/v1/tool/group_rename"), 0u);

    // Here groupId is the padded one. It is trimmed before the comparison, so it matches the "g"
    // in the arguments.
    auto renamed = update("group_rename", " g ", Json { { "group_id", "g" }, { "name", "Offsite" } });
    ASSERT_TRUE(renamed) << failure(renamed).first;
    EXPECT_EQ((*renamed)["state"], "applied");
    EXPECT_EQ((*renamed)["revision"], 1);
    // One recipient: Ann is the room's one member besides the owner.
    EXPECT_EQ((*renamed)["recipients"], 1);
    EXPECT_EQ(world()["rooms"][0]["name"], "Offsite");

    // A reply that passes, with recipients at its lowest accepted value of 0. The broken replies
    // below are made from it.
    auto const good = Json { { "group_id", "g" }, { "state", "awaiting_owner" }, { "revision", 4 },
                             { "inner_message_id", "m" }, { "recipients", 0 } };
    auto answered = [&](Json data) {
        script(Json::array({ Json { { "path", "/api/v1/tool/group_announcement_clear" },
                                    { "body", Json { { "data", std::move(data) } } } } }));
        return update("group_announcement_clear", "g", Json { { "group_id", "g" } });
    };
    auto accepted = answered(good);
    ASSERT_TRUE(accepted) << failure(accepted).first;
    EXPECT_EQ(accepted->dump(), good.dump());
    // The same five values may also come as an array, read by position: group_id, state, revision,
    // inner_message_id, recipients. The answer is an object either way.
    auto as_array = answered(Json::array({ "g", "applied", 2, "m", 3 }));
    ASSERT_TRUE(as_array) << failure(as_array).first;
    EXPECT_EQ(as_array->dump(), R"({"group_id":"g","state":"applied","revision":2,"inner_message_id":"m","recipients":3})");

    // Copies the good reply and sets one key, so each refusal below has a single cause.
    auto with = [&](char const* key, Json value) {
        auto data = good;
        data[key] = std::move(value);
        return data;
    };
    // A confirmed change needs a revision above 0, no unknown key, a message id that isn't blank,
    // a state matched in exact case, the room that was asked for and no negative recipient count.
    // Missing one of these makes the change count as not confirmed.
    for (auto const& data : { with("revision", 0), with("extra", 1), with("inner_message_id", "   "),
                              with("state", "Applied"), with("group_id", "other"), with("recipients", -1) })
        EXPECT_EQ(failure(answered(data)).first, "The room didn't confirm the change. Nothing was saved — try again.")
            << data.dump();
}

}
}
