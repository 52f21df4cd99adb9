// Copying a kept pairing code through the command the page calls: the offer
// text goes to the clipboard and nowhere else.

#include "app/testing/handler_harness.h"
#include "common/testing/temp_home.h"
#include "common/text.h"
#include "features/devices/private_pairing_code.h"

#include <gtest/gtest.h>

namespace quillmere::app {
namespace {

using common::Json;

// A kept code outlives the test object that made it, so the store is emptied before and after each
// test; a reference from one test then can't resolve in the next.
class CopyPairingCodeTest : public ::testing::Test {
protected:
    quillmere::testing::TempHome home;
    // Members are built in the order they stand: home has to come before dir, whose value is a
    // folder inside it.
    quillmere::testing::ScopedEnv dir { "QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string() };
    app::testing::HandlerHarness shell;

    void SetUp() override { features::devices::forget_pairing_codes(); }
    void TearDown() override { features::devices::forget_pairing_codes(); }

    // Keeps an offer and returns the reference the command takes in its place. A failed EXPECT
    // lets the test run on, so a code that was not kept gives an empty reference.
    std::string keep(std::string offer)
    {
        // The expiry is 3,600,000 ms ahead, one hour, so the code stays live for the whole test.
        Json answer { { "data",
                        { { "offer_uri", std::move(offer) },
                          { "expires_at_ms", common::system_clock().unix_ms() + 3'600'000 },
                          { "qr_svg", "data:image/svg+xml;base64," + common::base64_encode("<svg/>") } } } };
        auto kept = features::devices::retain_pairing_code(std::move(answer));
        EXPECT_TRUE(kept.has_value());
        return kept ? kept->at("data").at("native_reference").get<std::string>() : std::string();
    }
};

TEST_F(CopyPairingCodeTest, ALiveReferencePutsItsOfferOnTheClipboard)
{
    auto reference = keep("quillmere-setup:v1:the-offer");
    auto copied = shell.call("desktop_copy_pairing_code", Json { { "reference", reference } });
    ASSERT_TRUE(copied.has_value()) << copied.error().dump();
    EXPECT_TRUE(copied->is_null());
    EXPECT_EQ(shell.clipboard.written(), std::vector<std::string> { "quillmere-setup:v1:the-offer" });
}

TEST_F(CopyPairingCodeTest, AnythingElseCopiesNothing)
{
    // A live code is kept, though its reference is dropped, so a wrong lookup would have something
    // to copy.
    keep("quillmere-setup:v1:kept");
    struct Case {
        char const* what;
        Json args;
        std::string error;
    };
    std::string const none = features::devices::kNoLinkCopied;
    Case cases[] = {
        { "unknown reference", { { "reference", std::string(64, 'a') } }, none },
        { "empty reference", { { "reference", "" } }, none },
    };
    for (auto const& c : cases) {
        auto copied = shell.call("desktop_copy_pairing_code", c.args);
        ASSERT_FALSE(copied.has_value()) << c.what;
        EXPECT_EQ(copied.error(), Json(c.error)) << c.what;
    }
    // An argument that is no text never reaches the body.
    auto mistyped = shell.call("desktop_copy_pairing_code", Json { { "reference", 5 } });
    ASSERT_FALSE(mistyped.has_value());
    EXPECT_NE(mistyped.error(), Json(none));
    // Read once after all three calls: none of them may have written.
    EXPECT_TRUE(shell.clipboard.written().empty());
}

TEST_F(CopyPairingCodeTest, AClipboardThatTakesNothingIsNoCopy)
{
    auto reference = keep("quillmere-connect:v1:x");
    // The reference is live, so the clipboard's refusal is the only thing left to fail the copy.
    shell.clipboard.refuse();
    auto copied = shell.call("desktop_copy_pairing_code", Json { { "reference", reference } });
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), Json(features::devices::kNoLinkCopied));
}

}
}
