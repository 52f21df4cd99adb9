/*
 * Checks how the registry file is found, read and looked up, by writing orviks.json under the root
 * that orvik_root_dir() gives and looking at the outcome. A read has two layers: an empty optional
 * means there is no file, and otherwise an expected holds either the registry or an error text
 * that begins with what went wrong. Lookups flatten both layers into one error string. The last
 * tests cover the helpers for time texts and file times.
 */
#include "daemon_link/registry.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::daemon_link {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An empty root variable counts as unset and falls through to HOME, while one holding spaces is
// taken exactly as written. Without HOME the root is relative to the working directory.
TEST(OrvikRoot, FollowsTheEnvironment)
{
    TempHome home;
    struct Case {
        std::optional<std::string> root;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        { "", "/srv/owner", "/srv/owner/.quillmere" },
        { "relative/root", "/srv/owner", "relative/root" },
        { " /spaced ", "/srv/owner", " /spaced " },
        { std::nullopt, std::nullopt, "./.quillmere" },
        { std::nullopt, "/srv/owner/", "/srv/owner/.quillmere" },
        { std::nullopt, "", ".quillmere" },
    };
    for (auto const& c : cases) {
        // nullopt stands for an unset variable, which the table keeps apart from an empty one.
        ScopedEnv root("QUILLMERE_ORVIK_ROOT_DIR", c.root);
        ScopedEnv home_var("HOME", c.home);
        // Both sides are normalised, so a leading "./" or a doubled slash makes no difference to
        // the comparison.
        EXPECT_EQ(orvik_root_dir().lexically_normal(), std::filesystem::path(c.expected).lexically_normal())
            << c.root.value_or("<unset>") << " / " << c.home.value_or("<unset>");
    }
}

// GoogleTest builds a new fixture for each TEST_F, so each test starts with its own m_home; within
// one test, each write() replaces the text of the one before.
class RegistryTest : public ::testing::Test {
protected:
    void write(std::string const& text)
    {
        // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
        // statement, so the text is on file before the next read.
        std::filesystem::create_directories(orvik_root_dir());
        std::ofstream(orvik_root_dir() / "orviks.json", std::ios::binary) << text;
    }
    std::string path() const { return (orvik_root_dir() / "orviks.json").string(); }
    TempHome m_home;
};

// The read reports absence as an empty optional, not as an error; only the lookup turns it into a
// sentence, the same one an unknown id gets.
TEST_F(RegistryTest, MissingFileIsNoRegistryAndLookupSaysNotAvailable)
{
    EXPECT_FALSE(read_registry(orvik_root_dir()).has_value());
    EXPECT_EQ(record_for_orvik("a").error(), "ORvik a is not available on this device.");
}

TEST_F(RegistryTest, ReadOutcomes)
{
    // The schema 3 row also has a wrongly typed field, and the parse failure is the one reported,
    // so types are checked before the version. The NUL row passes its length because a plain C
    // string would end at the NUL: 20 bytes of JSON, the NUL and 4 of junk make 25. Bad UTF-8
    // counts as a failed read, not a failed parse.
    struct Case {
        char const* name;
        std::string text;
        std::string failure_prefix; // empty: parses
    } cases[] = {
        { "only schema", R"({"schema_version":2})", "" },
        { "schema 1", R"({"schema_version":1,"orviks":[]})", "Unsupported ORvik registry schema Some(1)." },
        { "no schema", R"({"orviks":[]})", "Unsupported ORvik registry schema None." },
        { "null schema", R"({"schema_version":null})", "Unsupported ORvik registry schema None." },
        { "schema 3 judged after the parse", R"({"schema_version":3,"orviks":[{"archived":"yes"}]})", "parse " },
        { "archived as text", R"({"schema_version":2,"orviks":[{"orvik_id":"a","archived":"yes"}]})", "parse " },
        { "duplicate key in a record", R"({"schema_version":2,"orviks":[{"orvik_id":"a","orvik_id":"b"}]})", "parse " },
        { "duplicate top-level key", R"({"schema_version":2,"schema_version":2})", "parse " },
        { "negative card version", R"({"schema_version":2,"orviks":[{"card_version":-1}]})", "parse " },
        { "fractional unread", R"({"schema_version":2,"orviks":[{"unread_count":1.5}]})", "parse " },
        { "null divisions", R"({"schema_version":2,"divisions":null})", "parse " },
        { "trailing garbage", R"({"schema_version":2} x)", "parse " },
        { "junk after a NUL", std::string("{\"schema_version\":2}\0junk", 25), "parse " },
        { "unknown keys ignored", R"({"schema_version":2,"extra":1,"orviks":[{"orvik_id":"a","whatever":[1]}]})", "" },
        { "bad utf-8", "{\"schema_version\":2,\"default_orvik\":\"\xff\"}", "read " },
    };
    for (auto const& c : cases) {
        write(c.text);
        auto outcome = read_registry(orvik_root_dir());
        // A file that exists always gives an outcome here, even when its content is refused.
        ASSERT_TRUE(outcome.has_value()) << c.name;
        if (c.failure_prefix.empty()) {
            EXPECT_TRUE(outcome->has_value()) << c.name << ": " << (outcome->has_value() ? "" : outcome->error());
        } else {
            ASSERT_FALSE(outcome->has_value()) << c.name;
            EXPECT_THAT(outcome->error(), StartsWith(c.failure_prefix)) << c.name;
            // These two kinds of failure must also name the file, as in "parse <path>: ", before
            // the detail.
            if (c.failure_prefix == "parse " || c.failure_prefix == "read ") {
                EXPECT_THAT(outcome->error(), StartsWith(c.failure_prefix + path() + ": ")) << c.name;
            }
        }
    }
}

