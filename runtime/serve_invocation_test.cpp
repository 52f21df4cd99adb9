#include "runtime/serve_invocation.h"
#include "common/files.h"
#include "common/testing/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace quillmere::runtime {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempHome;

std::optional<std::string> env_of(OrvikServeInvocation const& invocation, std::string const& name)
{
    for (auto const& [key, value] : invocation.env)
        if (key == name)
            return value;
    return std::nullopt;
}

bool removes(OrvikServeInvocation const& invocation, std::string const& name)
{
    return std::find(invocation.env_remove.begin(), invocation.env_remove.end(), name) != invocation.env_remove.end();
}

class ServeInvocationTest : public ::testing::Test {
protected:
    fs::path root() const { return m_home.path() / "root"; }
    fs::path registry() const { return root() / "orviks.json"; }
    void write_registry(std::string const& text)
    {
        fs::create_directories(root());
        ASSERT_TRUE(common::write_file_atomically(registry(), text));
    }
    OrvikServeRecord record(fs::path data_dir, ServeTransport transport = ServeTransport::Uds) const
    {
        return OrvikServeRecord { "a", "Ada", std::move(data_dir), "/run/a.sock", transport };
    }

    TempHome m_home;
    ScopedEnv m_idle { "QUILLMERE_ORVIK_IDLE_STOP_SECS", std::nullopt };
};

TEST_F(ServeInvocationTest, ArgumentsEnvironmentAndRemovalsInOrder)
{
    fs::create_directories(root() / "bots" / "a");
    auto invocation = orvik_serve_invocation_at("/opt/agentd", record(root() / "bots" / "a"), registry());
    auto data = (root() / "bots" / "a").string();
    EXPECT_EQ(invocation.program, "/opt/agentd");
    EXPECT_EQ(invocation.args,
              (std::vector<std::string> { "serve", "--watchdog", "--log-file", data + "/logs/agentd.log" }));
    std::vector<std::pair<std::string, std::string>> expected_env = {
        { "QUILLMERE_DATA_DIR", data },
        { "QUILLMERE_ORVIK_DISPLAY_NAME", "Ada" },
        { "QUILLMERE_ORVIK_IDLE_STOP_SECS", "0" },
        { "QUILLMERE_IPC_TRANSPORT", "uds" },
        { "QUILLMERE_ORVIK_ID", "a" },
        { "QUILLMERE_ORVIK_DAEMON_ID", "a" },
        { "QUILLMERE_ORVIK_RECORD_TRANSPORT", "uds" },
    };
    EXPECT_EQ(invocation.env, expected_env);
    EXPECT_EQ(invocation.env_remove,
              (std::vector<std::string> { "QUILLMERE_MASTER_PASSPHRASE", "QUILLMERE_AUTH_TOKEN", "QUILLMERE_PROFILE_ID",
                                          "QUILLMERE_CURRENT_PROFILE", "QUILLMERE_PROFILE_MODE", "QUILLMERE_HOST_KIND",
                                          "QUILLMERE_SESSION_ID", "QUILLMERE_QUIET_UNIX_LISTENERS",
                                          "QUILLMERE_INSTANCE_PIN", "QUILLMERE_IPC_ADDR" }));
    auto spec = invocation.std_command();
    EXPECT_EQ(spec.cwd, fs::path(data));
    EXPECT_TRUE(spec.new_process_group);
}

TEST_F(ServeInvocationTest, RootLayoutDecidesTheIdVariables)
{
    fs::create_directories(root() / "other");
    fs::create_symlink(root(), m_home.path() / "link-to-root");
    struct Case {
        char const* name;
        std::optional<std::string> registry;
        fs::path data_dir;
        bool ids_set;
    } cases[] = {
        { "no registry, data folder is the root", std::nullopt, root(), false },
        { "default orvik in the root", R"({"schema_version":2,"default_orvik":"a"})", root(), false },
        { "another default orvik", R"({"schema_version":2,"default_orvik":"b"})", root(), true },
        { "unknown schema falls back to the folder", R"({"schema_version":3,"default_orvik":"b"})", root(), false },
        { "unparsable falls back to the folder", "{", root(), false },
        { "repeated key is unparsable", R"({"schema_version":2,"default_orvik":"b","default_orvik":"b"})", root(), false },
        { "reached through a link", std::nullopt, m_home.path() / "link-to-root", false },
        { "missing folder, trailing separator", std::nullopt, fs::path(root().string() + "/"), false },
        { "missing folder, trailing dot", std::nullopt, root() / ".", false },
        { "missing folder through a parent component", std::nullopt, root() / "missing" / "..", true },
        { "a folder below the root", R"({"schema_version":2,"default_orvik":"a"})", root() / "other", true },
    };
    for (auto const& c : cases) {
        fs::remove(registry());
        if (c.registry)
            write_registry(*c.registry);
        auto invocation = orvik_serve_invocation_at("/opt/agentd", record(c.data_dir), registry());
        EXPECT_EQ(env_of(invocation, "QUILLMERE_ORVIK_ID").has_value(), c.ids_set) << c.name;
        EXPECT_EQ(env_of(invocation, "QUILLMERE_ORVIK_DAEMON_ID").has_value(), c.ids_set) << c.name;
        EXPECT_EQ(removes(invocation, "QUILLMERE_ORVIK_ID"), !c.ids_set) << c.name;
    }
}

