#include "features/devices/service_records.h"

#include <gtest/gtest.h>

namespace quillmere::features::devices {
namespace {

Json parse(std::string_view text)
{
    auto value = common::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value.value_or(Json());
}

TEST(ServiceRecords, ErrorCodeReadsItsSpellingOrAUnitObject)
{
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
        if (code && c.code)
            EXPECT_EQ(*code, *c.code) << c.value;
    }
    // Every code reads back from its own name.
    for (int i = 0; i <= static_cast<int>(ServiceErrorCode::LocalVaultUnavailable); ++i) {
        auto code = static_cast<ServiceErrorCode>(i);
        EXPECT_EQ(read_service_error_code(Json(service_error_code_name(code))), code);
    }
}

constexpr char kView[] = R"({"op_ref":"op-1","net_bytes_per_copy":10,"legs_total":2,"legs_charged":1,)"
                         R"("charged_bytes":10,"path":"official","wait":"send_quota_exhausted",)"
                         R"("resets_at_unix_secs":1700000000,"completed":false,"via_home":{"same_account":true}})";

TEST(ServiceRecords, QuotaViewReadsStrictly)
{
    auto full = read_operation_quota_view(parse(kView));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->to_json().dump(), kView);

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
        auto value = parse(kView);
        value.update(parse(c.change));
        EXPECT_EQ(read_operation_quota_view(value).has_value(), c.reads) << c.change;
    }
    auto without_completed = parse(kView);
    without_completed.erase("completed");
    EXPECT_FALSE(read_operation_quota_view(without_completed));
    auto optionals_missing = parse(kView);
    for (auto key : { "wait", "resets_at_unix_secs", "via_home" })
        optionals_missing.erase(key);
    auto read = read_operation_quota_view(optionals_missing);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->wait || read->resets_at_unix_secs || read->via_home);
    EXPECT_TRUE(read_operation_quota_view(Json { { "op_ref", std::string(128, 'a') }, { "net_bytes_per_copy", 0 },
                                                 { "legs_total", 0 }, { "legs_charged", 0 }, { "charged_bytes", 0 },
                                                 { "path", "direct" }, { "completed", true } }));
    EXPECT_FALSE(read_operation_quota_view(Json { { "op_ref", std::string(129, 'a') }, { "net_bytes_per_copy", 0 },
                                                  { "legs_total", 0 }, { "legs_charged", 0 }, { "charged_bytes", 0 },
                                                  { "path", "direct" }, { "completed", true } }));
}

TEST(ServiceRecords, QuotaViewArrayFormNeedsEveryFieldInOrder)
{
    auto view = read_operation_quota_view(parse(R"(["op-1",10,2,1,10,"direct",null,null,true,null])"));
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->path, PathEvidence::Direct);
    EXPECT_TRUE(view->completed);
    EXPECT_FALSE(read_operation_quota_view(parse(R"(["op-1",10,2,1,10,"direct",null,null,true])")));
    EXPECT_FALSE(read_operation_quota_view(parse(R"(["op-1",10,2,1,10,"direct",null,null,true,null,1])")));
    EXPECT_FALSE(read_operation_quota_view(parse(R"([10,"op-1",2,1,10,"direct",null,null,true,null])")));
    EXPECT_FALSE(read_operation_quota_view(parse(R"("op-1")")));
}

}
}
