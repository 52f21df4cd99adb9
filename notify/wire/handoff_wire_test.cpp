// The handoff's records: the page's records are read strictly (every field,
// no other key, also the array form of the same fields); the daemon's lines
// strictly as objects only, nested at most 127 deep, with exact integer
// widths; the request lines come out byte for byte as the daemon reads them.

#include "notify/wire/handoff_wire.h"

#include <gtest/gtest.h>

namespace quillmere::notify::handoff {
namespace {

// The revision comes first here, as in the Guard struct, but a guard sent as an array has it last.
// Passing this object through as_array would therefore put the values in the wrong places.
Json guard_json() { return Json { { "context_revision", 0 }, { "delivery_id", "d1" }, { "generation", "g:0" } }; }

// The members stand in the order Decision declares them, guard first and replace_id tenth. The
// order matters because as_array turns this object into the array form, where a value is known
// only by its place.
Json decision_json()
{
    return Json { { "guard", guard_json() }, { "reason", "present" },    { "detail_level", "rich" },
                  { "title", "Ana" },        { "subtitle", "" },         { "body", "Hello" },
                  { "surface", "chats" },    { "notification_id", "n" }, { "group_id", "" },
                  { "replace_id", "" } };
}

// Drops the keys and keeps the values in the order the object yields them. Only the outer level
// changes: a decision flattened here still has its guard as an object at place 0.
Json as_array(Json const& object)
{
    // Starting from an array makes an object without members come out as [] and not as null.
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
    // This also covers mixed forms, since the decision is an array while the guard inside it is
    // still an object.
    auto array = read_decision(as_array(decision_json()));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->title, "Ana");
    EXPECT_EQ(array->guard.generation, "g:0");

