// The handoff's records: the page's records and the daemon's answers are read
// strictly (every field, no other key, the array form of the same fields),
// and the request lines come out as the daemon reads them.

#include "notify/handoff_wire.h"

#include <gtest/gtest.h>

namespace quillmere::notify::handoff {
namespace {

// The guard stays an object even inside the array form of a decision, because as_array converts
// just the outer level.
Json guard_json() { return Json { { "context_revision", 0 }, { "delivery_id", "d1" }, { "generation", "g:0" } }; }

// The members stand in the order the positional form is read in, since as_array drops the keys and
// keeps the sequence. Title is the fourth member here, so it is read back from index 3 of the
// array; moving a line would break the array half of the test.
Json decision_json()
{
    return Json { { "guard", guard_json() }, { "reason", "present" },    { "detail_level", "rich" },
                  { "title", "Ana" },        { "subtitle", "" },         { "body", "Hello" },
                  { "surface", "chats" },    { "notification_id", "n" }, { "group_id", "" },
                  { "replace_id", "" } };
}

// Builds the positional form from the values alone. It relies on items() walking the members in
// the order they were written, not sorted by key.
Json as_array(Json const& object)
{
    Json out = Json::array();
    for (auto const& [key, value] : object.items())
        out.push_back(value);
    return out;
}

TEST(HandoffWire, DecisionsAreReadStrictlyInBothForms)
{
    auto object = read_decision(decision_json());
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->guard.delivery_id, "d1");
    EXPECT_EQ(object->guard.context_revision, 0u);
    auto array = read_decision(as_array(decision_json()));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->title, "Ana");
    EXPECT_EQ(array->guard.generation, "g:0");

    // Dropping the trailing replace_id leaves nine elements, which must be refused by count
    // instead of being filled with a default.
    auto nine = as_array(decision_json());
    nine.erase(nine.size() - 1);
    // Starts from a fresh valid decision on each call, so a case differs from it in one key. A new
    // key such as extra is appended, while an existing one such as title is overwritten in place.
    auto with_key = [](char const* key, Json value) {
        auto out = decision_json();
        out[key] = std::move(value);
        return out;
    };
    auto guard_without_revision = decision_json();
    guard_without_revision["guard"].erase("context_revision");
    // A revision is unsigned: -1 is reported as a bad value and 1.5 as a bad type, so neither is
    // wrapped nor rounded.
    auto negative = decision_json();
    negative["guard"]["context_revision"] = -1;
    auto fraction = decision_json();
    fraction["guard"]["context_revision"] = 1.5;
    // Each error is compared as a prefix, which leaves the reader free to add detail after the
    // text given here.
    struct Case {
        Json value;
        char const* error;
    } const cases[] = {
        { nine, "invalid length 9, expected struct Decision with 10 elements" },
        { guard_without_revision, "missing field `context_revision`" },
        { with_key("extra", 1), "unknown field `extra`" },
        { with_key("title", 3), "invalid type: integer `3`, expected a string" },
        { negative, "invalid value: integer `-1`, expected u64" },
        { fraction, "invalid type: floating point `1.5`, expected u64" },
        { Json("d1"), "invalid type: string \"d1\", expected struct Decision" },
    };
    for (auto const& c : cases) {
        auto read = read_decision(c.value);
        ASSERT_FALSE(read) << c.value;
        EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
}

TEST(HandoffWire, HeartbeatClassesAreTheNineNames)
{
    // A class may be given by name or by index, and both come back as names: index 8 is read as
    // unread_summary.
    auto good = read_heartbeats(Json::array({ Json { { "orvik_id", "a1" },
                                                     { "generation", "g:0" },
                                                     { "classes", { "new_message", 8 } } } }));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->front().classes, (std::vector<std::string> { "new_message", "unread_summary" }));

    auto unknown = read_heartbeats(Json::array(
        { Json { { "orvik_id", "a1" }, { "generation", "g:0" }, { "classes", { "new_message", "system" } } } }));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("unknown variant `system`")) << unknown.error();
    // Index 9 lies one past the last class. This heartbeat is also in positional form, so the
    // range check is exercised there too.
    EXPECT_FALSE(read_heartbeats(Json::array({ Json::array({ "a1", "g:0", { 9 } }) })));
    // The outer value has to be a list; an empty object does not pass for a list with no
    // heartbeats.
    EXPECT_FALSE(read_heartbeats(Json::object()));
}