TEST_F(ServeInvocationTest, QuietListenersIdleStopAndTcp)
{
    write_registry(R"({"schema_version":2,"orviks":[{"orvik_id":"a","unix_listeners":"OFF"},{"orvik_id":"b","unix_listeners":"off"},7]})");
    auto loud = orvik_serve_invocation_at("/x", record(root() / "a"), registry());
    EXPECT_FALSE(env_of(loud, "QUILLMERE_QUIET_UNIX_LISTENERS"));
    EXPECT_TRUE(removes(loud, "QUILLMERE_QUIET_UNIX_LISTENERS"));
    auto quiet_record = record(root() / "b");
    quiet_record.orvik_id = "b";
    auto quiet = orvik_serve_invocation_at("/x", quiet_record, registry());
    EXPECT_EQ(env_of(quiet, "QUILLMERE_QUIET_UNIX_LISTENERS"), "1");
    EXPECT_FALSE(removes(quiet, "QUILLMERE_QUIET_UNIX_LISTENERS"));

    struct IdleCase {
        std::optional<std::string> desktop;
        std::optional<std::string> child;
    } idle_cases[] = { { std::nullopt, "0" }, { "  ", "0" }, { "600", std::nullopt } };
    for (auto const& c : idle_cases) {
        ScopedEnv idle("QUILLMERE_ORVIK_IDLE_STOP_SECS", c.desktop);
        auto invocation = orvik_serve_invocation_at("/x", record(root() / "a"), registry());
        EXPECT_EQ(env_of(invocation, "QUILLMERE_ORVIK_IDLE_STOP_SECS"), c.child) << c.desktop.value_or("(unset)");
    }

    auto tcp_record = record(root() / "a", ServeTransport::Tcp);
    tcp_record.ipc_endpoint = " 127.0.0.1:4100";
    auto tcp = orvik_serve_invocation_at("/x", tcp_record, registry());
    EXPECT_EQ(env_of(tcp, "QUILLMERE_IPC_ADDR"), " 127.0.0.1:4100");
    EXPECT_EQ(env_of(tcp, "QUILLMERE_IPC_TRANSPORT"), "tcp");
    EXPECT_EQ(env_of(tcp, "QUILLMERE_ORVIK_RECORD_TRANSPORT"), "tcp");
    EXPECT_FALSE(removes(tcp, "QUILLMERE_IPC_ADDR"));
}

TEST_F(ServeInvocationTest, RelativeDataFolderAndPrivateLogFolder)
{
    auto here = fs::current_path();
    auto invocation = orvik_serve_invocation_at("/x", record("rel/./b//c"), registry());
    auto expected = (here / "rel" / "b" / "c").string();
    EXPECT_EQ(env_of(invocation, "QUILLMERE_DATA_DIR"), expected);
    EXPECT_EQ(invocation.args.back(), expected + "/logs/agentd.log");
    EXPECT_EQ(invocation.std_command().cwd, fs::path(expected));

    auto data = m_home.path() / "data";
    fs::create_directories(data / "logs");
    fs::permissions(data / "logs", fs::perms(0755), fs::perm_options::replace);
    auto prepared = orvik_serve_invocation_at("/x", record(data), registry());
    ASSERT_TRUE(prepared.prepare_log_directory());
    struct stat info {};
    ASSERT_EQ(::stat((data / "logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SamePathLexical, ComponentRules)
{
    struct Case {
        char const* a;
        char const* b;
        bool same;
    } cases[] = {
        { "/r/a", "/r//a", true }, { "/r/a/", "/r/a", true }, { "/r/./a", "/r/a", true },
        { "/r/x/../a", "/r/a", false }, { "r/a", "/r/a", false }, { "/r/A", "/r/a", false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(same_path_lexical(c.a, c.b), c.same) << c.a << " vs " << c.b;
        // Paths that do not exist are compared as written.
        EXPECT_EQ(paths_equivalent(std::string("/nonexistent-q") + c.a, std::string("/nonexistent-q") + c.b),
                  c.same && c.a[0] == c.b[0])
            << c.a;
    }
}

}
}
