/*
 * Drives the pairing-code functions against their process-wide table, with a clock the tests move
 * by hand. `offer` builds a daemon's answer from a good default plus changes, `keep` retains it
 * and gives back the reference, and the tests then ask for the image or a copy under that
 * reference. Expiry is tried on its exact millisecond by advancing the clock, so nothing has to
 * wait.
 */
#include "features/devices/private_pairing_code.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace quillmere::features::devices {
namespace {

// A whole number of seconds, so `kNow / 1000` loses nothing and the seconds cases can be compared
// exactly.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr char const* kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

std::string image_address(std::string const& bytes) { return "data:image/svg+xml;base64," + common::base64_encode(bytes); }

Json offer(Json changes = Json::object())
{
    Json data { { "offer_uri", "quillmere-setup:v1:secret-offer" },
                { "offer_reference", "offer-7" },
                { "expires_at_ms", kNow + 60'000 },
                { "qr_svg", image_address(kSvg) } };
    // A null in `changes` takes the key out of the offer, which is how a case asks for a missing
    // field. `offer_reference` is the exception: there the null itself is stored.
    for (auto const& [key, value] : changes.items()) {
        if (value.is_null() && key != "offer_reference")
            data.erase(key);
        else
            data[key] = value;
    }
    return Json { { "data", std::move(data) } };
}

// The table outlives a single test, so it is emptied before and after each one. Without that, the
// test whose clipboard throws would leave the table refusing offers for the tests that run after
// it.
class PairingCodeTest : public ::testing::Test {
protected:
    common::ManualClock clock { kNow };
    void SetUp() override { forget_pairing_codes(); }
    void TearDown() override { forget_pairing_codes(); }

    std::string keep(Json answer = offer())
    {
        auto kept = retain_pairing_code(std::move(answer), clock);
        EXPECT_TRUE(kept.has_value());
        // EXPECT does not stop the test, so a refused offer gives an empty reference here rather
        // than reading a value that is not there.
        return kept ? kept->at("data").at("native_reference").get<std::string>() : std::string();
    }
};

// Each case starts from the good offer and changes one or two fields, so a refusal can be put down
// to that change. The refused ones must all give the same category, message, state and next
// action.
TEST_F(PairingCodeTest, RetainTakesTheKindExpiryAndImageOrRefusesWithOneSentence)
{
    struct Case {
        char const* what;
        Json changes;
        std::optional<std::string> kind; // none: refused
        std::int64_t expiry { 0 };
    };
    auto const seconds = kNow / 1000;
    // Some numbers behind the cases: the largest signed value divided by 100 is 92233720368547758
    // seconds, ten times what fits once turned into milliseconds. The largest unsigned value does
    // not fit the signed range, so it reads as missing and `expires_at` decides. The unpadded
    // Base64 has 7 characters, which is no multiple of 4.
    Case cases[] = {
        { "setup prefix alone", { { "offer_uri", "quillmere-setup:v1:" } }, "setup", kNow + 60'000 },
        { "connect offer", { { "offer_uri", "quillmere-connect:v1:abc" } }, "connect", kNow + 60'000 },
        { "connect prefix without its colon", { { "offer_uri", "quillmere-connect:v1" } }, std::nullopt },
        { "capital first letter", { { "offer_uri", "Quillmere-setup:v1:x" } }, std::nullopt },
        { "offer not a text", { { "offer_uri", 7 } }, std::nullopt },
        { "no offer", { { "offer_uri", nullptr } }, std::nullopt },
        { "seconds when milliseconds are missing",
          { { "expires_at_ms", nullptr }, { "expires_at", seconds + 3600 } }, "setup", (seconds + 3600) * 1000 },
        { "milliseconds as a float", { { "expires_at_ms", 1.8e12 + 60'000.5 } }, std::nullopt },
        { "milliseconds above the signed range fall back to seconds",
          { { "expires_at_ms", std::numeric_limits<std::uint64_t>::max() }, { "expires_at", seconds + 5 } }, "setup",
          (seconds + 5) * 1000 },
        { "seconds that overflow milliseconds",
          { { "expires_at_ms", nullptr }, { "expires_at", std::numeric_limits<std::int64_t>::max() / 100 } },
          std::nullopt },
        { "no expiry at all", { { "expires_at_ms", nullptr } }, std::nullopt },
        { "expiry equal to now", { { "expires_at_ms", kNow } }, std::nullopt },
        { "expiry one millisecond ahead", { { "expires_at_ms", kNow + 1 } }, "setup", kNow + 1 },
        { "payload that is no SVG is kept", { { "qr_svg", image_address("hello") } }, "setup", kNow + 60'000 },
        { "Base64 without its padding",
          { { "qr_svg", "data:image/svg+xml;base64,PHN2Zz4" } }, std::nullopt },
        { "Base64 with non-zero trailing bits", { { "qr_svg", "data:image/svg+xml;base64,PHN2Zz5=" } }, std::nullopt },
        { "URL-safe alphabet", { { "qr_svg", "data:image/svg+xml;base64,-_-_" } }, std::nullopt },
        { "no image prefix", { { "qr_svg", "data:image/png;base64,PHN2Zz4=" } }, std::nullopt },
        { "image not a text", { { "qr_svg", 1 } }, std::nullopt },
    };
    // `c.what` is added to the checks because a failure inside the loop would otherwise not tell
    // which case it came from.
    for (auto const& c : cases) {
        auto kept = retain_pairing_code(offer(c.changes), clock);
        if (!c.kind) {
            ASSERT_FALSE(kept.has_value()) << c.what;
            EXPECT_EQ(kept.error().category, gateway::RuntimeFailureCategory::InvalidInput) << c.what;
            EXPECT_EQ(kept.error().message, kCodeNoLongerAvailable) << c.what;
            EXPECT_EQ(kept.error().state, "failed") << c.what;
            EXPECT_EQ(kept.error().next_action, "Review the details you entered, then try again.") << c.what;
            continue;
        }
        ASSERT_TRUE(kept.has_value()) << c.what;
        EXPECT_EQ(kept->at("data").at("offer_kind"), *c.kind) << c.what;
        EXPECT_EQ(kept->at("data").at("expires_at_ms"), c.expiry) << c.what;
    }
}

TEST_F(PairingCodeTest, TheAnswerCarriesOnlyTheReferenceAndImageAddressNeverTheOffer)
{
    // A second key beside `data` stands for whatever else a daemon sends; the answer is built
    // anew, so the key must not come through.
    Json daemon = offer({ { "runtime_acquisition", { { "state", "recovered" } } } });
    auto kept = retain_pairing_code(daemon, clock);
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    auto const& data = kept->at("data");
    std::vector<std::string> keys;
    for (auto const& [key, value] : data.items())
        keys.push_back(key);
    // Comparing vectors also compares the order, so this holds the answer to the order in which
    // `retain_pairing_code` sets its keys.
    EXPECT_EQ(keys, (std::vector<std::string> { "native_reference", "offer_kind", "offer_reference", "expires_at_ms",
                                                "qr_svg" }));
    auto reference = data.at("native_reference").get<std::string>();
    EXPECT_EQ(reference.size(), 64u);
    EXPECT_EQ(reference.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(data.at("qr_svg"), "pairing-code://localhost/" + reference);
    EXPECT_EQ(data.at("offer_reference"), "offer-7");
    // The whole answer is searched as text, so a leak would be found under whatever key it sat.
    auto text = kept->dump();
    EXPECT_EQ(text.find("secret-offer"), std::string::npos);
    EXPECT_EQ(text.find("base64"), std::string::npos);
    EXPECT_EQ(text.find("runtime_acquisition"), std::string::npos);

    // Top level in place of `data`, and a reference that is no text.
    Json bare = offer({ { "offer_reference", 12 } }).at("data");
    // An answer without `data` is read as the data itself, while the result is still wrapped in
    // `data`. The number 12 as offer reference becomes null and does not refuse the offer.
    auto top = retain_pairing_code(bare, clock);
    ASSERT_TRUE(top.has_value());
    EXPECT_TRUE(top->at("data").at("offer_reference").is_null());
    EXPECT_EQ(top->at("data").at("expires_at_ms"), kNow + 60'000);
    EXPECT_NE(top->at("data").at("native_reference"), reference);
}

TEST_F(PairingCodeTest, SchemeAnswersTheImageOfALiveReferenceOnly)
{
    auto reference = keep();
    auto expiring = keep(offer({ { "expires_at_ms", kNow + 10 } }));
    // Moves the clock to exactly the expiry of `expiring`. The other offer has 59,990 ms left.
    clock.advance(std::chrono::milliseconds(10));

    // Two leading slashes and a query are both cut off before the lookup.
    auto image = pairing_code_image("//" + reference + "?x=1", clock);
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.content_type, "image/svg+xml");
    EXPECT_EQ(image.body, kSvg);
    auto header = [&](std::string const& name) -> std::string {
        for (auto const& [key, value] : image.headers)
            if (key == name)
                return value;
        return "(none)";
    };
    EXPECT_EQ(header("Cache-Control"), "no-store");
    // A daemon drew the SVG: nothing in it may run, load or be sniffed.
    EXPECT_EQ(header("Content-Security-Policy"), "default-src 'none'; style-src 'unsafe-inline'");
    EXPECT_EQ(header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(pairing_code_image("/" + reference, clock).status, 200);

    // The lookup compares the reference byte by byte, so the same digits in capitals must not find
    // the entry.
    std::string upper = reference;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only leading slashes are cut, so a trailing slash or a further segment stays part of the
    // reference and finds nothing. An empty path looks up the empty reference, which is never
    // handed out.
    for (auto const& path : { reference + "/", "/" + upper, "/" + expiring, std::string("/"), std::string(),
                              "/" + reference + "/x" }) {
        auto missing = pairing_code_image(path, clock);
        EXPECT_EQ(missing.status, 404) << path;
        EXPECT_TRUE(missing.body.empty()) << path;
        EXPECT_TRUE(missing.headers.empty()) << path;
    }
}

TEST_F(PairingCodeTest, CopyHandsOverTheOfferOfALiveReferenceAndNothingElse)
{
    auto reference = keep();
    auto expiring = keep(offer({ { "offer_uri", "quillmere-connect:v1:old" }, { "expires_at_ms", kNow + 5 } }));
    std::vector<std::string> written;
    auto write = [&](std::string_view text) {
        written.emplace_back(text);
        return true;
    };

    ASSERT_TRUE(copy_pairing_code(reference, write, clock).has_value());
    EXPECT_EQ(written, std::vector<std::string> { "quillmere-setup:v1:secret-offer" });

    // The connect offer reaches its expiry here; the setup offer stays live and is used again
    // below.
    clock.advance(std::chrono::milliseconds(5));
    for (auto const& ref : { expiring, std::string("unknown"), std::string() }) {
        auto copied = copy_pairing_code(ref, write, clock);
        ASSERT_FALSE(copied.has_value()) << ref;
        EXPECT_EQ(copied.error(), kNoLinkCopied);
    }
    EXPECT_EQ(written.size(), 1u) << "no copy was tried for a dead reference";

    // A clipboard that says no gives the same text as a dead reference. Unlike a throw, it does
    // not mark the table.
    auto refused = copy_pairing_code(reference, [](std::string_view) { return false; }, clock);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kNoLinkCopied);
}

TEST_F(PairingCodeTest, ACopyThatFailsHalfWayLeavesTheTableUnusedForTheRestOfTheRun)
{
    auto reference = keep();
    // The lambda only throws, so without `-> bool` its return type would be void and it would not
    // convert to the expected function type.
    auto thrown = copy_pairing_code(reference, [](std::string_view) -> bool { throw std::runtime_error("gone"); }, clock);
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error(), kNoLinkCopied);

    // The clock has not moved and the offer is still live, so this 404 comes from the mark the
    // throw left, not from expiry.
    EXPECT_EQ(pairing_code_image("/" + reference, clock).status, 404);
    bool wrote = false;
    // The assignment notes the call and returns true, so the refusal can only mean that the writer
    // was never reached.
    EXPECT_FALSE(copy_pairing_code(reference, [&](std::string_view) { return wrote = true; }, clock).has_value());
    EXPECT_FALSE(wrote);
    auto again = retain_pairing_code(offer(), clock);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, kCodeNoLongerAvailable);
}

TEST_F(PairingCodeTest, EachOfferHasItsOwnReferenceAndLifetime)
{
    auto first = keep(offer({ { "expires_at_ms", kNow + 100 } }));
    auto second = keep(offer({ { "qr_svg", image_address("<svg>2</svg>") }, { "expires_at_ms", kNow + 200 } }));
    EXPECT_NE(first, second);
    EXPECT_EQ(pairing_code_image("/" + first, clock).body, kSvg);
    EXPECT_EQ(pairing_code_image("/" + second, clock).body, "<svg>2</svg>");
    // At +100 ms the first offer is exactly at its expiry and gone, while the second, kept until
    // +200 ms, still answers.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(pairing_code_image("/" + first, clock).status, 404);
    EXPECT_EQ(pairing_code_image("/" + second, clock).status, 200);
}

}
}
