#include "app/testing/standin_orvik_fixture.h"
#include "common/files.h"
#include "gateway/lease_fixture.h"

#include <gtest/gtest.h>

// The session records through the command handler against a stand-in
// daemon on a real socket: the exact bodies and routes, the three failure
// forms, the scope of a delete and what a removal lease lets through.

namespace quillmere::app {
namespace {

using testing::kRemovalRunning;

using common::Json;

class SessionRecordsTest : public testing::StandinOrvikTest {
protected:
    void SetUp() override
    {
        StandinOrvikTest::SetUp();
        serve();
    }

    // Runs a command that is expected to fail and reduces its error to text. A string error is
    // returned bare, because dump would put quotes around it; an error of another type is dumped.
    // If the command succeeds, the expectation records that and "" is returned, since there is no
    // error to read.
    std::string failure(std::string const& name, Json args)
    {
        auto answer = call(name, std::move(args));
        EXPECT_FALSE(answer) << name << " answered " << (answer ? answer->dump() : "");
        if (answer)
            return "";
        return answer.error().is_string() ? answer.error().get<std::string>() : answer.error().dump();
    }

    // Lists the logged request targets that start with the prefix, query string included, in log
    // order. A route whose path merely begins with the prefix is listed as well.
    static std::vector<std::string> targets(std::string const& prefix)
    {
        std::vector<std::string> out;
        for (auto const& line : standin::testing::read_log("http"))
            if (line["target"].get<std::string>().starts_with(prefix))
                out.push_back(line["target"].get<std::string>());
        return out;
    }