// A message time is an unsigned integer of up to 128 bits, held as written;
// a value of another type, or a wider one, still spoils the file, and a wide
// value where a narrower field stands too.
TEST_F(RegistryTest, MessageTimesUpTo128Bits)
{
    using common::WideUnsigned;
    // 2 to the 64th is 18446744073709551616, the first value a 64-bit field can't hold. The row
    // for 2 to the 65th plus 1 shows that the value never passes through a double, whose 53 bits
    // of precision would round it back to 2 to the 65th.
    constexpr WideUnsigned kTwoTo64 = WideUnsigned { 1 } << 64;
    constexpr WideUnsigned kTwoTo65 = WideUnsigned { 1 } << 65;
    struct Case {
        char const* value;
        std::optional<WideUnsigned> read; // nullopt: the file is unreadable
    } cases[] = {
        { "1700000000000", WideUnsigned { 1700000000000u } },
        { "18446744073709551615", WideUnsigned { UINT64_MAX } },
        { "18446744073709551616", kTwoTo64 },
        { "36893488147419103232", kTwoTo65 },
        { "36893488147419103233", kTwoTo65 + 1 },
        { "340282366920938463463374607431768211455", ~WideUnsigned { 0 } },
        { "340282366920938463463374607431768211456", std::nullopt },
        { "-1", std::nullopt },
        { "1.5", std::nullopt },
        { "3.6893488147419103e19", std::nullopt },
        { "\"5\"", std::nullopt },
    };
    for (auto const& c : cases) {
        // The second record shows that reading goes on correctly after the wide number.
        write(std::string(R"({"schema_version":2,"orviks":[{"orvik_id":"a","latest_message_at_ms":)") + c.value
              + R"(},{"orvik_id":"b"}]})");
        auto outcome = read_registry(orvik_root_dir());
        ASSERT_TRUE(outcome.has_value()) << c.value;
        if (!c.read) {
            ASSERT_FALSE(outcome->has_value()) << c.value;
            EXPECT_THAT(outcome->error(), StartsWith("parse " + path() + ": ")) << c.value;
            continue;
        }
        ASSERT_TRUE(outcome->has_value()) << c.value << ": " << outcome->error();
        auto const& orviks = (*outcome)->orviks;
        ASSERT_EQ(orviks.size(), 2u) << c.value;
        EXPECT_TRUE(orviks[0].latest_message_at_ms == c.read) << c.value;
    }
    // The same 2 to the 65th in a narrower number, a text or a boolean field must fail the whole
    // file, not be cut down or ignored.
    for (auto const* field : { "unread_count", "card_version", "display_name", "archived" }) {
        write(std::string(R"({"schema_version":2,"orviks":[{"orvik_id":"a",")") + field + R"(":36893488147419103232}]})");
        auto outcome = read_registry(orvik_root_dir());
        ASSERT_TRUE(outcome.has_value()) << field;
        EXPECT_FALSE(outcome->has_value()) << field;
    }
}

TEST_F(RegistryTest, FolderInPlaceOfTheFileIsAReadFailure)
{
    // A folder exists under the file's name, so the answer can't be "no registry"; it has to be an
    // error.
    std::filesystem::create_directories(orvik_root_dir() / "orviks.json");
    auto outcome = read_registry(orvik_root_dir());
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_THAT(outcome->error(), StartsWith("read " + path() + ": "));
    // A blank id would normally get the "That ORvik" message; the read error comes first because
    // the file is read before the id is judged.
    EXPECT_THAT(record_for_orvik("   ").error(), StartsWith("read "));
}

TEST_F(RegistryTest, FieldsAndIconLetters)
{
    // Icon letters of the wrong type, of four letters, with a space or in lower case are dropped
    // without failing the file or the record, unlike a wrong type in archived. unread_count may be
    // negative.
    write(R"({"schema_version":2,"default_orvik":"a","divisions":["Ops"],"orviks":[
        {"orvik_id":"a","display_name":"Ada","icon_letters":"AB","card_version":4,"unread_count":-2,
         "latest_message_at_ms":1700000000000,"archived":true,"ipc_transport":"uds","created_at":"unix:5"},
        {"orvik_id":"b","icon_letters":42},
        {"orvik_id":"c","icon_letters":"abcd"},
        {"orvik_id":"d","icon_letters":" AB"},
        {"orvik_id":"e","icon_letters":"ab"},
        {"orvik_id":"f","icon_letters":"A1Z"}]})");
    auto registry = read_registry(orvik_root_dir());
    ASSERT_TRUE(registry && *registry);
    auto const& file = **registry;
    EXPECT_EQ(file.default_orvik, "a");
    EXPECT_EQ(file.divisions, std::vector<std::string> { "Ops" });
    ASSERT_EQ(file.orviks.size(), 6u);
    auto const& a = file.orviks[0];
    EXPECT_EQ(a.icon_letters, "AB");
    EXPECT_EQ(a.card_version, 4u);
    EXPECT_EQ(a.unread_count, -2);
    EXPECT_EQ(a.latest_message_at_ms, 1700000000000u);
    EXPECT_TRUE(a.is_archived());
    // Indexes 1 to 4 are records b to e, the ones with unusable letters; f at index 5 is valid and
    // checked after the loop.
    for (std::size_t i = 1; i <= 4; ++i)
        EXPECT_FALSE(file.orviks[i].icon_letters.has_value()) << *file.orviks[i].orvik_id;
    EXPECT_EQ(file.orviks[5].icon_letters, "A1Z");
    auto json = to_json(a);
    EXPECT_EQ(json.begin().key(), "orvik_id");
    EXPECT_EQ(json["division"], nullptr);
    EXPECT_EQ(json.size(), 18u);
}

