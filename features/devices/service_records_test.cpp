/*
 * Pins down what the device, quota, account and sign-in records accept as JSON and what they write
 * back. Most tests take a known-good text, change one thing, parse it and hand it to a reader,
 * then check whether the result holds a value and sometimes its dumped text. Reading and
 * validating are separate steps: from_json settles shape, types and number ranges, while validate
 * and validate_send_quota judge how the values fit together. Later tests therefore build records
 * that read well and still must not validate. The table rows are independent of each other, since
 * the records under test are built afresh or held as constants.
 */
#include "features/devices/service_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillmere::features::devices {
namespace {

// Text that is not JSON records a test failure and yields a null value, so the caller carries on.
// Without that check, a mistyped row that expects a refusal could pass for the wrong reason.
Json parse(std::string_view text)
{
    auto value = common::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Json());
}

TEST(ServiceRecords, ErrorCodeReadsItsSpellingOrAUnitObject)
{
    // A code has two accepted spellings: the exact lower-case string, or an object with that one
    // name as its key and null as its value. A second key, a non-null value, a number or an array
    // gives no code, and neither case nor spaces nor hyphens are forgiven.
    struct {
        char const* value;
        std::optional<ServiceErrorCode> code;
    } const cases[] = {
        { R"("quota_exhausted")", ServiceErrorCode::QuotaExhausted },
        { R"("invalid_request")", ServiceErrorCode::InvalidRequest },
        { R"("local_vault_unavailable")", ServiceErrorCode::LocalVaultUnavailable },
        { R"({"quota_exhausted":null})", ServiceErrorCode::QuotaExhausted },
        { R"({"quota_exhausted":true})", std::nullopt },
        { R"({"quota_exhausted":null,"revoked":null})", std::nullopt },
        { R"({})", std::nullopt },
        { R"("Quota_exhausted")", std::nullopt },
        { R"(" quota_exhausted")", std::nullopt },
        { R"("quota-exhausted")", std::nullopt },
        { R"(20)", std::nullopt },
        { R"(null)", std::nullopt },
        { R"(["quota_exhausted"])", std::nullopt },
    };
    for (auto const& c : cases) {
        auto code = read_service_error_code(parse(c.value));
        EXPECT_EQ(code.has_value(), c.code.has_value()) << c.value;
        // Both sides must hold a code before either is dereferenced. A mismatch in presence has
        // already been reported above.
        if (code && c.code) {
            EXPECT_EQ(*code, *c.code) << c.value;
        }
    }
    // Every code reads back from its own name.
    for (int i = 0; i <= static_cast<int>(ServiceErrorCode::LocalVaultUnavailable); ++i) {
        // The cast relies on the codes running from 0 without gaps and on LocalVaultUnavailable
        // being the last. A code added after that one would not be visited until the loop's bound
        // is moved.
        auto code = static_cast<ServiceErrorCode>(i);
        EXPECT_EQ(read_service_error_code(Json(service_error_code_name(code))), code);
    }
}

// The keys stand in the order the writer uses and without spaces, because the dump is compared
// with this text character by character.
constexpr char kView[] = R"({"op_ref":"op-1","net_bytes_per_copy":10,"legs_total":2,"legs_charged":1,)"
                         R"("charged_bytes":10,"path":"official","wait":"send_quota_exhausted",)"
                         R"("resets_at_unix_secs":1700000000,"completed":false,"via_home":{"same_account":true}})";