    // Removing the last value, replace_id, leaves nine of ten. A short array is refused for its
    // length, so the error names no field.
    auto nine = as_array(decision_json());
    nine.erase(nine.size() - 1);
    // Each call changes a fresh copy, so cases don't affect one another. A new key such as "extra"
    // becomes an eleventh member, while an existing one such as "title" has its value replaced.
    auto with_key = [](char const* key, Json value) {
        auto out = decision_json();
        out[key] = std::move(value);
        return out;
    };
    // The key is taken out one level down. The expected error names the inner field alone, with no
    // path through the guard.
    auto guard_without_revision = decision_json();
    guard_without_revision["guard"].erase("context_revision");
    // The two bad revisions fail with different words: -1 is an integer outside the range, an
    // invalid value, while 1.5 is no integer at all, an invalid type.
    auto negative = decision_json();
    negative["guard"]["context_revision"] = -1;
    auto fraction = decision_json();
    fraction["guard"]["context_revision"] = 1.5;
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
        { Json("d1"), "invalid type: string, expected struct Decision" },
    };
    for (auto const& c : cases) {
        auto read = read_decision(c.value);
        ASSERT_FALSE(read) << c.value;
        // Only the start of the text is compared, so whatever the reader adds after it, such as a
        // list of the expected names, can change without failing this test.
        EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
}

// Every row is read twice, once by read_guard alone and once as the first element of an array-form
// decision, so the two paths can't drift apart in order or in error text.
TEST(HandoffWire, AGuardArrayHoldsDeliveryGenerationAndRevisionInThatOrder)
{
    struct Case {
        Json value;
        char const* error; // nothing: read as d1, g1 and revision 3
    } const cases[] = {
        { Json::array({ "d1", "g1", 3 }), nullptr },
        { Json::array({ 3, "d1", "g1" }), "invalid type: integer `3`, expected a string" },
        { Json::array({ "g1", "d1", 3 }), nullptr }, // two texts: read by place, never by what they look like
        { Json::array({ "d1", 3, "g1" }), "invalid type: integer `3`, expected a string" },
        { Json::array({ "d1", "g1", "3" }), "invalid type: string" },
        // A guard without its revision stays refused, as in the object form.
        { Json::array({ "d1", "g1" }), "invalid length 2, expected struct Guard with 3 elements" },
        { Json::array({ "d1", "g1", 3, 4 }), "invalid length 4, expected struct Guard with 3 elements" },
    };
    for (auto const& c : cases) {
        for (bool in_decision : { false, true }) {
            auto decision = as_array(decision_json());
            // Place 0 of the array form is the guard, because guard is the first member of
            // Decision.
            decision[0] = c.value;
            std::expected<Guard, std::string> guard = read_guard(c.value);
            if (in_decision) {
                auto read = read_decision(decision);
                // Reduces the decision's result to the same type read_guard returns, so the checks
                // below serve both paths. An error is carried over unchanged and must start with
                // the same words.
                guard = read ? std::expected<Guard, std::string>(read->guard) : std::unexpected(read.error());
            }
            if (c.error) {
                ASSERT_FALSE(guard) << c.value << " in a decision: " << in_decision;
                EXPECT_TRUE(guard.error().starts_with(c.error)) << guard.error();
                // A refused guard holds no value, so the field checks below must be skipped.
                continue;
            }
            ASSERT_TRUE(guard) << c.value << ": " << guard.error();
            // The expected texts are taken from the input by place. For the row "g1", "d1", 3 the
            // delivery_id must therefore be "g1", although the text looks like a generation.
            EXPECT_EQ(guard->delivery_id, c.value[0].get<std::string>()) << c.value;
            EXPECT_EQ(guard->generation, c.value[1].get<std::string>()) << c.value;
            EXPECT_EQ(guard->context_revision, 3u) << c.value;
        }
    }
}

TEST(HandoffWire, HeartbeatClassesAreTheNineNames)
{
    // The list names new_message twice on purpose: the reader keeps duplicates and their order,
    // and does not reduce the list to a set.
    auto good = read_heartbeats(Json::array({ Json { { "orvik_id", "a1" },
                                                     { "generation", "g:0" },
                                                     { "classes", { "new_message", "unread_summary", "new_message" } } } }));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->front().classes, (std::vector<std::string> { "new_message", "unread_summary", "new_message" }));
    // Only the names: no position number, no "unknown" (there is no such
    // class), and one bad element refuses the whole list.
    for (Json bad : { Json(8), Json("unknown"), Json { { "new_message", nullptr } } }) {
        // The first class is valid, so the refusal comes from the second alone. The 8 would be the
        // last position in the list of nine names, so it is refused for being a number and not for
        // being out of range.
        auto refused = read_heartbeats(Json::array(
            { Json { { "orvik_id", "a1" }, { "generation", "g:0" }, { "classes", { "new_message", bad } } } }));
        EXPECT_FALSE(refused) << bad;
    }

    auto unknown = read_heartbeats(Json::array(
        { Json { { "orvik_id", "a1" }, { "generation", "g:0" }, { "classes", { "new_message", "system" } } } }));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("unknown variant `system`")) << unknown.error();
    // Here the heartbeat itself is in array form, which is allowed; its class list [9] is what
    // gets refused.
    EXPECT_FALSE(read_heartbeats(Json::array({ Json::array({ "a1", "g:0", { 9 } }) })));
    // An empty object is not taken for an empty list of heartbeats.
    EXPECT_FALSE(read_heartbeats(Json::object()));
}

