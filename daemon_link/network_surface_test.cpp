/*
 * Checks endpoint parsing on its own and then the choice of record against registry files written
 * under a temporary home. The first test feeds endpoint texts straight to
 * set_home_holder_endpoint. The second points the registry root into the temporary home, rewrites
 * the registry for each case and calls record_for_network_surface with no daemon started, so the
 * result shows the preference order alone.
 */
#include "daemon_link/network_surface.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

namespace quillmere::daemon_link {
namespace {

using common::Json;
namespace fs = std::filesystem;

TEST(HomeHolderEndpoint, OnlyEndpointsOnThisComputerAreTaken)
{
    struct Case {
        char const* endpoint;
        std::optional<std::string> transport; // nullopt: refused
        std::string result; // the endpoint written back, or the refusal
    } cases[] = {
        { "uds:/run/holder.sock", "uds", "/run/holder.sock" },
        { "/run/holder.sock", "uds", "/run/holder.sock" },
        { "uds:run/holder.sock", std::nullopt, kPairingAddressInvalid },
        { "uds:", std::nullopt, kPairingAddressInvalid },
        { "tcp:127.0.0.1:7000", "tcp", "127.0.0.1:7000" },
        { "127.44.0.9:65535", "tcp", "127.44.0.9:65535" },
        { "[0:0:0:0:0:0:0:1]:7000", "tcp", "[::1]:7000" },
        { "tcp:[::1]:7000", "tcp", "[::1]:7000" },
        { "tcp:10.0.0.5:7000", std::nullopt, kPairingServiceNotLocal },
        { "192.168.1.20:8443", std::nullopt, kPairingServiceNotLocal },
        { "[::ffff:127.0.0.1]:7000", std::nullopt, kPairingServiceNotLocal },
        { "[fe80::1]:7000", std::nullopt, kPairingServiceNotLocal },
        { "localhost:7000", std::nullopt, kPairingAddressInvalid },
        { "tcp:127.0.0.1", std::nullopt, kPairingAddressInvalid },
        { "127.0.0.1:70000", std::nullopt, kPairingAddressInvalid },
        { "tcp: 127.0.0.1:7000", std::nullopt, kPairingAddressInvalid },
        { "holder.sock", std::nullopt, kPairingAddressInvalid },
        { "", std::nullopt, kPairingAddressInvalid },
    };
    for (auto const& c : cases) {
        // The record starts with a valid socket endpoint, so a refusal that had already written
        // something would show up as a changed transport or path.
        RegistryRecord record;
        record.orvik_id = "a";
        record.ipc_transport = "uds";
        record.ipc_endpoint = "/home/a/agentd.sock";
        auto set = set_home_holder_endpoint(record, c.endpoint);
        if (c.transport) {
            ASSERT_TRUE(set) << c.endpoint << ": " << set.error();
            EXPECT_EQ(record.ipc_transport, c.transport) << c.endpoint;
            EXPECT_EQ(record.ipc_endpoint, c.result) << c.endpoint;
        } else {
            ASSERT_FALSE(set) << c.endpoint;
            EXPECT_EQ(set.error(), c.result) << c.endpoint;
            // A refused endpoint leaves the record pointing where it did.
            EXPECT_EQ(record.ipc_transport, "uds") << c.endpoint;
            EXPECT_EQ(record.ipc_endpoint, "/home/a/agentd.sock") << c.endpoint;
        }
    }
}

// Without any daemon answering, the holder question fails and the
// registry's preferred orvik is the one.
TEST(NetworkSurfaceRecord, PreferredOrvikWhenNoHolderAnswers)
{
    quillmere::testing::TempHome home;
    auto root = home.path() / "orviks";
    quillmere::testing::ScopedEnv orvik_root("QUILLMERE_ORVIK_ROOT_DIR", root.string());
    // Makes one registry entry. Its socket path lies under the temporary root, where this test
    // creates no socket, so the holder question gets no answer.
    auto orvik = [&](char const* id, bool archived) {
        return Json { { "orvik_id", id }, { "archived", archived }, { "data_dir", (root / "bots" / id).string() },
                      { "ipc_transport", "uds" }, { "ipc_endpoint", (root / "bots" / id / "agentd.sock").string() } };
    };
    // The "ghost" row has a default that names no record, so the search moves on to the first
    // unarchived one, which is "b" because "a" is archived. An archived orvik is still taken when
    // it is the default or when there is nothing else.
    struct Case {
        char const* name;
        std::optional<Json> registry; // nullopt: no file
        std::string expected; // orvik id, or the error text
    } cases[] = {
        { "no registry", std::nullopt, "No ORvik is set up on this device yet." },
        { "empty registry", Json { { "schema_version", 2 }, { "orviks", Json::array() } },
          "No ORvik is set up on this device yet." },
        { "archived default wins", Json { { "schema_version", 2 }, { "default_orvik", "b" },
                                          { "orviks", { orvik("a", false), orvik("b", true) } } },
          "b" },
        { "first not archived", Json { { "schema_version", 2 }, { "default_orvik", "ghost" },
                                       { "orviks", { orvik("a", true), orvik("b", false), orvik("c", false) } } },
          "b" },
        { "only archived: the first", Json { { "schema_version", 2 }, { "orviks", { orvik("a", true), orvik("b", true) } } },
          "a" },
    };
    for (auto const& c : cases) {
        // Clearing the root keeps one case's registry from reaching the next, and it is what makes
        // the "no registry" row true.
        fs::remove_all(root);
        if (c.registry) {
            fs::create_directories(root);
            ASSERT_TRUE(common::write_file_atomically(root / "orviks.json", common::dump_json(*c.registry)));
        }
        auto record = record_for_network_surface();
        // `expected` serves both outcomes, as an orvik id on success and as the error text on
        // failure.
        if (record)
            EXPECT_EQ(record->orvik_id, c.expected) << c.name;
        else
            EXPECT_EQ(record.error(), c.expected) << c.name;
    }

    fs::create_directories(root);
    // A registry that does not parse must surface as an error. Treating it like an absent file
    // would tell the user that nothing is set up.
    ASSERT_TRUE(common::write_file_atomically(root / "orviks.json", "{ not json"));
    auto broken = record_for_network_surface();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("parse ")) << broken.error();
}

}
}
