#include "app/command_handler.h"
#include "app/testing/handler_harness.h"
#include "common/files.h"
#include "common/text.h"
#include "common/testing/temp_home.h"
#include "gateway/lease_fixture.h"
#include "gateway/mutation_lease.h"
#include "standin/testing/standin_process.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace quillmere::app {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The key order matters: the continue test compares the posted body as text, with "kind" ahead of
// "contact_id".
Json contact_origin(std::string id) { return Json { { "kind", "contact" }, { "contact_id", std::move(id) } }; }
Json group_origin(std::string id) { return Json { { "kind", "group" }, { "group_id", std::move(id) } }; }
// A member reference is the SHA-256 of "orvik:" plus the id, in hex, so 64 characters long. The
// worlds below use 64 times 'c' as a reference of the same shape that belongs to neither o1 nor
// o2.
std::string ref_of(std::string const& orvik) { return common::sha256_hex("orvik:" + orvik); }

// The collaboration commands through the handler against two stand-ins that
// share one collaboration world: o1 knows o2 as contact "c2", o2 knows o1 as
// "c1", and both are in group "g" with a person of another owner.
class CollaborationCommandsTest : public ::testing::Test {
protected:
    // Must stay the first member: the next one builds its path from it. Members are destroyed in
    // reverse order, so the daemons and the shell go before the home directory does.
    quillmere::testing::TempHome home;
    quillmere::testing::ScopedEnv diagnostics { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;
    std::unique_ptr<standin::testing::StandinDaemon> one, two;

    void SetUp() override
    {
        // Each start is checked before its value is taken out, because a failed start holds an
        // error and no daemon. A fatal failure here also keeps the test body from running.
        auto a = standin::testing::StandinDaemon::start({ .orvik_id = "o1" });
        ASSERT_TRUE(a) << a.error();
        auto b = standin::testing::StandinDaemon::start({ .orvik_id = "o2" });
        ASSERT_TRUE(b) << b.error();
        one = std::move(*a);
        two = std::move(*b);
        // The records come from the started daemons, so this follows both starts. Commands find an
        // orvik by its id in this registry, which is why "ghost" is refused later.
        standin::testing::write_registry({ one->registry_record(), two->registry_record() });
        world(Json::object());
    }

    static void world(Json extra)
    {
        Json base = {
            { "contacts", { { "o1", { { "c2", "o2" } } }, { "o2", { { "c1", "o1" } } } } },
            { "groups",
              { { "g",
                  { { "epoch", "7" },
                    { "members",
                      Json::array({ Json { { "orvik", "o1" }, { "display_name", "Ann" } },
                                    Json { { "orvik", "o2" }, { "display_name", "Bo" } },
                                    Json { { "member_ref", std::string(64, 'c') }, { "display_name", "Cy" } } }) } } } } },
        };
        // The merge replaces whole top-level keys. Passing "groups" would drop group "g" rather
        // than add to it, while a new key such as "chunk_bytes" leaves contacts and groups as they
        // are.
        base.update(extra);
        ASSERT_TRUE(common::write_file_atomically(standin::testing::control_dir() / "collaboration.json", base.dump()));
    }

    // The 30 s wait has to stay well above the 10 s limit on a write, so that the handler's own
    // time limit ends a slow request and not this helper's.
    platform::InvokeResult call(std::string const& name, Json args)
    {
        return shell.call(name, std::move(args), std::chrono::seconds(30));
    }

    // Requires only that the command itself succeeded; a daemon's refusal passes here and is
    // checked through "outcome" or "code". The check isn't fatal because gtest's fatal checks need
    // a function returning void. After a failure the result is a null Json, so the caller's
    // comparisons fail too.
    Json ok(std::string const& name, Json args)
    {
        auto answer = call(name, args);
        EXPECT_TRUE(answer) << name << " " << args.dump() << " " << (answer ? "" : answer.error().dump());
        return answer ? *answer : Json();
    }

    // The bodies posted to a collaboration route, in order.
    static std::vector<std::string> posted(std::string const& route)
    {
        // Collects by route alone and doesn't tell o1's requests from o2's. A test that looks at
        // the first or last body has to know which of its calls went to that route.
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http")) {
            if (line.value("target", "") != "/api/v1/collaboration/" + route)
                continue;
            auto request = line["request"].get<std::string>();
            // The log holds the raw request. The headers end at an empty line, and the 4 skips its
            // two CR LF pairs to leave just the body.
            out.push_back(request.substr(request.find("\r\n\r\n") + 4));
        }
        return out;
    }

