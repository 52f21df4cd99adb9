#include "runtime/login_item.h"
#include "provision/contract.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

namespace quillmere::runtime {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;

// The autostart entry lies where the install layout contract puts the login
// item for this account, the place the removal reads too, wherever the
// desktop's configuration folder is.
TEST(LoginItem, TheEntryIsTheContractsLoginItemWhereverTheConfigurationFolderIs)
{
    quillmere::testing::TempHome home;
    auto const elsewhere = home.path() / "elsewhere" / "config";
    auto const name = fs::path("autostart") / "app.quillmere.desktop.desktop";
    struct Case {
        char const* name;
        std::optional<std::string> home;
        std::optional<std::string> config;
        std::optional<fs::path> expected;
    } const cases[] = {
        { "a configuration folder of its own", home.path().string(), elsewhere.string(), elsewhere / name },
        { "no configuration folder named", home.path().string(), std::nullopt, home.path() / ".config" / name },
        { "an empty one", home.path().string(), "", home.path() / ".config" / name },
        { "a relative one, which the desktop ignores", home.path().string(), "relative/config",
          home.path() / ".config" / name },
        { "a configuration folder and no home folder", std::nullopt, elsewhere.string(), elsewhere / name },
        { "neither", std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        ScopedEnv set_home("HOME", c.home);
        ScopedEnv set_config("XDG_CONFIG_HOME", c.config);
        auto const contract_row
            = provision::path_by_role("autostart_login_item", provision::kContractPlatform, provision::account_roots());
        EXPECT_EQ(residency::contract_login_item_path(), c.expected) << c.name;
        EXPECT_EQ(contract_row, c.expected) << c.name;
        EXPECT_EQ(login_item::entry_path(), c.expected.value_or(fs::path())) << c.name;

        auto enabled = login_item::enable_for("/opt/Quillmere/quillmere-desktop");
        EXPECT_EQ(enabled.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_TRUE(fs::is_regular_file(*c.expected)) << c.name;
        }
        EXPECT_EQ(login_item::is_enabled().value_or(false), c.expected.has_value()) << c.name;
        EXPECT_TRUE(login_item::disable()) << c.name;
        if (c.expected) {
            EXPECT_FALSE(fs::exists(*c.expected)) << c.name;
        }
        EXPECT_EQ(login_item::is_enabled().value_or(true), false) << c.name;
    }
}

}
}