TEST(ServiceRecords, QuotaViewReadsStrictly)
{
    auto full = read_operation_quota_view(parse(kView));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->to_json().dump(), kView);

    // The number rows mark the ranges: legs_total takes 4294967295, the largest 32-bit value, and
    // refuses 4294967296, which net_bytes_per_copy accepts. Byte counts must be unsigned integers,
    // so -1, 5.0 and "10" are all refused. Unlike the account snapshot, this view refuses an
    // unknown key.
    struct {
        std::string change; // a JSON object merged over the view, or a whole replacement
        bool reads;
    } const cases[] = {
        { R"({"wait":null,"resets_at_unix_secs":null,"via_home":null})", true },
        { R"({"legs_total":4294967295,"net_bytes_per_copy":4294967296})", true },
        { R"({"path":{"direct":null}})", true },
        { R"({"path":{"direct":true}})", false },
        { R"({"path":"Direct"})", false },
        { R"({"wait":"later"})", false },
        { R"({"legs_total":4294967296})", false },
        { R"({"charged_bytes":-1})", false },
        { R"({"charged_bytes":5.0})", false },
        { R"({"charged_bytes":"10"})", false },
        { R"({"completed":"false"})", false },
        { R"({"completed":null})", false },
        { R"({"added_later":1})", false },
        { R"({"op_ref":""})", false },
        { R"({"op_ref":"a.b"})", false },
        { R"({"op_ref":"a b"})", false },
        { R"({"via_home":{}})", false },
        { R"({"via_home":{"same_account":true,"x":1}})", false },
        { R"({"via_home":[false]})", true },
    };
    for (auto const& c : cases) {
        // The view is parsed again for each row, so one row's change cannot leak into the next.
        auto value = parse(kView);
        // The update replaces whole top-level values and does not merge inside them. That is why
        // {"via_home":{}} leaves via_home without same_account and must be refused.
        value.update(parse(c.change));
        EXPECT_EQ(read_operation_quota_view(value).has_value(), c.reads) << c.change;
    }
    // A missing completed is refused just as a null one is; it does not fall back to false.
    auto without_completed = parse(kView);
    without_completed.erase("completed");
    EXPECT_FALSE(read_operation_quota_view(without_completed));
    // In the object form these three keys may be left out as well as set to null, and both ways
    // read as empty.
    auto optionals_missing = parse(kView);
    for (auto key : { "wait", "resets_at_unix_secs", "via_home" })
        optionals_missing.erase(key);
    auto read = read_operation_quota_view(optionals_missing);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->wait || read->resets_at_unix_secs || read->via_home);
    // 128 characters is the longest reference that reads. The record is otherwise at its minimum,
    // with zero counts and no optional keys.
    EXPECT_TRUE(read_operation_quota_view(Json { { "op_ref", std::string(128, 'a') }, { "net_bytes_per_copy", 0 },
                                                 { "legs_total", 0 }, { "legs_charged", 0 }, { "charged_bytes", 0 },
                                                 { "path", "direct" }, { "completed", true } }));
    // One character more than the record above and otherwise the same, so the length alone causes
    // the refusal.
    EXPECT_FALSE(read_operation_quota_view(Json { { "op_ref", std::string(129, 'a') }, { "net_bytes_per_copy", 0 },
                                                  { "legs_total", 0 }, { "legs_charged", 0 }, { "charged_bytes", 0 },
                                                  { "path", "direct" }, { "completed", true } }));
}

TEST(ServiceRecords, QuotaViewArrayFormNeedsEveryFieldInOrder)
{
    // The array form carries the ten fields by position, in the key order of kView. Here wait,
    // resets_at_unix_secs and via_home are null at indexes 6, 7 and 9, with completed between them
    // at 8.
    auto view = read_operation_quota_view(parse(R"(["op-1",10,2,1,10,"direct",null,null,true,null])"));
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->path, PathEvidence::Direct);
    EXPECT_TRUE(view->completed);
    // Nine elements: a trailing null cannot be dropped here, although the object form may omit
    // via_home. The next line adds an eleventh element, and the one after swaps the first two, so
    // a number lands where the reference belongs.
    EXPECT_FALSE(read_operation_quota_view(parse(R"(["op-1",10,2,1,10,"direct",null,null,true])")));
    EXPECT_FALSE(read_operation_quota_view(parse(R"(["op-1",10,2,1,10,"direct",null,null,true,null,1])")));
    EXPECT_FALSE(read_operation_quota_view(parse(R"([10,"op-1",2,1,10,"direct",null,null,true,null])")));
    EXPECT_FALSE(read_operation_quota_view(parse(R"("op-1")")));
}