    // Asks for at most 4 entries, which the group test relies on to get a second page. A null
    // `after` starts at the beginning; passing the "next_cursor" of one answer fetches what
    // follows it.
    Json list(std::string const& orvik, Json origin, Json after = nullptr)
    {
        return ok("desktop_collaboration_read",
                  { { "orvikId", orvik }, { "origin", origin },
                    { "action", { { "kind", "list" }, { "after", after }, { "invite_after", nullptr }, { "limit", 4 } } } });
    }

    // Always goes from o1 to its contact c2. There is no group here, so the selection is empty and
    // the expected group null. Request id and title are the parts a test varies to tell a repeat
    // from a conflict.
    Json create_in_contact_chat(std::string const& request_id, std::string title)
    {
        return ok("desktop_collaboration_action",
                  { { "orvikId", "o1" }, { "origin", contact_origin("c2") },
                    { "action",
                      { { "kind", "create" }, { "title", std::move(title) }, { "mode", "joint" },
                        { "selection", Json::array() }, { "expected_group", nullptr } } },
                    { "requestId", request_id } });
    }
};

// Runs one command with a null, a missing and an empty note, then compares the three bodies
// exactly as posted.
TEST_F(CollaborationCommandsTest, ContinueSendsTheBodyInOrderAndAnswersTheDaemonsObject)
{
    // The fixed answer spares the test a real task and episode. It also means the origin needn't
    // match the world, where o1 knows its contact as c2 and not c1.
    standin::testing::write_script(Json { { "rules",
                                            Json::array({ Json { { "path", "/api/v1/collaboration/continue" },
                                                                 { "body", { { "data", { { "continued", true } } } } } } }) } });
    for (Json note : { Json(nullptr), Json("absent"), Json("") }) {
        Json args { { "orvikId", "o1" }, { "origin", contact_origin("c1") }, { "taskId", "t1" },
                    { "expectedEpisode", "e1" }, { "requestId", "r1" } };
        // "absent" is a marker for this loop and is never sent: in that round the key is left out
        // of the arguments altogether.
        if (note != Json("absent"))
            args["note"] = note;
        auto answer = ok("desktop_collaboration_continue", args);
        EXPECT_EQ(answer["outcome"], "answered");
        EXPECT_EQ(answer["orvik_id"], "o1");
        EXPECT_EQ(answer["data"]["continued"], true);
    }
    // A missing note is left out like a null one; an empty note is sent.
    auto bodies = posted("continue");
    // Fatal, because the lines below index the three bodies.
    ASSERT_EQ(bodies.size(), 3u);
    // Compared as text, so the test fixes the key order and the change from the command's "taskId"
    // to the daemon's "task_id" as well as the values.
    EXPECT_EQ(bodies[0],
              R"({"origin":{"kind":"contact","contact_id":"c1"},"task_id":"t1","expected_episode":"e1","request_id":"r1"})");
    EXPECT_EQ(bodies[1], bodies[0]);
    EXPECT_EQ(bodies[2],
              R"({"origin":{"kind":"contact","contact_id":"c1"},"task_id":"t1","expected_episode":"e1","request_id":"r1","note":""})");
}