    // Builds the arguments that name one session. An extra key is added after the three, or
    // replaces one of the same name, so a revision of 1 gives orvikId, sessionId, hostKind and
    // revision.
    static Json session(Json extra = Json::object())
    {
        Json args { { "orvikId", "o1" }, { "sessionId", "s1" }, { "hostKind", "codex" } };
        for (auto const& [key, value] : extra.items())
            args[key] = value;
        return args;
    }
};

TEST_F(SessionRecordsTest, BodiesCarryEveryKeyInOrderWithNullsForWhatWasNotGiven)
{
    // The first call leaves out each optional argument and the second gives an empty string and a
    // negative number. An absent value is sent as null, while "" and -5 go through as they are, so
    // the daemon can tell "not given" from "given but empty".
    ok("desktop_session_context_delete", Json { { "orvikId", "o1" } });
    ok("desktop_session_context_delete", Json { { "orvikId", "o1" }, { "sessionId", "" }, { "since", -5 } });
    // Bodies are compared as text, so a change in key order fails here as well as a change in
    // value.
    EXPECT_EQ(posted("/api/v1/session-context/delete"),
              (std::vector<std::string> {
                  R"({"orvik_id":"o1","kind":null,"session_id":null,"host_kind":null,"since":null,"until":null})",
                  R"({"orvik_id":"o1","kind":null,"session_id":"","host_kind":null,"since":-5,"until":null})" }));

    auto switched = ok("desktop_session_context_switch", Json { { "orvikId", "o1" }, { "kind", "file" }, { "enabled", false } });
    EXPECT_EQ(switched["data"]["message"], "Recording of file is off.");
    // Using at(0) throws when nothing was sent, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(posted("/api/v1/session-context/switch").at(0), R"({"orvik_id":"o1","kind":"file","enabled":false})");

    ok("desktop_session_details_list", Json { { "orvikId", "o1" }, { "sessionId", "" } });
    EXPECT_EQ(posted("/api/v1/session-details/list").at(0), R"({"orvik_id":"o1","session_id":"","host_kind":null,"limit":null})");

    // The generation stays a number on the way out and comes back in the answer. The request id
    // was not given, so it is null.
    auto released = ok("desktop_session_release_exact",
                       Json { { "orvikId", "o1" }, { "connectionRef", "CONN-0000ABCD" }, { "generation", 42 } });
    EXPECT_EQ(posted("/api/v1/session-release/exact").at(0),
              R"({"orvik_id":"o1","connection_ref":"CONN-0000ABCD","generation":42,"request_id":null})");
    EXPECT_EQ(released["data"]["generation"], 42);
    EXPECT_EQ(released["data"]["schema"], "quillmere.session_release.v1");

    ok("desktop_session_archive_create", session());
    // The same create with two empty strings, to set them apart from the nulls of the call before.
    ok("desktop_session_archive_create", session(Json { { "acknowledgedSourceSha256", "" }, { "hostVersion", "" } }));
    auto creates = posted("/api/v1/session-archive/create");
    ASSERT_EQ(creates.size(), 2u);
    EXPECT_EQ(creates[0], R"({"orvik_id":"o1","session_id":"s1","host_kind":"codex","acknowledged_source_sha256":null,"host_version":null})");
    EXPECT_EQ(creates[1], R"({"orvik_id":"o1","session_id":"s1","host_kind":"codex","acknowledged_source_sha256":"","host_version":""})");
    // Revision 1 can be read because a create above has already kept a copy.
    ok("desktop_session_archive_read", session(Json { { "revision", 1 } }));
    EXPECT_EQ(posted("/api/v1/session-archive/read").at(0), R"({"orvik_id":"o1","session_id":"s1","host_kind":"codex","revision":1})");

    // A mistyped optional is refused before anything is sent.
    auto refused = failure("desktop_session_details_list", Json { { "orvikId", "o1" }, { "limit", "50" } });
    EXPECT_TRUE(refused.starts_with("invalid args `limit` for command `desktop_session_details_list`: ")) << refused;
    // The one request counted here is the list call made earlier in this test.
    EXPECT_EQ(posted("/api/v1/session-details/list").size(), 1u);
}

TEST_F(SessionRecordsTest, TheStatusQueryEncodesTheIdAndUnknownIdsSendNothing)
{
    // The id holds a space and an ampersand. Left as it is, the ampersand would end the orvik_id
    // value and begin another query parameter, so the id has to travel as a%20b%26c.
    register_orvik("a b&c");
    // The stand-in of "o1" answers on the socket both records point at.
    auto registry = daemon_link::orvik_root_dir() / "orviks.json";
    // The registry file is edited in place, after register_orvik has added the record, so that the
    // new id leads to the daemon that is already running. The edit must be on disk before the
    // status call.
    auto parsed = common::parse_json(common::read_file(registry).value_or("{}"));
    ASSERT_TRUE(parsed);
    for (auto& record : (*parsed)["orviks"])
        if (record["orvik_id"] == "a b&c")
            record["ipc_endpoint"] = (data_dir("o1") / "agentd.sock").string(), record["data_dir"] = data_dir("o1").string();
    ASSERT_TRUE(common::write_file_atomically(registry, common::dump_json(*parsed)));

    auto status = ok("desktop_session_context_status", Json { { "orvikId", "a b&c" } });
    EXPECT_EQ(targets("/api/v1/session-context/status"),
              std::vector<std::string> { "/api/v1/session-context/status?orvik_id=a%20b%26c" });
    EXPECT_EQ(status["data"]["orvik_id"], "a b&c");
    EXPECT_EQ(status["data"]["categories"]["context"], true);

    // The id is trimmed before it is put in the sentence, so " zz " is shown as zz. An id of
    // blanks leaves nothing to show and gets the wording without a name.
    EXPECT_EQ(failure("desktop_session_context_status", Json { { "orvikId", " zz " } }),
              "ORvik zz is not available on this device.");
    EXPECT_EQ(failure("desktop_session_context_status", Json { { "orvikId", "  " } }),
              "That ORvik is not available on this device.");
    // The count is still 1, from the encoded id, so neither unknown id was sent.
    EXPECT_EQ(targets("/api/v1/session-context/status").size(), 1u);
}

TEST_F(SessionRecordsTest, FailuresReadTheStatusOrTheDaemonsSentence)
{
    // The recording routes say only the status; the others the daemon's trimmed sentence.
    script(Json::array({
        Json { { "method", "POST" }, { "path", "/api/v1/session-context/switch" }, { "status", 500 },
               { "body", Json { { "error", Json { { "message", "Disk full." } } } } } },
        Json { { "method", "POST" }, { "path", "/api/v1/session-archive/delete" }, { "status", 409 },
               { "body", Json { { "error", Json { { "message", "  Busy.  " } } } } }, { "times", 1 } },
        Json { { "method", "POST" }, { "path", "/api/v1/session-archive/delete" }, { "status", 503 }, { "body_text", "" },
               { "times", 1 } },
        Json { { "method", "POST" }, { "path", "/api/v1/session-release/exact" }, { "status", 400 },
               { "body", Json { { "error", Json { { "code", "x" } } }, { "hint", "Reconnect first." } } } },
    }));
    // The scripted body says "Disk full.", yet the answer gives the status alone.
    EXPECT_EQ(failure("desktop_session_context_switch", Json { { "orvikId", "o1" }, { "kind", "context" }, { "enabled", true } }),
              "daemon returned HTTP 500");
    // Both archive-delete answers are scripted for one use, so two equal calls get them in turn.
    // The 409 gives its sentence without the outer spaces; the 503 has an empty body, so the
    // status is given instead.
    EXPECT_EQ(failure("desktop_session_archive_delete", session()), "Busy.");
    EXPECT_EQ(failure("desktop_session_archive_delete", session()), "daemon returned HTTP 503");
    // This error object has a code but no message, so the text comes from the hint beside it.
    EXPECT_EQ(failure("desktop_session_release_exact", Json { { "orvikId", "o1" }, { "connectionRef", "CONN-1" } }),
              "Reconnect first.");
    script(Json::array());
    // An unknown capture kind reaches the daemon, which refuses it.
    EXPECT_EQ(failure("desktop_session_context_switch", Json { { "orvikId", "o1" }, { "kind", "Context" }, { "enabled", true } }),
              "daemon returned HTTP 400");
}

TEST_F(SessionRecordsTest, ADeleteGoesWhereItsScopeSays)
{
    // With no scope given, the delete is for the kept copies alone.
    ok("desktop_session_archive_delete", session());
    ok("desktop_session_archive_delete", session(Json { { "scope", "activity" } }));
    ok("desktop_session_archive_delete", session(Json { { "scope", "everything" } }));
    // Each of the three routes must show exactly one body, which proves that a delete went to its
    // own route and to no other of them.
    EXPECT_EQ(posted("/api/v1/session-archive/delete"),
              std::vector<std::string> { R"({"orvik_id":"o1","session_id":"s1","host_kind":"codex"})" });
    // The activity scope uses the same route as desktop_session_context_delete, with keep_copies
    // added so that the kept copies stay.
    EXPECT_EQ(posted("/api/v1/session-context/delete"),
              std::vector<std::string> { R"({"orvik_id":"o1","session_id":"s1","host_kind":"codex","keep_copies":true})" });
    EXPECT_EQ(posted("/api/v1/session-history/forget"),
              std::vector<std::string> { R"({"orvik_id":"o1","session_id":"s1","host_kind":"codex"})" });
    // The scope is matched exactly: a capital letter or an unknown phrase is refused, and so is
    // "", which does not count as absent.
    for (auto const* scope : { "Everything", "", "kept copies" })
        EXPECT_EQ(failure("desktop_session_archive_delete", session(Json { { "scope", scope } })), "Choose what to delete.");
}

TEST_F(SessionRecordsTest, UnderARemovalLeaseTheChangesAreRefusedAndTheReadsAnswer)
{
    // The daemon was served in SetUp, ahead of the lease, so the reads at the end have something
    // to answer them.
    ASSERT_TRUE(gateway::testing::hold_removal_lease());
    // The later check compares against this count and not against zero, so requests logged earlier
    // do not matter.
    auto before = standin::testing::read_log("http").size();
    EXPECT_EQ(failure("desktop_session_context_switch", Json { { "orvikId", "o1" }, { "kind", "file" }, { "enabled", true } }),
              kRemovalRunning);
    EXPECT_EQ(failure("desktop_session_context_delete", Json { { "orvikId", "o1" } }), kRemovalRunning);
    EXPECT_EQ(failure("desktop_session_release_exact", Json { { "orvikId", "o1" }, { "connectionRef", "CONN-1" } }),
              kRemovalRunning);
    EXPECT_EQ(failure("desktop_session_archive_create", session()), kRemovalRunning);
    EXPECT_EQ(failure("desktop_session_archive_delete", session()), kRemovalRunning);
    // The scope is checked before the lease, so a wrong scope gets its own sentence even while a
    // removal runs.
    EXPECT_EQ(failure("desktop_session_archive_delete", session(Json { { "scope", "Everything" } })), "Choose what to delete.");
    EXPECT_EQ(standin::testing::read_log("http").size(), before) << "a refused change sends nothing";
    ok("desktop_session_context_status", Json { { "orvikId", "o1" } });
    ok("desktop_session_details_list", Json { { "orvikId", "o1" }, { "limit", 200 } });
    ok("desktop_session_archive_list", session());
    // The create above was refused, so no copy exists and there is no revision 1 to answer with.
    EXPECT_FALSE(call("desktop_session_archive_read", session(Json { { "revision", 1 } })));
}

TEST_F(SessionRecordsTest, AKeptCopyAsksFirstWhenItsWordsLookSecretAndAReleaseIsAnsweredOnce)
{
    auto records = data_dir("o1") / "session-records.json";
    ASSERT_TRUE(common::write_file_atomically(records, common::dump_json(Json {
        { "transcripts", Json { { "s1:codex", "my API key is abc" } } },
        { "readiness_sessions", Json::array({ Json { { "connection_reference", "CONN-00000001" } } }) } })));
    // No digest is given, and the text contains "API key", which is matched without regard to
    // case. The create therefore keeps nothing and asks for confirmation.
    auto asked = ok("desktop_session_archive_create", session());
    ASSERT_EQ(asked["data"]["outcome"], "confirmation_required");
    EXPECT_EQ(asked["data"]["scan_hit"], "api key");
    // The digest from the question has to be handed back, which ties the consent to the text that
    // was scanned.
    auto digest = asked["data"]["source_sha256"].get<std::string>();
    auto kept = ok("desktop_session_archive_create", session(Json { { "acknowledgedSourceSha256", digest } }));
    EXPECT_EQ(kept["data"]["outcome"], "created");
    auto listed = ok("desktop_session_archive_list", session());
    // One archive, and not two, shows that the create that only asked kept nothing. The list
    // leaves the body out; only the read by revision returns it.
    ASSERT_EQ(listed["data"]["archives"].size(), 1u);
    EXPECT_FALSE(listed["data"]["archives"][0].contains("body"));
    EXPECT_EQ(ok("desktop_session_archive_read", session(Json { { "revision", 1 } }))["data"]["body"], "my API key is abc");

    // The same request id sent twice counts as one release, so the repeat learns that it is
    // already done. Another id for the same connection is a new request for something no longer
    // there, and gets stale_target.
    Json release { { "orvikId", "o1" }, { "connectionRef", "CONN-00000001" }, { "requestId", "release:o1:CONN-00000001" } };
    EXPECT_EQ(ok("desktop_session_release_exact", release)["data"]["status"], "released");
    EXPECT_EQ(ok("desktop_session_release_exact", release)["data"]["status"], "already_released");
    release["requestId"] = "another";
    EXPECT_EQ(ok("desktop_session_release_exact", release)["data"]["status"], "stale_target");
}

}
}
