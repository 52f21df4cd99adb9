#include "common/env.h"
#include "common/files.h"
#include "common/json.h"
#include "common/process.h"
#include "common/query.h"
#include "common/secret.h"
#include "common/sha256.h"
#include "common/text.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sodium.h>
#include <sys/stat.h>

using namespace quillmere::common;
using quillmere::testing::TempHome;

TEST(Json, ParseFailureIsAValue)
{
    EXPECT_FALSE(parse_json("{\"a\":").has_value());
    auto value = parse_json(R"({"b":1,"a":2})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(dump_json(*value), R"({"b":1,"a":2})"); // insertion order kept
}

TEST(Json, StrictReaderRefusesUnknownAndWrongTypes)
{
    struct Case {
        char const* document;
        char const* error; // empty: accepted
    } cases[] = {
        { R"({"name":"x","count":3})", "" },
        { R"({"name":"x","count":3,"extra":true})", "record: unknown key \"extra\"" },
        { R"({"count":3})", "record: missing key \"name\"" },
        { R"({"name":7,"count":3})", "record: \"name\" is not a string" },
        { R"({"name":"x","count":-1})", "record: \"count\" is not a non-negative whole number" },
        { R"([1])", "record: not an object" },
    };
    for (auto const& c : cases) {
        auto value = parse_json(c.document);
        ASSERT_TRUE(value.has_value());
        StrictReader read(*value, "record");
        (void)read.string("name");
        (void)read.unsigned_integer("count");
        auto done = read.finish();
        if (std::string(c.error).empty())
            EXPECT_TRUE(done.has_value()) << c.document;
        else
            EXPECT_EQ(done.error(), c.error) << c.document;
    }
}

TEST(Files, AtomicWriteReplacesWholeAndIsPrivate)
{
    TempHome home;
    auto path = home.path() / "state.json";
    ASSERT_TRUE(write_file_atomically(path, "first").has_value());
    ASSERT_TRUE(write_file_atomically(path, "second").has_value());
    EXPECT_EQ(read_file(path).value(), "second");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    for (auto const& entry : std::filesystem::directory_iterator(home.path()))
        EXPECT_EQ(entry.path().filename().string().find(".state.json"), std::string::npos);
}

TEST(Files, AtomicWriteIntoMissingFolderFailsCleanly)
{
    TempHome home;
    auto written = write_file_atomically(home.path() / "missing" / "x.json", "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("create"), std::string::npos);
}

TEST(Text, HashesAndEncodings)
{
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
    EXPECT_EQ(base64_decode("aGVsbG8=").value(), "hello");
    EXPECT_FALSE(base64_decode("a$b").has_value());
    EXPECT_EQ(random_hex(16).size(), 32u);
    EXPECT_EQ(trim("  a b\t\n"), "a b");
    struct Case {
        char const* text;
        char const* trimmed;
    } const unicode[] = {
        { "\u00A0\u3000 a\u2009b\u205F\u0085", "a\u2009b" }, // inner white space stays
        { "\u2028\u2029\u1680", "" },
        { "\u00E9t\u00E9", "\u00E9t\u00E9" },       // letters beyond ASCII are no white space
        { "\xC2 x \xA0", "\xC2 x \xA0" },          // cut or stray bytes are not read as white space
        { "\xE3\x80", "\xE3\x80" },
        { "a\u00A0 \u3000b", "a\u00A0 \u3000b" }, // plain edges: nothing to trim, whatever is inside
        { "a\u3000", "a" },
    };
    for (auto const& c : unicode) {
        EXPECT_EQ(trim_unicode(c.text), c.trimmed) << c.text;
        EXPECT_EQ(is_blank_unicode(c.text), std::string_view(c.trimmed).empty()) << c.text;
    }
    EXPECT_TRUE(is_blank_unicode(""));
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    // A sequence is told the same wherever it stands among ASCII bytes,
    // inside, across or after a run of eight.
    struct {
        std::string bytes;
        bool valid;
    } const sequences[] = {
        { "\xC3\xA9", true },         { "\xE2\x82\xAC", true },  { "\xF0\x9F\x98\x80", true },
        { "\xF4\x8F\xBF\xBF", true }, { "\xFF", false },          { "\xC3", false },
        { "\xC0\xAF", false },         { "\xE0\x80\xAF", false }, { "\xED\xA0\x80", false },
        { "\xF4\x90\x80\x80", false }, { "\x80", false },          { "\xE2\x82", false },
    };
    for (auto const& sequence : sequences)
        for (std::size_t before = 0; before <= 17; ++before)
            for (std::size_t after : { 0, 1, 7, 8, 9 }) {
                auto text = std::string(before, 'a') + sequence.bytes + std::string(after, 'z');
                EXPECT_EQ(is_valid_utf8(text), sequence.valid) << before << " " << after;
            }
    EXPECT_EQ(replace_invalid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Query, EncodedValuesReadBackAsTheyWere)
{
    // Every value a request line carries must come back byte for byte.
    for (std::string value : std::vector<std::string> { "a b&c", "o1", "100%", "é?=/", std::string("\0x", 2) })
        EXPECT_EQ(query_value("/p?x=1&k=" + percent_encode(value), "k"), value) << value;
    struct Case {
        char const* target;
        std::optional<std::string> expected;
    };
    for (auto const& [target, expected] : std::vector<Case> {
             { "/p?kk=1&k=2", "2" },  // a longer key that starts with the same letters is another key
             { "/p?k", std::nullopt }, // no '=': no value
             { "/p", std::nullopt },
             { "k=%4", "%4" },  // a bare query; a cut-off escape stands as itself
             { "k=%zz&k=2", "%zz" }, // the first one counts
             { "k=", "" } })
        EXPECT_EQ(query_value(target, "k"), expected) << target;
}

TEST(Text, StreamedDigestIsTheDigestOfTheWholeWhateverTheChunks)
{
    // Known answers, then a text larger than one read fed in uneven pieces,
    // against libsodium's one-shot digest of the same bytes.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    std::string bytes(kHashReadSize * 2 + 77, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    unsigned char expected[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(expected, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    auto expected_hex = hex_lower(std::string_view(reinterpret_cast<char const*>(expected), sizeof expected));
    for (std::size_t piece : { std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(4097), kHashReadSize, bytes.size() }) {
        Sha256 hasher;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            hasher.update(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(hasher.finish_hex(), expected_hex) << "pieces of " << piece;
    }
}

TEST(Process, CollectsOutputExitCodeAndStdin)
{
    auto result = run_process({ .program = "/bin/sh", .args = { "-c", "cat; echo err >&2; exit 3" }, .stdin_data = "in" });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, "in");
    EXPECT_EQ(result->err, "err\n");
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_FALSE(result->timed_out);
}

TEST(Process, TimeLimitKillsTheProcessGroup)
{
    auto started = std::chrono::steady_clock::now();
    auto result = run_process({ .program = "/bin/sh",
                                .args = { "-c", "sleep 30 & sleep 30" },
                                .timeout = std::chrono::milliseconds(200) });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Process, EnvironmentIsSetAndRemovedAndMissingProgramFails)
{
    quillmere::testing::ScopedEnv drop("QUILLMERE_DROP_ME", "x");
    auto result = run_process({ .program = "/bin/sh",
                                .args = { "-c", "echo \"${QUILLMERE_DROP_ME-unset} $QUILLMERE_SET_ME\"" },
                                .set_env = { { "QUILLMERE_SET_ME", "yes" } },
                                .unset_env = { "QUILLMERE_DROP_ME" } });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, "unset yes\n");
    EXPECT_FALSE(run_process({ .program = "/nonexistent/program" }).has_value());
}

// The home folder is the account database's record, never $HOME; a test's
// own account database records the test's home for the effective user.
TEST(Env, AccountHomeIsTheAccountDatabaseRecord)
{
    TempHome home;
    quillmere::testing::ScopedEnv elsewhere("HOME", "/nonexistent/elsewhere");
    EXPECT_EQ(account_home().value(), home.path());
    auto entry = account_entry(::geteuid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->home, home.path());
    EXPECT_FALSE(account_entry(4000000000u).has_value()); // no such account
}

TEST(Secret, WipeOnExitZeroesEveryByteTheTextHeld)
{
    // A short text lives inside the string itself, a long one on the heap:
    // both are zeroed to the end of what was held, and the text is left empty.
    for (std::size_t length : { std::size_t(5), std::size_t(300) }) {
        std::optional<std::string> input(std::string(length, 'p'));
        char const* bytes = input->data();
        std::size_t held = input->capacity();
        {
            WipeOnExit wipe(input);
        }
        ASSERT_TRUE(input.has_value());
        EXPECT_TRUE(input->empty());
        EXPECT_EQ(input->data(), bytes) << "clearing must not give the buffer back unwiped";
        EXPECT_EQ(std::string(bytes, held), std::string(held, '\0')) << length;
    }
    std::optional<std::string> none;
    {
        WipeOnExit wipe(none);
    }
    EXPECT_FALSE(none.has_value());
}