TEST_F(CollaborationCommandsTest, NoUsableAnswerIsStillASuccessfulAnswer)
{
    // A daemon too old to have the routes: a 404 without an error code.
    world({ { "old_daemon", true } });
    // Though the daemon answers 404, the command still succeeds. The "route_missing" flag is what
    // lets a caller tell an old daemon from an ordinary refusal.
    auto missing = ok("desktop_collaboration_invites", { { "orvikId", "o2" } });
    EXPECT_EQ(missing["outcome"], "refused");
    EXPECT_EQ(missing["route_missing"], true);
    EXPECT_EQ(missing["orvik_id"], "o2");

    // A 404 that names its code is a refusal, not a missing route.
    world(Json::object());
    // The status is again 404, but the body now has a code and a reason. The outcome expected is
    // "conflict", with code and detail passed on unchanged and no "route_missing" key at all.
    standin::testing::write_script(Json { { "rules",
                                            Json::array({ Json { { "path", "/api/v1/collaboration/proposals/list" },
                                                                 { "status", 404 },
                                                                 { "body", { { "error", { { "code", "collaboration_proposals_unavailable" },
                                                                                           { "reason", "client_operation_conflict" },
                                                                                           { "detail", { { "n", 1 } } } } } } } } }) } });
    auto refused = ok("desktop_collaboration_proposals", { { "orvikId", "o1" } });
    EXPECT_EQ(refused["outcome"], "conflict");
    EXPECT_EQ(refused["code"], "collaboration_proposals_unavailable");
    EXPECT_EQ(refused["detail"], (Json { { "n", 1 } }));
    EXPECT_FALSE(refused.contains("route_missing"));

    // A daemon that answers after the write's 10 s limit: the request may
    // or may not have landed.
    standin::testing::write_script(Json { { "rules",
                                            Json::array({ Json { { "path", "/api/v1/collaboration/action" },
                                                                 { "delay_ms", 11000 },
                                                                 { "body", { { "data", Json::object() } } } } }) } });
    // The clock starts just before the call, so the bound below covers the whole command.
    auto started = std::chrono::steady_clock::now();
    auto lost = ok("desktop_collaboration_action",
                   { { "orvikId", "o1" }, { "origin", contact_origin("c2") }, { "action", { { "kind", "control" } } },
                     { "requestId", "r2" }, { "name", nullptr } });
    EXPECT_EQ(lost["outcome"], "transport_lost");
    // Only the presence of an error text is checked, not its wording.
    EXPECT_TRUE(lost["error"].is_string());
    EXPECT_EQ(lost["orvik_id"], "o1");
    // The bound sits between the 10 s limit and the 11 s delay: it leaves 900 ms of slack, yet a
    // command that waited for the daemon's late answer would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10900));
}

// Covers three reasons to refuse: an unknown orvik, a missing argument and a running removal. Here
// the call itself fails with a plain text, unlike a daemon's refusal, which comes as a successful
// answer.
TEST_F(CollaborationCommandsTest, RefusalsBeforeTheDaemonSendNothing)
{
    auto ghost = call("desktop_collaboration_action", { { "orvikId", "ghost" }, { "origin", contact_origin("c2") },
                                                         { "action", Json::object() }, { "requestId", "r" } });
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error(), "ORvik ghost is not available on this device.");
    auto ghost_read = call("desktop_collaboration_invites", { { "orvikId", "ghost" } });
    ASSERT_FALSE(ghost_read);
    EXPECT_EQ(ghost_read.error(), "ORvik ghost is not available on this device.");
    // The other arguments are valid, so the missing "action" alone causes the error, which names
    // both the argument and the command.
    auto missing = call("desktop_collaboration_read", { { "orvikId", "o1" }, { "origin", contact_origin("c2") } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `action` for command `desktop_collaboration_read`: command "
                               "desktop_collaboration_read missing required key action");

    // While a removal holds the lease every write is refused with the
    // admission's text; reads still go.
    ASSERT_TRUE(gateway::testing::hold_removal_lease().has_value());
    // One row for each write command used in these tests. The arguments name known orviks and have
    // their required keys, so that the lease is what stops them and not an earlier check.
    struct Write {
        char const* name;
        Json args;
    } const writes[] = {
        { "desktop_collaboration_action",
          { { "orvikId", "o1" }, { "origin", contact_origin("c2") }, { "action", Json::object() }, { "requestId", "r" } } },
        { "desktop_collaboration_continue",
          { { "orvikId", "o1" }, { "origin", contact_origin("c2") }, { "taskId", "t" }, { "expectedEpisode", "e" },
            { "requestId", "r" } } },
        { "desktop_collaboration_proposal_start", { { "orvikId", "o1" }, { "proposalId", "p" }, { "memberRefs", Json::array() } } },
        { "desktop_collaboration_proposal_dismiss", { { "orvikId", "o1" }, { "proposalId", "p" } } },
        { "desktop_collaboration_own_orvik_accept", { { "orvikId", "o2" }, { "taskId", "t" }, { "fromOrvik", "o1" } } },
    };
    for (auto const& write : writes) {
        auto refused = call(write.name, write.args);
        ASSERT_FALSE(refused) << write.name;
        EXPECT_EQ(refused.error(),
                  "Removal is still running. Wait for its saved report before starting another device change.")
            << write.name;
    }
    // Stands for the whole test so far, including the ghost and missing-argument calls. It must
    // come before the next line, whose read does reach the daemon and would fill the log.
    EXPECT_TRUE(standin::testing::read_log("http").empty());
    EXPECT_EQ(ok("desktop_collaboration_invites", { { "orvikId", "o1" } })["outcome"], "answered");
}