// Twelve keys in written order. 19675 * 86400 is 1699920000, so the reset lies at the start of
// utc_day. The reader does not compare the two, and rows below that add a send_quota still read;
// relating them is the work of validate_send_quota.
constexpr char kSnapshot[] = R"({"state":"active","masked_email":"o***@example.com","server_unix_secs":1700000000,)"
                             R"("utc_day":19675,"resets_at_unix_secs":1699920000,"daily_limit_points":10,)"
                             R"("debited_points":1,"allocated_to_connections_points":0,"waiting_position":null,)"
                             R"("password_set":true,"error":null,"send_quota":null})";

TEST(ServiceRecords, AccountSnapshotSkipsUnknownKeysOnlyAtItsOwnLevel)
{
    auto whole = read_account_snapshot_record(parse(kSnapshot));
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->dump(), kSnapshot) << "written back in its own order";
    // An unknown key is skipped at the top level and inside error, but refused inside send_quota.
    // Whole numbers must also be written as integers: 1e2 equals 100 and is still refused. The
    // nested records accept their array forms too, as the send_quota row with [2,19680] and a
    // last_change list shows.
    struct {
        std::string change;
        bool reads;
    } const cases[] = {
        { R"({"plan_note":"added later"})", true },
        { R"({"state":{"active":null}})", true },
        { R"({"state":{"active":true}})", false },
        { R"({"state":{"active":null,"closed":null}})", false },
        { R"({"state":"Active"})", false },
        { R"({"debited_points":5.0})", false },
        { R"({"debited_points":-1})", false },
        { R"({"debited_points":1e2})", false },
        { R"({"waiting_position":4294967295})", true },
        { R"({"waiting_position":4294967296})", false },
        { R"({"masked_email":7})", false },
        { R"({"password_set":null})", false },
        { R"({"error":{"code":"revoked","later":1}})", true },
        { R"({"error":{"code":"gone"}})", false },
        { R"({"error":["quota_exhausted",60,null]})", true },
        { R"({"send_quota":{"limit_bytes":1,"committed_bytes":0,"reserved_bytes":0,"available_bytes":1,)"
          R"("quota_generation":1,"policy_revision":1,"later":1}})", false },
        { R"({"send_quota":[1,0,0,1,1,1,[2,19680],["n-1",{"reset":null},1,19675,1,1,1]]})", true },
        { R"({"send_quota":[1,0,0,1,1,1,null,["n-1","shrunk",1,19675,1,1,1]]})", false },
        { R"({"send_quota":[1,0,0,1,1,1,null,["n.1","reset",1,19675,1,1,1]]})", false },
    };
    for (auto const& c : cases) {
        auto value = parse(kSnapshot);
        value.update(parse(c.change));
        auto read = read_account_snapshot_record(value);
        // The error is asked for only when the read failed, since a successful result has none to
        // give.
        EXPECT_EQ(read.has_value(), c.reads) << c.change << (read ? "" : ": " + read.error());
        if (read) {
            EXPECT_FALSE(read->contains("plan_note")) << "an unknown key is skipped, not passed on";
        }
    }
    // Only the required keys are present: masked_email, waiting_position, error and send_quota are
    // missing. The state comes in its object form and must come out as the plain string, and a
    // missing optional must come out as null.
    auto state = read_account_snapshot_record(parse(R"({"state":{"active":null},"server_unix_secs":1,"utc_day":1,)"
                                                    R"("resets_at_unix_secs":1,"daily_limit_points":1,)"
                                                    R"("debited_points":1,"allocated_to_connections_points":1,)"
                                                    R"("password_set":false})"));
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["state"], "active");
    EXPECT_TRUE((*state)["masked_email"].is_null());

    // All twelve positions are filled, in the key order of kSnapshot, with null for each absent
    // value.
    auto twelve = parse(R"(["waitlisted",null,1700000000,19675,1699920000,0,0,0,null,false,null,null])");
    auto array = read_account_snapshot_record(twelve);
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ((*array)["state"], "waitlisted");
    // Index 11 is send_quota, which was null. Taking it away changes no value, yet the array is
    // refused because its length is part of the form.
    twelve.erase(11);
    EXPECT_FALSE(read_account_snapshot_record(twelve)) << "eleven elements";
    EXPECT_FALSE(read_account_snapshot_record(parse(R"("active")")));
}

