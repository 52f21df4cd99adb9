/*
 * Compares the exact text of the change body, so key order and spacing count as much as the
 * values.
 */
#include "provision/network_surface.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

namespace quillmere::provision {
namespace {

using common::Json;
namespace fs = std::filesystem;

TEST(NetworkModeChangeBody, TrimmedKeysInOrderAndNothingWhenBlank)
{
    // The second row is wrapped in U+00A0 and U+2003, which an ASCII-only trim would leave; the
    // last two show blank and absent input giving the same nullopt.
    struct Case {
        std::optional<std::string> mode;
        std::optional<std::string> hub;
        std::optional<std::string> body;
    } cases[] = {
        { " internet ", std::nullopt, R"({"mode":"internet"})" },
        { "\u00a0hub-mode\u2003", " ws://10.0.0.2:8443 ", R"({"mode":"hub-mode","hub":"ws://10.0.0.2:8443"})" },
        { "", "ws://127.0.0.1:8443", R"({"hub":"ws://127.0.0.1:8443"})" },
        { "  ", "\t\n", std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(network_mode_change_body(c.mode, c.hub), c.body) << c.mode.value_or("<none>");
}

}
}