// Follows one collaboration from its creation by o1, through o2's acceptance, to reading the
// thread back in pieces.
TEST_F(CollaborationCommandsTest, AContactChatCollaborationIsSeenByBothOrviksAndARepeatIsTheSameRequest)
{
    // Tiny chunks force the thread over several pages. The title used here is 21 bytes in UTF-8
    // and its "é" takes bytes 19 and 20, so a blind cut every four bytes would split that
    // character.
    world({ { "chunk_bytes", 4 } });
    auto first = create_in_contact_chat("req-1", "Plan the launch · é");
    ASSERT_EQ(first["outcome"], "answered") << first.dump();
    ASSERT_EQ(first["data"]["created"], true);
    auto task = first["data"]["topic"]["task_id"].get<std::string>();
    EXPECT_EQ(first["data"]["topic"]["context"]["coordinator_is_local"], true);

    // The same id and body is the same request; the same id with another
    // body is a conflict.
    auto again = create_in_contact_chat("req-1", "Plan the launch · é");
    // The whole answer is compared, task id included, so a repeat can't pass by creating a second
    // task.
    EXPECT_EQ(again, first);
    auto other = create_in_contact_chat("req-1", "Something else");
    EXPECT_EQ(other["outcome"], "conflict");
    // Three creates were sent, but the repeat and the conflict added nothing.
    EXPECT_EQ(list("o1", contact_origin("c2"))["data"]["topics"].size(), 1u);

    // The other orvik sees the invitation in its chat with o1 and in its
    // own waiting list; its status counts one invitee who hasn't said yes.
    auto seen = list("o2", contact_origin("c1"));
    ASSERT_EQ(seen["data"]["invites"].size(), 1u);
    // A reference into `seen`, which must stay alive and unchanged while the invitation is
    // compared and sent back below.
    auto const& invite = seen["data"]["invites"][0]["invite"];
    // The invitation names the contact from the receiver's side: o2 knows o1 as c1, whereas o1
    // created it under c2.
    EXPECT_EQ(invite["exact"]["contact_id"], "c1");
    auto waiting = ok("desktop_collaboration_invites", { { "orvikId", "o2" } });
    ASSERT_EQ(waiting["data"]["invites"].size(), 1u);
    EXPECT_EQ(waiting["data"]["invites"][0]["invite"], invite);

    // Accepting hands back the complete invitation object as it was listed, not just an id.
    auto joined = ok("desktop_collaboration_action",
                     { { "orvikId", "o2" }, { "origin", contact_origin("c1") },
                       { "action", { { "kind", "accept" }, { "invite", invite } } }, { "requestId", "req-2" } });
    EXPECT_EQ(joined["data"]["accepted"], true);
    EXPECT_EQ(joined["data"]["context"]["root_task_id"], task);
    // An accepted invitation leaves the waiting list.
    EXPECT_TRUE(ok("desktop_collaboration_invites", { { "orvikId", "o2" } })["data"]["invites"].empty());

    // The thread arrives in chunks whose assembled text proves its hash,
    // with the status on the first page only.
    Json cursor = nullptr;
    // Both maps are keyed by event and live outside the loop, since the chunks of one event may be
    // spread over pages.
    std::map<std::string, std::string> texts, hashes;
    int pages = 0;
    do {
        auto page = ok("desktop_collaboration_read",
                       { { "orvikId", "o1" }, { "origin", contact_origin("c2") },
                         { "action", { { "kind", "thread" }, { "task_id", task }, { "cursor", cursor } } } });
        ASSERT_EQ(page["outcome"], "answered") << page.dump();
        EXPECT_EQ(page["data"].contains("collaboration_status"), pages == 0);
        if (pages == 0) {
            EXPECT_EQ(page["data"]["collaboration_status"]["version"], 2);
        }
        for (auto const& item : page["data"]["thread"]["items"]) {
            auto ref = item["event_ref"].get<std::string>();
            // Each chunk must start where the text gathered so far ends, counted in bytes. A new
            // event starts from an empty string and so at offset 0; after a first chunk of 4 bytes
            // the next must say 4. A gap, an overlap or a wrong order fails here.
            EXPECT_EQ(item["byte_offset"], texts[ref].size());
            texts[ref] += item["text"].get<std::string>();
            hashes[ref] = item["content_hash"].get<std::string>();
        }
        cursor = page["data"]["thread"]["next"];
        // Counted after the checks, so that 0 means the first page above. The limit of 20 keeps a
        // cursor that never becomes null from looping for ever.
        ++pages;
    } while (!cursor.is_null() && pages < 20);
    // With a single page, neither the cursor nor the rule about the status would have been tested.
    EXPECT_GT(pages, 1);
    ASSERT_FALSE(texts.empty());
    for (auto const& [ref, text] : texts) {
        // The hash covers the event's full text, not a chunk, so it can only be checked once the
        // last page is in.
        EXPECT_EQ(common::sha256_hex(text), hashes[ref]) << ref;
    }
}