TEST(ServiceRecords, ServiceErrorReadsBothFormsAndSkipsUnknownKeys)
{
    // The input has its keys out of order, the code as an object, an unknown hint and no
    // resets_at_unix_secs. The output must have the fixed order, the plain spelling, no hint and a
    // null for the missing time.
    auto read = read_service_error(parse(R"({"retry_after_secs":60,"code":{"rate_limited":null},"hint":"x"})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->dump(), R"({"code":"rate_limited","retry_after_secs":60,"resets_at_unix_secs":null})");
    // All three positions are needed in the array form, so the two-element list below fails even
    // though its last value could have been null.
    EXPECT_TRUE(read_service_error(parse(R"(["revoked",null,1700000000])")));
    EXPECT_FALSE(read_service_error(parse(R"(["revoked",null])")));
    // The code is the one key an error cannot do without. The next line shows retry_after_secs
    // limited to 32 bits.
    EXPECT_FALSE(read_service_error(parse(R"({"retry_after_secs":60})")));
    EXPECT_FALSE(read_service_error(parse(R"({"code":"revoked","retry_after_secs":4294967296})")));
}

TEST(ServiceRecords, SignInStartIsToldApartByItsOutcome)
{
    // The outcome decides which other fields are expected. In an object it may stand anywhere, in
    // an array it must come first, and it has to be a plain string, while reason may also use the
    // object form. A started answer carrying a reason is refused. A refused answer may leave out
    // its two times as an object, but must spell out their nulls as an array.
    struct {
        char const* value;
        char const* written; // nullptr: fails
    } const cases[] = {
        { R"({"expires_at_unix_secs":1700000600,"outcome":"started","retry_after_secs":60,"next_request_at_unix_secs":1700000060})",
          R"({"outcome":"started","expires_at_unix_secs":1700000600,"retry_after_secs":60,"next_request_at_unix_secs":1700000060})" },
        { R"({"outcome":"refused","reason":"daily_limit"})",
          R"({"outcome":"refused","reason":"daily_limit","retry_after_secs":null,"resets_at_unix_secs":null})" },
        { R"({"outcome":"refused","reason":{"address_limit":null},"retry_after_secs":5,"resets_at_unix_secs":null})",
          R"({"outcome":"refused","reason":"address_limit","retry_after_secs":5,"resets_at_unix_secs":null})" },
        { R"(["started",1700000600,60,1700000060])",
          R"({"outcome":"started","expires_at_unix_secs":1700000600,"retry_after_secs":60,"next_request_at_unix_secs":1700000060})" },
        { R"(["refused","network_limit",null,null])",
          R"({"outcome":"refused","reason":"network_limit","retry_after_secs":null,"resets_at_unix_secs":null})" },
        { R"({"outcome":"started","expires_at_unix_secs":1,"retry_after_secs":1,"next_request_at_unix_secs":1,"reason":"daily_limit"})",
          nullptr },
        { R"({"outcome":"started","expires_at_unix_secs":1,"retry_after_secs":1})", nullptr },
        { R"({"outcome":"refused","reason":"too_many"})", nullptr },
        { R"({"outcome":"refused"})", nullptr },
        { R"({"outcome":"pending","reason":"daily_limit"})", nullptr },
        { R"({"outcome":{"refused":null},"reason":"daily_limit"})", nullptr },
        { R"({"reason":"daily_limit"})", nullptr },
        { R"(["refused","daily_limit"])", nullptr },
        { R"(["started",1,1,1,1])", nullptr },
        { R"([])", nullptr },
        { R"("started")", nullptr },
    };
    for (auto const& c : cases) {
        auto read = read_sign_in_start(parse(c.value));
        EXPECT_EQ(read.has_value(), c.written != nullptr) << c.value;
        // A row that expects failure has a null written text, which must not reach the comparison
        // even if the read wrongly succeeds.
        if (read && c.written) {
            EXPECT_EQ(read->dump(), c.written) << c.value;
        }
    }
}

constexpr char kDevice[] = R"({"device_ref":"d-1","created_at_unix_secs":1,"last_used_at_unix_secs":2,)"
                           R"("expires_at_unix_secs":3,"is_current":true,"let_in_by_you":false,"join_ref":null})";

TEST(ServiceRecords, DeviceListFailsWholeOnOneBadDevice)
{
    auto device = read_service_device_summary(parse(kDevice));
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->dump(), kDevice);
    // join_ref may be null but its key must be there, unlike the optional keys of the quota view
    // and the account snapshot.
    struct {
        std::string change; // merged over the device; "-key" removes the key
        bool reads;
    } const cases[] = {
        { R"({"join_ref":"j_1"})", true },
        { "-join_ref", false },
        { R"({"join_ref":"j.1"})", false },
        { R"({"join_ref":5})", false },
        { "-let_in_by_you", false },
        { R"({"device_ref":null})", false },
        { R"({"name":"phone"})", false },
    };
    for (auto const& c : cases) {
        auto value = parse(kDevice);
        // A JSON change starts with a brace, so a leading minus cannot be confused with one. For
        // "-join_ref" the key erased is "join_ref".
        if (c.change.starts_with("-"))
            value.erase(c.change.substr(1));
        else
            value.update(parse(c.change));
        EXPECT_EQ(read_service_device_summary(value).has_value(), c.reads) << c.change;
        // The good device comes first and the changed one second, so a reader that stopped after
        // the first device would be caught. In rows that read, both devices carry the reference
        // d-1: duplicates are left for validate to refuse.
        auto list = Json { { "server_unix_secs", 9 }, { "devices", Json::array({ parse(kDevice), value }) },
                           { "you_can_remove_others", true } };
        EXPECT_EQ(read_service_devices_response(list).has_value(), c.reads) << "in a list: " << c.change;
    }
    // The two forms may be mixed: the outer answer is an array, its first device an object and its
    // second an array.
    auto array = parse(std::string(R"([9,[)") + kDevice + R"(,["d-2",1,2,3,false,true,"j-2"]],false])");
    auto read = read_service_devices_response(array);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["devices"][1]["join_ref"], "j-2");
    EXPECT_FALSE(read_service_devices_response(parse(std::string(R"([[)") + kDevice + R"(],9,false])")))
        << "the devices first";
    // An empty device list reads, though validate refuses it. An object in place of the list does
    // not read, nor does an unknown key beside it.
    EXPECT_TRUE(read_service_devices_response(parse(R"({"server_unix_secs":9,"devices":[],"you_can_remove_others":false})")));
    EXPECT_FALSE(read_service_devices_response(parse(R"({"server_unix_secs":9,"devices":{},"you_can_remove_others":false})")));
    EXPECT_FALSE(read_service_devices_response(parse(R"({"server_unix_secs":9,"devices":[],"you_can_remove_others":false,"x":1})")));
}

