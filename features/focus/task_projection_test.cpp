/*
 * Tests the request id filter, the answer checker and the root scope hash on values built in
 * memory, with no request to a daemon. The builder functions put together one valid version 2
 * answer for orvik o1 and task A; the tests then edit it and pass it through read to the checker.
 * One test breaks required parts and expects the whole answer to fail, another damages softened
 * parts and expects a snapshot with replacements in it.
 */
#include "features/focus/task_projection.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere::features::focus {
namespace {

using common::Json;

// The answer, its task rows and its candidate all take this one value because the checker compares
// them: a differing row fails the answer, a differing candidate drops the list. The sequence is
// decimal text, not a JSON number.
Json generation() { return Json { { "epoch", "e1" }, { "sequence", "7" } }; }

// The empty parts are written as explicit nulls on purpose: a null launch or resume is accepted,
// but leaving out either key makes the whole answer malformed.
Json task(std::string id)
{
    return Json { { "task_id", id },
                  { "owner_state", { { "contract_version", 2 }, { "state", "queued" }, { "since", 100 } } },
                  { "target", { { "kind", "orvik" }, { "connection_reference", nullptr }, { "host_id", nullptr } } },
                  { "delivery", { { "still_needs_delivery", true }, { "signal", nullptr },
                                  { "observed_generation", generation() }, { "resume", nullptr } } },
                  { "launch", nullptr } };
}

Json candidate()
{
    return Json { { "observed_generation", generation() }, { "receiver", nullptr }, { "connection_reference", "c" },
                  { "host_id", nullptr }, { "state", "active" }, { "retired", false },
                  { "host_identity_disputed", false }, { "live", true }, { "durable_selection", true },
                  { "receive_mode", "turn-boundary" } };
}

Json answer(std::vector<Json> tasks)
{
    // Json::array keeps the single candidate a one-element list; plain braces around one Json
    // value may be taken as a copy of that value.
    return Json { { "version", 2 }, { "orvik_id", "o1" }, { "observed_generation", generation() },
                  { "tasks", tasks }, { "candidates", Json::array({ candidate() }) } };
}

daemon_link::RegistryRecord record()
{
    daemon_link::RegistryRecord out;
    out.orvik_id = "o1";
    out.data_dir = "/data/o1";
    out.ipc_transport = "uds";
    out.ipc_endpoint = "/data/o1/agentd.sock";
    return out;
}

// The orvik id here must equal the one in answer(), and the default ids match the task id A that
// the tests build, so an unedited answer passes.
std::expected<Json, TaskProjectionFailure> read(Json const& value, std::vector<std::string> ids = { "A" })
{
    return task_projection_from_answer(record(), "o1", ids, value);
}

TEST(TaskProjection, RequestIdsKeepFirstSeenSpellingsAndBoundTheCount)
{
    // The leading space makes " A" a different id from "A", since ids are compared as written, not
    // trimmed.
    EXPECT_EQ(*task_projection_request_ids({ "A", "A", " A" }), (std::vector<std::string> { "A", " A" }));
    EXPECT_EQ(task_projection_request_ids({ "A", "  " }).error().kind, "invalid_request");
    std::vector<std::string> ids;
    // The first 200 turns give t0 to t199; turns 200 to 249 subtract 50 and repeat t150 to t199.
    // That makes 250 inputs with 200 distinct ids, so the limit is shown to count kept ids, not
    // given ones.
    for (int i = 0; i < 250; ++i)
        ids.push_back("t" + std::to_string(i % 200 == i ? i : i - 50));
    EXPECT_EQ(task_projection_request_ids(ids)->size(), 200u);
    ids.push_back("t-extra");
    EXPECT_EQ(task_projection_request_ids(ids).error().kind, "too_many");
    // An empty request succeeds with no ids; it is not treated like a blank id.
    EXPECT_TRUE(task_projection_request_ids({})->empty());
}

TEST(TaskProjection, TheWholeAnswerIsMalformedWhenAnyRequiredPartBreaks)
{
    using Edit = std::function<void(Json&)>;
    struct Case {
        char const* name;
        Edit edit;
        char const* kind;
    };
    // Only version 3 expects unsupported, being a proper integer that names another version; 2.0
    // and "2" do not count as a version at all. The sequence 18446744073709551616 is 2^64, one
    // more than an unsigned 64-bit integer can hold.
    std::vector<Case> cases = {
        { "version as text", [](Json& a) { a["version"] = "2"; }, "malformed" },
        { "version as 2.0", [](Json& a) { a["version"] = 2.0; }, "malformed" },
        { "no version", [](Json& a) { a.erase("version"); }, "malformed" },
        { "version 3", [](Json& a) { a["version"] = 3; }, "unsupported" },
        { "orvik case", [](Json& a) { a["orvik_id"] = "O1"; }, "malformed" },
        { "sequence zero", [](Json& a) { a["observed_generation"]["sequence"] = "0"; }, "malformed" },
        { "sequence leading zero", [](Json& a) { a["observed_generation"]["sequence"] = "07"; }, "malformed" },
        { "sequence too big", [](Json& a) { a["observed_generation"]["sequence"] = "18446744073709551616"; }, "malformed" },
        { "empty epoch", [](Json& a) { a["observed_generation"]["epoch"] = ""; }, "malformed" },
        { "row generation differs",
          [](Json& a) { a["tasks"][0]["delivery"]["observed_generation"]["sequence"] = "8"; }, "malformed" },
        { "unrequested id", [](Json& a) { a["tasks"][0]["task_id"] = "B"; }, "malformed" },
        { "state a number", [](Json& a) { a["tasks"][0]["owner_state"]["state"] = 5; }, "malformed" },
        { "no since", [](Json& a) { a["tasks"][0]["owner_state"].erase("since"); }, "malformed" },
        { "fractional since", [](Json& a) { a["tasks"][0]["owner_state"]["since"] = 1.5; }, "malformed" },
        { "no launch key", [](Json& a) { a["tasks"][0].erase("launch"); }, "malformed" },
        { "no resume key", [](Json& a) { a["tasks"][0]["delivery"].erase("resume"); }, "malformed" },
        { "target not object", [](Json& a) { a["tasks"][0]["target"] = "orvik"; }, "malformed" },
    };
    for (auto const& c : cases) {
        // Built anew for each case, so that one edit cannot hide or cause the failure of the next.
        auto value = answer({ task("A") });
        c.edit(value);
        auto result = read(value);
        // Has to stop the test at once, because reading error() from a result that holds a value
        // is undefined.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name;
    }
    // Two rows of one id, with the count matching two asked ids.
    auto twice = answer({ task("A"), task("A") });
    // Two rows for two asked ids would satisfy a bare count check, so the repeated A itself has to
    // be noticed.
    EXPECT_EQ(read(twice, { "A", "B" }).error().kind, "malformed");
}

// All edits pile up on one value, so the order of the steps matters: later blocks replace the
// launch and resume set earlier, and the candidates go last.
TEST(TaskProjection, SoftenedPartsAndClosedWords)
{
    auto value = answer({ task("A") });
    // An unfamiliar word in the right type is softened to "unknown", whereas a number in the same
    // place fails the answer.
    value["tasks"][0]["owner_state"]["state"] = "working";
    value["tasks"][0]["target"]["kind"] = "elsewhere";
    value["tasks"][0]["launch"] = Json { { "state", "flying" } };
    value["tasks"][0]["delivery"]["resume"] = Json { { "evidence", "unverified" }, { "reason_code", nullptr }, { "observed_at_ms", 5 } };
    value["candidates"][0]["receive_mode"] = "carrier-pigeon";
    auto snapshot = *read(value);
    auto const& row = snapshot["tasks"][0];
    EXPECT_EQ(row["owner_state"]["state"], "unknown");
    EXPECT_EQ(row["owner_state"]["contract_version"], 2);
    EXPECT_EQ(row["target"]["kind"], "unknown");
    EXPECT_EQ(row["launch"], nullptr);
    EXPECT_EQ(row["launch_unsupported"], true);
    EXPECT_EQ(row["delivery"]["resume"], (Json { { "evidence", "unverified" }, { "reason_code", nullptr }, { "observed_at_ms", 5 } }));
    EXPECT_EQ(snapshot["candidates"][0]["receive_mode"], "unknown");
    EXPECT_EQ(snapshot["root_scope"].get<std::string>().size(), 64u);

    // This launch has an accepted state, so it is kept and only its unfamiliar reason is replaced.
    value["tasks"][0]["launch"] = Json { { "state", "done" }, { "reason", "gremlins" }, { "outcome", nullptr },
                                         { "receipt_level", 1 }, { "launch_epoch", 2 }, { "updated_at", 3 } };
    EXPECT_EQ((*read(value))["tasks"][0]["launch"]["reason"], "unknown");

    // Each variant differs from the accepted resume above in one way: another evidence word, a
    // negative time or an extra member. Any of these turns the diagnostic into null while the task
    // row stays.
    for (auto resume : { Json { { "evidence", "warning" }, { "reason_code", nullptr }, { "observed_at_ms", 5 } },
                         Json { { "evidence", "unverified" }, { "reason_code", nullptr }, { "observed_at_ms", -1 } },
                         Json { { "evidence", "unverified" }, { "reason_code", nullptr }, { "observed_at_ms", 5 }, { "x", 1 } } }) {
        value["tasks"][0]["delivery"]["resume"] = resume;
        EXPECT_EQ((*read(value))["tasks"][0]["delivery"]["resume"], nullptr) << resume;
    }

    // A candidate of another generation drops the list, not the answer.
    value["candidates"][0]["observed_generation"]["epoch"] = "e2";
    EXPECT_EQ((*read(value))["candidates"], nullptr);
    // A missing list reads as null just like a rejected one.
    value.erase("candidates");
    EXPECT_EQ((*read(value))["candidates"], nullptr);
}

// Changing only the endpoint must change the scope, while two separately built but equal records
// must agree.
TEST(TaskProjection, RootScopeFollowsTheRegistryTarget)
{
    auto moved = record();
    moved.ipc_endpoint = "/elsewhere.sock";
    EXPECT_NE(task_projection_root_scope(record()), task_projection_root_scope(moved));
    EXPECT_EQ(task_projection_root_scope(record()), task_projection_root_scope(record()));
}

}
}