// Tries to accept before the invitation has arrived and with wrong senders, then again after the
// delay.
TEST_F(CollaborationCommandsTest, OwnOrvikAcceptWaitsForTheInvitationAndChecksTheSender)
{
    // Must be set before the create, since the first refusal below depends on the invitation still
    // being on its way. That call has to run within these 1.5 s.
    world({ { "invite_delay_ms", 1500 } });
    auto task = create_in_contact_chat("req-1", "Draft the brief")["data"]["topic"]["task_id"].get<std::string>();
    // The first row has the right sender but comes too early. The other two name an unknown sender
    // and the accepting orvik itself, and get a different code although the invitation hasn't
    // arrived for them either.
    struct Case {
        std::string target, from, code;
    } const refusals[] = {
        { "o2", "o1", "collaboration_invite_not_arrived" },
        { "o2", "stranger", "collaboration_stale_or_not_allowed" },
        { "o2", "o2", "collaboration_stale_or_not_allowed" },
    };
    for (auto const& c : refusals) {
        auto answer = ok("desktop_collaboration_own_orvik_accept", { { "orvikId", c.target }, { "taskId", task }, { "fromOrvik", c.from } });
        EXPECT_EQ(answer["outcome"], "refused");
        EXPECT_EQ(answer["code"], c.code) << c.from;
    }
    // Slightly longer than the 1500 ms delay. The same arguments that were refused as too early
    // then succeed, so the early refusal isn't held against a later try.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    auto joined = ok("desktop_collaboration_own_orvik_accept", { { "orvikId", "o2" }, { "taskId", task }, { "fromOrvik", "o1" } });
    EXPECT_EQ(joined["outcome"], "answered") << joined.dump();
    EXPECT_EQ(joined["data"]["joined"], true);
    // The last body is the accepted call's, as the refused attempts came before it.
    EXPECT_EQ(posted("own-orvik-accept").back(), R"({"task_id":")" + task + R"(","from_orvik":"o1"})");
}

// Checks what a create in a group must match, then fills the list one past its page size.
TEST_F(CollaborationCommandsTest, GroupListsPageByFourAndACreateMustMatchTheFence)
{
    // The fence is taken from a listing and handed back unchanged with each valid create, the way
    // a caller has to do it.
    auto fence = list("o1", group_origin("g"))["data"]["group_fence"];
    EXPECT_EQ(fence["epoch"], "7");
    // The request id is also part of the title. Each create needs its own id, because a repeated
    // one would count as the same request.
    auto create = [&](std::string request_id, Json expected, Json picks) {
        return ok("desktop_collaboration_action",
                  { { "orvikId", "o1" }, { "origin", group_origin("g") },
                    { "action",
                      { { "kind", "create" }, { "title", "Work " + request_id }, { "mode", "joint" }, { "selection", picks },
                        { "expected_group", expected } } },
                    { "requestId", request_id }, { "name", "Short" } });
    };
    // Picks the two members other than o1: o2 by its computed reference and Cy by the one written
    // in the world.
    Json picks = Json::array({ Json { { "member_ref", ref_of("o2") }, { "role", "responder" } },
                               Json { { "member_ref", std::string(64, 'c') }, { "role", "responder" } } });
    Json stale = fence;
    // The world's group is at epoch "7", so "6" stands for a view of the group that is out of
    // date.
    stale["epoch"] = "6";
    EXPECT_EQ(create("stale", stale, picks)["code"], "collaboration_stale_or_not_allowed");
    // The fence is current here; the fault is that o1 picks itself.
    EXPECT_EQ(create("self", fence, Json::array({ Json { { "member_ref", ref_of("o1") }, { "role", "responder" } } }))["code"],
              "collaboration_stale_or_not_allowed");
    // A malformed pick, with no role and a reference of one character, gets a different code from
    // one that is well formed but not allowed.
    EXPECT_EQ(create("bad", fence, Json::array({ Json { { "member_ref", "x" } } }))["code"], "collaboration_invalid_request");
    // Five topics against a limit of 4 give a page of 4 and a rest of 1. Those counts also show
    // that the three refused creates left no topic behind.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(create("r" + std::to_string(i), fence, picks)["data"]["created"], true);
    }

    auto page = list("o1", group_origin("g"));
    EXPECT_EQ(page["data"]["topics"].size(), 4u);
    EXPECT_EQ(page["data"]["group_visible"], true);
    EXPECT_EQ(page["data"]["topics"][0]["name"], "Short");
    auto next = page["data"]["next_cursor"];
    ASSERT_TRUE(next.is_string());
    auto rest = list("o1", group_origin("g"), next);
    EXPECT_EQ(rest["data"]["topics"].size(), 1u);
    // A null cursor marks the last page.
    EXPECT_TRUE(rest["data"]["next_cursor"].is_null());

    // Two invitees, nobody joined yet.
    auto task = page["data"]["topics"][0]["task_id"].get<std::string>();
    auto thread = ok("desktop_collaboration_read",
                     { { "orvikId", "o1" }, { "origin", group_origin("g") },
                       { "action", { { "kind", "thread" }, { "task_id", task }, { "cursor", nullptr } } } });
    auto const& status = thread["data"]["collaboration_status"];
    EXPECT_EQ(status["topic"]["state"], "submitted");
    // The group has three people, but the status lists the two invitees and leaves out the
    // coordinator o1.
    ASSERT_EQ(status["members"].size(), 2u);
    for (auto const& member : status["members"]) {
        EXPECT_EQ(member["participation"], "invited");
    }

    // Malformed origins never reach a topic.
    for (Json origin : { Json("g"), Json { { "kind", "group" } }, Json { { "kind", "room" }, { "group_id", "g" } },
                         Json { { "kind", "group" }, { "group_id", "g" }, { "extra", 1 } } })
        EXPECT_EQ(ok("desktop_collaboration_read",
                     { { "orvikId", "o1" }, { "origin", origin }, { "action", { { "kind", "list" } } } })["code"],
                  "collaboration_invalid_request")
            << origin.dump();
}