// A device of this table's list: `i` numbers its reference; the first is
// this computer.
Json device(int i, std::uint64_t server = 1'000)
{
    // These values satisfy the validation rules at their edge: expiry is one second after the
    // server's time, and the last use falls between creation at 10 and the server's clock at 1000.
    return Json { { "device_ref", "dev_" + std::to_string(i) }, { "created_at_unix_secs", 10 },
                  { "last_used_at_unix_secs", 20 }, { "expires_at_unix_secs", server + 1 }, { "is_current", i == 0 },
                  { "let_in_by_you", false }, { "join_ref", nullptr } };
}

// Without a change, any count from 1 to 16 gives an answer that validates. The change runs last,
// on the finished answer, so a case can break one rule and leave the others intact.
Json devices_answer(int count, std::function<void(Json&)> const& change = nullptr)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(device(i));
    Json answer { { "server_unix_secs", 1'000 }, { "devices", std::move(list) }, { "you_can_remove_others", false } };
    // Calling an empty std::function throws, so the default has to be skipped.
    if (change)
        change(answer);
    return answer;
}

TEST(ServiceRecords, DeviceListValidationHoldsEveryRule)
{
    // Every answer here must read, so a false comes from validate alone. Expiry must be later than
    // the server's time: 1000 fails and 1001 passes. The last use must lie from 10 to 1000
    // inclusive, which is why 9 and 1001 fail.
    struct {
        char const* name;
        Json answer;
        bool valid;
    } const cases[] = {
        { "16 devices", devices_answer(16), true },
        { "no device", devices_answer(0), false },
        { "17 devices", devices_answer(17), false },
        { "no current device", devices_answer(2, [](Json& a) { a["devices"][0]["is_current"] = false; }), false },
        { "two current devices", devices_answer(2, [](Json& a) { a["devices"][1]["is_current"] = true; }), false },
        { "expires at the server's second",
          devices_answer(1, [](Json& a) { a["devices"][0]["expires_at_unix_secs"] = 1'000; }), false },
        { "expires one second later", devices_answer(1, [](Json& a) { a["devices"][0]["expires_at_unix_secs"] = 1'001; }),
          true },
        { "used before it was signed in",
          devices_answer(1, [](Json& a) { a["devices"][0]["last_used_at_unix_secs"] = 9; }), false },
        { "used after the server's clock",
          devices_answer(1, [](Json& a) { a["devices"][0]["last_used_at_unix_secs"] = 1'001; }), false },
        { "a reference twice", devices_answer(2, [](Json& a) { a["devices"][1]["device_ref"] = "dev_0"; }), false },
        { "let in with its join", devices_answer(2, [](Json& a) {
              // The flag and the join reference go together; the two cases after this one set just
              // one of them and are refused.
              a["devices"][1]["let_in_by_you"] = true;
              a["devices"][1]["join_ref"] = "join_1";
          }), true },
        { "let in without a join", devices_answer(2, [](Json& a) { a["devices"][1]["let_in_by_you"] = true; }), false },
        { "a join not let in", devices_answer(2, [](Json& a) { a["devices"][1]["join_ref"] = "join_1"; }), false },
        { "this computer let in by itself", devices_answer(1, [](Json& a) {
              // Flag and join agree here, so the refusal comes from the device being the current
              // one.
              a["devices"][0]["let_in_by_you"] = true;
              a["devices"][0]["join_ref"] = "join_0";
          }), false },
        { "one join twice", devices_answer(3, [](Json& a) {
              // Each of these two devices would be fine alone; sharing join_1 is what fails.
              // Device 0 is left out because the current device may not carry a join at all.
              for (int i : { 1, 2 }) {
                  a["devices"][i]["let_in_by_you"] = true;
                  a["devices"][i]["join_ref"] = "join_1";
              }
          }), false },
    };
    for (auto const& c : cases) {
        auto read = ServiceDevicesResponse::from_json(c.answer);
        ASSERT_TRUE(read) << c.name << ": " << read.error();
        EXPECT_EQ(read->validate(), c.valid) << c.name;
        // Writing back is checked for the invalid answers too, so reading must keep their values
        // as they came and not repair them.
        EXPECT_EQ(read->to_json(), c.answer) << c.name << ": written back key for key";
    }
}

TEST(ServiceRecords, AReferenceIsOneToOneHundredTwentyEightPlainCharacters)
{
    for (auto const& text : { std::string(128, 'a'), std::string("A-z_09") }) {
        EXPECT_TRUE(OpaqueRef::make(text)) << text;
    }
    // Each text breaks one rule: too long, empty, a space, a dot, and bytes outside ASCII.
    // Letters, digits, hyphen and underscore are what the accepted text above uses.
    for (auto const& text : { std::string(129, 'a'), std::string(), std::string(" "), std::string("a.b"),
                              std::string("caf\xC3\xA9") }) {
        auto made = OpaqueRef::make(text);
        ASSERT_FALSE(made) << text;
        EXPECT_EQ(made.error(), "invalid reference");
    }
    auto in_record = QuotaChangeNotice::from_json(Json { { "notice_ref", std::string(129, 'a') }, { "kind", "raised" },
        { "recorded_at_unix_secs", 1 }, { "effective_utc_day", 1 }, { "limit_bytes_before", 1 },
        { "limit_bytes_after", 2 }, { "quota_generation", 1 } });
    ASSERT_FALSE(in_record);
    // The record's error is searched, not compared whole, so it may add words of its own around
    // the reference's message.
    EXPECT_NE(in_record.error().find("invalid reference"), std::string::npos) << in_record.error();
}

// The record time is set 500 seconds into its day, so finding the day needs a division that rounds
// down: day 10 gives 864500, and 864500 / 86400 is 10. The limits 100 and 50 are the same for
// every kind.
QuotaChangeNotice notice(QuotaChangeKind kind, std::uint64_t recorded_day, std::uint64_t effective_day)
{
    return QuotaChangeNotice { *OpaqueRef::make("notice_A1"), kind, recorded_day * 86'400 + 500, effective_day,
                               100, 50, 3 };
}

TEST(ServiceRecords, AScheduledLoweringIsSeenFromItsRecordDayAndAsLoweredOnItsDay)
{
    // Recorded on day 10 and effective on day 12: nothing is seen on day 9, the notice as it
    // stands on 10 and 11, the same notice with its kind changed to Lowered on 12, and nothing
    // from 13.
    auto const scheduled = notice(QuotaChangeKind::LoweringScheduled, 10, 12);
    for (std::uint64_t day : { 9, 13 }) {
        EXPECT_FALSE(scheduled.visible_on(day)) << day;
    }
    for (std::uint64_t day : { 10, 11 }) {
        EXPECT_EQ(scheduled.visible_on(day), scheduled) << day;
    }
    auto lowered = scheduled;
    lowered.kind = QuotaChangeKind::Lowered;
    EXPECT_EQ(scheduled.visible_on(12), lowered);

    // The record day has no effect for a raise: day 2 shows nothing, although the notice was
    // recorded then.
    auto const raised = notice(QuotaChangeKind::Raised, 2, 12);
    EXPECT_EQ(raised.visible_on(12), raised);
    for (std::uint64_t day : { 2, 11, 13 }) {
        EXPECT_FALSE(raised.visible_on(day)) << "only on its effective day: " << day;
    }

    // An allowance carrying it validates only while the notice is seen as it stands.
    SendQuotaSnapshot quota { 100, 60, 30, 10, 1, 1, std::nullopt, scheduled };
    for (std::uint64_t day : { 9, 10, 11, 12, 13 }) {
        // Day 12 fails although the notice is visible, because it is then seen as Lowered while
        // the allowance still carries LoweringScheduled.
        EXPECT_EQ(quota.validate(day), day == 10 || day == 11) << day;
    }
}

TEST(ServiceRecords, AnAllowanceMustAddUpAndOnlyEverScheduleALowerLimit)
{
    // The first four numbers are the limit, committed, reserved and available bytes, and the last
    // three must add up to the first. 60 + 50 already passes 100, and ~0ULL + 2 would wrap round
    // to 1 in 64 bits. A scheduled limit must be below the current one and start after today,
    // which is day 20 in this table.
    struct {
        char const* name;
        SendQuotaSnapshot quota;
        bool valid;
    } const cases[] = {
        { "100 = 60 + 30 + 10", { 100, 60, 30, 10, 1, 1, {}, {} }, true },
        { "available 11", { 100, 60, 30, 11, 1, 1, {}, {} }, false },
        { "held past the limit", { 100, 60, 50, 0, 1, 1, {}, {} }, false },
        { "a sum past 64 bits", { 100, ~0ULL, 2, 0, 1, 1, {}, {} }, false },
        { "a lower limit tomorrow", { 100, 60, 30, 10, 1, 1, ScheduledLimit { 50, 21 }, {} }, true },
        { "a change effective today", { 100, 60, 30, 10, 1, 1, ScheduledLimit { 50, 20 }, {} }, false },
        { "a raise scheduled", { 100, 60, 30, 10, 1, 1, ScheduledLimit { 150, 21 }, {} }, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.quota.validate(20), c.valid) << c.name;
    }

    AccountSnapshot snapshot;
    snapshot.state = AccountState::Active;
    snapshot.utc_day = 20;
    // The reset belongs to the end of the snapshot's day: day 20 ends where day 21 starts, at
    // 1814400.
    snapshot.resets_at_unix_secs = 21 * 86'400;
    EXPECT_TRUE(snapshot.validate_send_quota()) << "no allowance";
    snapshot.send_quota = cases[0].quota;
    EXPECT_TRUE(snapshot.validate_send_quota());
    snapshot.resets_at_unix_secs = 20 * 86'400;
    EXPECT_FALSE(snapshot.validate_send_quota()) << "resets at the start of its own day";
    // The good reset time is put back first, so that the state is the only thing left to refuse.
    snapshot.resets_at_unix_secs = 21 * 86'400;
    snapshot.state = AccountState::Waitlisted;
    EXPECT_FALSE(snapshot.validate_send_quota()) << "only an active account has an allowance";
}

TEST(ServiceRecords, WritersPutEveryKeyInItsOrderWithAbsentValuesAsNull)
{
    // Apart from the reference the view keeps its defaults, which fixes what they are: zero
    // counts, an unknown path and not completed.
    OperationQuotaView view;
    view.op_ref = "op-1";
    EXPECT_EQ(view.to_json().dump(), R"({"op_ref":"op-1","net_bytes_per_copy":0,"legs_total":0,"legs_charged":0,)"
                                     R"("charged_bytes":0,"path":"unknown","wait":null,"resets_at_unix_secs":null,)"
                                     R"("completed":false,"via_home":null})");
    AccountSnapshot snapshot;
    snapshot.state = AccountState::Active;
    // Generation 1 and revision 2 differ on purpose, so swapping the two in the writer would show
    // in the text.
    snapshot.send_quota = SendQuotaSnapshot { 100, 60, 30, 10, 1, 2, {}, {} };
    EXPECT_EQ(snapshot.to_json().dump(),
              R"({"state":"active","masked_email":null,"server_unix_secs":0,"utc_day":0,"resets_at_unix_secs":0,)"
              R"("daily_limit_points":0,"debited_points":0,"allocated_to_connections_points":0,"waiting_position":null,)"
              R"("password_set":false,"error":null,"send_quota":{"limit_bytes":100,"committed_bytes":60,)"
              R"("reserved_bytes":30,"available_bytes":10,"quota_generation":1,"policy_revision":2,)"
              R"("scheduled_change":null,"last_change":null}})");
    auto read = AccountSnapshot::from_json(snapshot.to_json());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->to_json(), snapshot.to_json()) << "what is written reads back the same";
}

}
}