TEST(HandoffWire, ContextUpdatesCarryScopeAndSnapshot)
{
    // The members follow the declaration order of DecisionContext, because the snapshot is sent
    // below as an array of its values.
    Json snapshot { { "id", "c" },           { "category", "message" }, { "conversation_key", "dl:a1" },
                    { "push", true },         { "reason", "" },          { "permission", "granted" },
                    { "focused", false } };
    // The update is an object whose snapshot is an array, and its scope lists orvik_id first. Each
    // record may choose its own form, and in an object the keys may come in any order.
    Json update { { "delivery_id", "d1" },
                  { "generation", "g:0" },
                  { "scope", Json { { "orvik_id", "a1" }, { "daemon_boot", "boot" }, { "data_root", "/data" } } },
                  { "sequence", 2 },
                  { "native_epoch", 5 },
                  { "snapshot", as_array(snapshot) } };
    auto read = read_context_update(update);
    ASSERT_TRUE(read) << read.error();
    // The braces fill the struct in declaration order: daemon_boot, data_root, orvik_id. That is
    // not the order in which the update above lists them.
    EXPECT_EQ(read->scope, (RuntimeScope { "boot", "/data", "a1" }));
    EXPECT_TRUE(read->snapshot.push);
    EXPECT_EQ(read->native_epoch, 5u);
    update["snapshot"] = Json::array({ "c", "message" });
    auto short_snapshot = read_context_update(update);
    ASSERT_FALSE(short_snapshot);
    // The whole text is compared here, so the error must name the inner record and nothing about
    // where it sat in the update.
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
    // The origin stays a JSON object after validation, so it is compared as one and not field by
    // field.
    EXPECT_EQ(offer->offer.origin, (Json { { "kind", "new_message" }, { "contact_id", "c1" } }));
    EXPECT_EQ(offer->offer.push, (Json { { "x", 1 } }));
    EXPECT_TRUE(parse_response(R"({"status":"idle"})"));

    // Two of the offers differ from a good one only in their origin: new_message lacks its
    // contact_id, and friend_request carries a contact_id that this kind does not take.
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

// The comparisons are made on text, so they pin the member order as well as the values. Reordering
// members in a writer fails here even though the JSON would mean the same.
TEST(HandoffWire, RequestsAndOutcomesAreWrittenAsTheDaemonReadsThem)
{
    RuntimeScope scope { "b", "/d", "a1" };
    auto hello_line = frame_line(to_json(NativeHello {}));
    ASSERT_TRUE(hello_line);
    EXPECT_EQ(*hello_line, "{\"artifact_proof\":null}\n");
    // The JSON takes 23 bytes and the line feed one more.
    EXPECT_EQ(hello_line->size(), 24u);
    EXPECT_EQ(common::dump_json(register_request(scope, "g:0", { "new_message" })),
              R"({"op":"register","scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g:0","classes":["new_message"]})");
    Outcome grouped { Outcome::Kind::Suppressed, SuppressionReason::GroupedIntoSubmitted, "g:0:3" };
    EXPECT_EQ(common::dump_json(complete_request(scope, "g:0", "d1", grouped)),
              R"({"op":"complete","scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1"},"generation":"g:0",)"
              R"("delivery_id":"d1","result":{"outcome":"suppressed_by_policy","reason":"grouped_into_submitted","policy_revision":"g:0:3"}})");
    // An Outcome always has a reason in memory, Muted by default. Only the suppressed kind writes
    // it, so nothing but the outcome name may appear here.
    EXPECT_EQ(common::dump_json(to_json(Outcome::unavailable())), R"({"outcome":"unavailable"})");
}

std::string scope_text() { return R"({"daemon_boot":"b","data_root":"/d","orvik_id":"a1"})"; }

// The arguments are pasted in as raw JSON text, not built as Json values. That lets a case hold
// what a Json object could not, such as the same key twice or a number past 64 bits.
std::string offer_line(std::string const& remaining, std::string const& origin, std::string const& push = "null")
{
    return R"({"status":"offer","offer":{"scope":)" + scope_text() + R"(,"generation":"g","delivery_id":"d",)"
        + R"("remaining_ms":)" + remaining + R"(,"origin":)" + origin + R"(,"push":)" + push + "}}";
}

// Each row states only whether the line reads; the error text is not checked here. The last field
// is printed on failure to tell which rule broke.
TEST(HandoffWire, DaemonLinesFollowEveryReadingRule)
{
    struct Case {
        std::string line;
        bool reads;
        char const* why;
    } const cases[] = {
        { R"({"version":2,"scope":)" + scope_text() + R"(,"status":"ready"})", true, "tag anywhere; version 2 reads" },
        { R"({"status":"ready","version":255,"scope":)" + scope_text() + "}", true, "u8 top" },
        { R"({"status":"ready","version":256,"scope":)" + scope_text() + "}", false, "past u8" },
        { R"({"status":"ready","version":-1,"scope":)" + scope_text() + "}", false, "negative" },
        { R"({"status":"ready","version":1.0,"scope":)" + scope_text() + "}", false, "fraction" },
        { R"({"status":"ready","version":1,"scope":{"orvik_id":"a1","data_root":"/d","daemon_boot":"b"}})", true,
          "scope members in any order" },
        { R"({"status":"ready","version":1,"scope":{"data_root":"/d","orvik_id":"a1"}})", false, "no daemon_boot" },
        { R"({"status":"ready","version":1,"scope":{"daemon_boot":"b","data_root":"/d","orvik_id":"a1","x":""}})",
          false, "fourth scope member" },
        { R"({"status":"ready","version":1,"scope":["b","/d","a1"]})", false, "array scope" },
        { R"(["ready",1,)" + scope_text() + "]", false, "array response" },
        { R"({"status":"Ready","version":1,"scope":)" + scope_text() + "}", false, "tag case" },
        { R"({"status":"ok"})", false, "unknown status" },
        { R"({"status":3})", false, "status by position" },
        { R"({"version":1})", false, "no status" },
        { R"({"status":"idle","status":"idle"})", false, "two tags" },
        { R"({"status":"accepted","extra":null})", false, "member beside a bare status" },
        { R"({"status":"unavailable"})", true, "bare status" },
        { R"(  {"status":"idle"} )" "\r\n", true, "white space around" },
        { R"({"status":"idle"}{"status":"idle"})" "\n", false, "two objects" },
        { R"({"status":"idle"} x)", false, "trailing characters" },
        { "\n", false, "empty line" },
        { offer_line("2000", R"({"contact_id":"c","kind":"new_message"})"), true, "kind after its fields" },
        { offer_line("18446744073709551615", R"({"kind":"unknown"})"), true, "u64 top" },
        { offer_line("18446744073709551616", R"({"kind":"unknown"})"), false, "past u64" },
        { offer_line("-1", R"({"kind":"unknown"})"), false, "negative remaining" },
        { offer_line("1.5", R"({"kind":"unknown"})"), false, "fractional remaining" },
        { offer_line("1", R"({"kind":"Unknown"})"), false, "kind case" },
        { offer_line("1", R"({"kind":""})"), false, "empty kind" },
        { offer_line("1", R"({"kind":"other"})"), false, "other kind" },
        { offer_line("1", R"({"kind":9})"), false, "kind by position" },
        { offer_line("1", R"(["new_message","c"])"), false, "array origin" },
        { offer_line("1", R"({"kind":"friend_request","contact_id":"c"})"), false, "field on a bare kind" },
        { offer_line("1", R"({"kind":"new_message","contact_id":"c","group_id":"g"})"), false, "extra field" },
        { offer_line("1", R"({"kind":"pairing_decision","contact_id":"c"})"), false, "missing outcome" },
        { offer_line("1", R"({"kind":"group_message","group_id":"g","group_id":"h"})"), false, "field twice" },
        { offer_line("1", R"({"kind":"owner_order","task_id":null})"), false, "null field" },
        { offer_line("1", R"({"kind":"security_alert","alert_type":""})"), true, "empty field" },
        { R"({"status":"offer","offer":{"scope":)" + scope_text()
              + R"(,"generation":"g","delivery_id":"d","remaining_ms":1,"origin":{"kind":"unknown"}}})",
          false, "no push" },
        { R"({"status":"registered","lease":{"scope":)" + scope_text()
              + R"(,"generation":"g","classes":["new_message","unknown"],"remaining_ms":1}})",
          false, "class list holding unknown" },
        { R"({"status":"registered","lease":{"scope":)" + scope_text()
              + R"(,"generation":"g","classes":[],"remaining_ms":1}})",
          true, "empty class list" },
    };
    // Rows 0 and 21 are read again below by index, so a new row belongs at the end of the table.
    // One put in earlier would shift them.
    for (auto const& c : cases)
        EXPECT_EQ(parse_response(c.line).has_value(), c.reads) << c.why << ": " << c.line;

    auto ready = parse_response(cases[0].line);
    ASSERT_TRUE(ready);
    // The reader checks only that the version fits in a u8. A caller that supports a single
    // version has to compare it itself.
    EXPECT_EQ(ready->version, 2u) << "read, for the caller to refuse";
    auto origin = parse_response(cases[21].line);
    ASSERT_TRUE(origin);
    // The line gave contact_id before kind, yet the stored origin has kind first: validation
    // rebuilds the object in a fixed order.
    EXPECT_EQ(common::dump_json(origin->offer.origin), R"({"kind":"new_message","contact_id":"c"})");
}

TEST(HandoffWire, NestingPast127LevelsIsRefused)
{
    // The response object and the offer object take the first two levels, so the push gets the
    // rest: 127 levels means 125 nested arrays. Values below 2 would wrap around in the cast to an
    // unsigned size.
    auto nested = [](int levels) {
        // The outer object counts as one level; the push holds the rest.
        std::string push(static_cast<std::size_t>(levels - 2), '[');
        push += std::string(static_cast<std::size_t>(levels - 2), ']');
        return offer_line("1", R"({"kind":"unknown"})", push);
    };
    EXPECT_TRUE(parse_response(nested(127)));
    // The brackets are still balanced at 128 levels, so depth is the only reason for the refusal.
    EXPECT_FALSE(parse_response(nested(128)));
}

TEST(HandoffWire, PushKeepsTheDaemonsMemberOrder)
{
    auto read = parse_response(offer_line("1", R"({"kind":"unknown"})", R"({"z":1,"a":{"y":2,"b":3}})"));
    ASSERT_TRUE(read);
    // Comparing the dumped text makes the order count: "z" must stay before "a", as it was sent,
    // and must not be sorted by name.
    EXPECT_EQ(common::dump_json(to_json(read->offer)["push"]), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(HandoffWire, LinesStayWithinTheLimit)
{
    // A request of 65,535 JSON bytes is a 65,536-byte line; one byte more is
    // not written at all.
    auto padded = [](std::size_t json_bytes) {
        // The size with an empty generation is 29 bytes. Each 'g' adds exactly one byte and needs
        // no escape, so 65,535 takes 65,506 of them. A target below 29 would wrap around, as the
        // subtraction is unsigned.
        auto base = common::dump_json(Json { { "op", "next" }, { "generation", "" } }).size();
        return Json { { "op", "next" }, { "generation", std::string(json_bytes - base, 'g') } };
    };
    auto fits = frame_line(padded(65'535));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 65'536u);
    EXPECT_FALSE(frame_line(padded(65'536)));

    std::string at_limit = R"({"status":"idle"})";
    // The object is 17 bytes, so 65,518 spaces and one line feed bring the line to exactly 65,536.
    at_limit += std::string(65'536 - at_limit.size() - 1, ' ') + "\n";
    EXPECT_TRUE(line_in_bounds(at_limit));
    EXPECT_TRUE(parse_response(at_limit));
    // One leading space makes 65,537 bytes. The line still ends in a line feed, so its length
    // alone refuses it.
    EXPECT_FALSE(line_in_bounds(" " + at_limit));
    // This same text is accepted by parse_response, which does not need the line feed. Only the
    // bounds check insists on it, so a line cut short is not counted as received.
    EXPECT_FALSE(line_in_bounds(R"({"status":"idle"})"));
    EXPECT_FALSE(line_in_bounds(""));
}

TEST(HandoffWire, TheStandInsAnswersReadBack)
{
    RuntimeScope scope { "b", "/d", "a1" };
    auto ready = parse_response(common::dump_json(ready_response(scope)));
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->scope, scope);
    EXPECT_EQ(ready->version, 1u);
    // A class named twice must survive both writing and reading, as the lease's list is compared
    // element by element below.
    Lease lease { scope, "g", { "owner_order", "owner_order" }, 15'000 };
    auto registered = parse_response(common::dump_json(lease_response(lease)));
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->lease.classes, lease.classes);
    EXPECT_EQ(common::dump_json(bare_response("idle")), R"({"status":"idle"})");
}

}
}