// The order of the starts matters: the two refused ones come first and must leave the proposal
// startable.
TEST_F(CollaborationCommandsTest, AProposalStartsOnceAndASecondStartIsTheSameStart)
{
    std::string id = "cp1_" + std::string(32, 'a');
    // The proposal belongs to o1, is tied to group "g" and names o2 as its sole member.
    world({ { "proposals",
              Json::array({ Json { { "proposal_id", id }, { "orvik", "o1" }, { "conversation", group_origin("g") },
                                   { "title", "Launch" }, { "text", "Plan the launch together" },
                                   { "members", Json::array({ Json { { "member_ref", ref_of("o2") }, { "display_name", "Bo" },
                                                                     { "valid", true } } }) } } }) } });
    auto listed = ok("desktop_collaboration_proposals", { { "orvikId", "o1" } });
    ASSERT_EQ(listed["data"]["proposals"].size(), 1u);
    EXPECT_EQ(listed["data"]["proposals"][0]["proposal_id"], id);

    auto start = [&](Json refs) {
        return ok("desktop_collaboration_proposal_start", { { "orvikId", "o1" }, { "proposalId", id }, { "memberRefs", refs } });
    };
    EXPECT_EQ(start(Json::array())["code"], "collaboration_proposal_no_members");
    // Cy is in the group but not among the proposal's members, so the choice no longer fits the
    // proposal.
    EXPECT_EQ(start(Json::array({ std::string(64, 'c') }))["code"], "collaboration_proposal_changed");
    auto first = start(Json::array({ ref_of("o2") }));
    ASSERT_TRUE(first["data"]["task_id"].is_string()) << first.dump();
    // Starting again with the same members gives the task that already exists.
    EXPECT_EQ(start(Json::array({ ref_of("o2") }))["data"]["task_id"], first["data"]["task_id"]);
    // The first start had no members and was still posted, so it's the daemon that refuses an
    // empty choice and not the handler.
    EXPECT_EQ(posted("proposals/start").front(),
              R"({"proposal_id":")" + id + R"(","member_refs":[]})");
    EXPECT_TRUE(ok("desktop_collaboration_proposals", { { "orvikId", "o1" } })["data"]["proposals"].empty());
    // By now the proposal has been started and is gone from the list. Dismissing it is still
    // answered, with false to say that nothing was dismissed.
    EXPECT_EQ(ok("desktop_collaboration_proposal_dismiss", { { "orvikId", "o1" }, { "proposalId", id } })["data"]["dismissed"],
              false);
}

}
}