TEST_F(RegistryTest, LookupRules)
{
    // A record without an id is passed over, the first of two equal ids wins, and an archived
    // record is still found.
    write(R"({"schema_version":2,"orviks":[
        {"display_name":"no id"},
        {"orvik_id":"a","display_name":"first"},
        {"orvik_id":"a","display_name":"second"},
        {"orvik_id":"z","archived":true}]})");
    EXPECT_EQ(record_for_orvik("a")->display_name, "first");
    EXPECT_TRUE(record_for_orvik("z")->is_archived());
    // The id is matched as given, so " a " doesn't find a, yet the message shows it trimmed.
    EXPECT_EQ(record_for_orvik(" a ").error(), "ORvik a is not available on this device.");
    EXPECT_EQ(record_for_orvik("   ").error(), "That ORvik is not available on this device.");
    EXPECT_EQ(record_for_orvik("").error(), "That ORvik is not available on this device.");

    write(R"({"schema_version":7})");
    // An unsupported schema is reported even for an empty id, ahead of the "That ORvik" message.
    EXPECT_EQ(record_for_orvik("").error(), "Unsupported ORvik registry schema Some(7).");
}

// White space around the whole text and leading zeros are accepted, so "  unix:0042 \n" gives 42.
// A sign, an inner space, another case of the prefix or trailing letters give nothing, and one
// more than UINT64_MAX gives nothing instead of wrapping to 0.
TEST(RegistryUnixSeconds, Readings)
{
    struct Case {
        std::optional<std::string> text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        { std::nullopt, std::nullopt },
        { "  unix:0042 \n", 42 },
        { "unix:", std::nullopt },
        { "unix:+5", std::nullopt },
        { "unix:-5", std::nullopt },
        { "unix:5a", std::nullopt },
        { "UNIX:5", std::nullopt },
        { "12345", std::nullopt },
        { "unix: 5", std::nullopt },
        { "unix:18446744073709551615", UINT64_MAX },
        { "unix:18446744073709551616", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(registry_unix_seconds(c.text), c.expected) << c.text.value_or("<none>");
}

TEST(FileMtime, MissingAndPresent)
{
    TempHome home;
    EXPECT_FALSE(file_mtime_ms(home.path() / "missing").has_value());
    auto file = home.path() / "stamp";
    std::ofstream(file) << "x";
    auto stamp = file_mtime_ms(file);
    ASSERT_TRUE(stamp);
    // The clock is read after the file is written and stamped, so the stamp can't be later than
    // now.
    auto now = static_cast<std::uint64_t>(common::system_clock().unix_ms());
    EXPECT_LE(*stamp, now);
    // The minute is added to the stamp, not taken from now, which keeps the unsigned sum from
    // wrapping below zero.
    EXPECT_GT(*stamp + 60'000, now);
}

}
}