TEST(HandoffWire, ContextUpdatesCarryScopeAndSnapshot)
{
    Json snapshot { { "id", "c" },           { "category", "message" }, { "conversation_key", "dl:a1" },
                    { "push", true },         { "reason", "" },          { "permission", "granted" },
                    { "focused", false } };
    // The forms are mixed on purpose of coverage: the update is an object, while its scope and
    // snapshot are arrays. Each nested record is read in whichever form it arrives.
    Json update { { "delivery_id", "d1" },
                  { "generation", "g:0" },
                  { "scope", Json::array({ "boot", "/data", "a1" }) },
                  { "sequence", 2 },
                  { "native_epoch", 5 },
                  { "snapshot", as_array(snapshot) } };
    auto read = read_context_update(update);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->scope, (RuntimeScope { "boot", "/data", "a1" }));
    EXPECT_TRUE(read->snapshot.push);
    EXPECT_EQ(read->native_epoch, 5u);
    // The error must name the nested record and its own length of 7, not the update that contains
    // it.
    update["snapshot"] = Json::array({ "c", "message" });
    auto short_snapshot = read_context_update(update);
    ASSERT_FALSE(short_snapshot);
    EXPECT_EQ(short_snapshot.error(), "invalid length 2, expected struct DecisionContext with 7 elements");
}

TEST(HandoffWire, ResponsesAreReadStrictly)
{
    auto ready = parse_response(R"({"status":"ready","version":1,"scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"}})");
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->scope.daemon_boot, "b");
    auto offer = parse_response(
        R"({"status":"offer","offer":{"scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g:0",)"
        R"("delivery_id":"d1","remaining_ms":2000,"origin":{"kind":"new_message","contact_id":"c1"},"push":{"x":1}}})");
    ASSERT_TRUE(offer) << offer.error();
    // Origin and push are compared as whole JSON values, so the offer has to carry them through
    // with their contents unchanged.
    EXPECT_EQ(offer->offer.origin, (Json { { "kind", "new_message" }, { "contact_id", "c1" } }));
    EXPECT_EQ(offer->offer.push, (Json { { "x", 1 } }));
    EXPECT_TRUE(parse_response(R"({"status":"idle"})"));

    // Each string must fail as a whole; the wording of the error is left open. The repeated status
    // key needs a check during parsing, because an ordinary JSON object would keep one of the two
    // values and hide the other. The ready answer lacks its scope, one offer has a new_message
    // origin without contact_id, and the other gives a contact_id to a friend_request.
    for (char const* refused : {
             R"({"status":"idle","extra":1})",
             R"({"status":"paused"})",
             R"({"status":"idle","status":"accepted"})",
             R"({"status":"ready","version":1})",
             R"({"status":"offer","offer":{"scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g",)"
             R"("delivery_id":"d","remaining_ms":1,"origin":{"kind":"new_message"},"push":null}})",
             R"({"status":"offer","offer":{"scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g",)"
             R"("delivery_id":"d","remaining_ms":1,"origin":{"kind":"friend_request","contact_id":"c"},"push":null}})",
             "not json",
         })
        EXPECT_FALSE(parse_response(refused)) << refused;
}

// The dumps are compared as exact text, so key order and the absence of spaces are pinned along
// with the values.
TEST(HandoffWire, RequestsAndOutcomesAreWrittenAsTheDaemonReadsThem)
{
    RuntimeScope scope { "b", "/d", "a1" };
    EXPECT_EQ(common::dump_json(hello()), R"({"artifact_proof":null})");
    EXPECT_EQ(common::dump_json(register_request(scope, "g:0", { "new_message" })),
              R"({"op":"register","scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g:0","classes":["new_message"]})");
    // The kind is written under its wire name, suppressed_by_policy, and the third member goes out
    // as policy_revision.
    Outcome grouped { Outcome::Kind::Suppressed, "grouped_into_submitted", "g:0:3" };
    EXPECT_EQ(common::dump_json(complete_request(scope, "g:0", "d1", grouped)),
              R"({"op":"complete","scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g:0",)"
              R"("delivery_id":"d1","outcome":{"outcome":"suppressed_by_policy","reason":"grouped_into_submitted","policy_revision":"g:0:3"}})");
    // An unavailable outcome is written without reason or policy_revision keys, not with empty
    // ones.
    EXPECT_EQ(common::dump_json(to_json(Outcome::unavailable())), R"({"outcome":"unavailable"})");
}

}
}
