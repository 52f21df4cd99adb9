#pragma once
// A private session bus with the fake notification server on it, for tests
// of what the desktop sends to a notification server. The server is this
// object's child and ends with it; the bus is the test program's, shared by
// its cases, and ends once its tests have run (or with the program, however
// it ends); the process's DBUS_SESSION_BUS_ADDRESS points at the bus for the
// object's life.

#include "common/json.h"
#include "common/testing/temp_home.h"
#include "platform/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillmere::testing {

using common::Json;

class FakeNotificationBus {
public:
    // `caps`: the capabilities the server advertises, comma-separated.
    explicit FakeNotificationBus(std::string const& caps = "body,body-markup,actions")
    {
        char folder[] = "/tmp/quillmere-notify-server-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        m_folder = folder;
        m_records = m_folder / "notify.jsonl";
        auto& bus = shared_bus();
        m_address = bus.address;
        if (m_address.empty()) {
            ADD_FAILURE() << "the private session bus did not start";
            return;
        }
        m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_address);
        // The process's session bus connection is shared by everything in it;
        // by default its closing ends the process, and the bus ends with the
        // process's static objects.
        if (!bus.connection) {
            bus.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (bus.connection)
                g_dbus_connection_set_exit_on_close(bus.connection, FALSE);
        }
        std::string ready;
        m_server = start({ server_program(), "--record", m_records.string(), "--caps", caps }, ready);
        EXPECT_EQ(ready, "ready") << "the fake notification server did not take its name";
    }

    ~FakeNotificationBus()
    {
        // The notification layer keeps what it showed (and its link to the
        // server) for the process's life; the next case has a server of its
        // own.
        platform::testing::forget_notification_server();
        stop(m_server);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    FakeNotificationBus(FakeNotificationBus const&) = delete;
    FakeNotificationBus& operator=(FakeNotificationBus const&) = delete;

    std::string const& address() const { return m_address; }

    static std::string server_program() { return (bin_dir() / "fake-notification-server").string(); }

    // Every Notify and CloseNotification the server took, in order.
    std::vector<Json> records() const
    {
        std::vector<Json> out;
        std::ifstream in(m_records);
        for (std::string line; std::getline(in, line);)
            if (auto parsed = Json::parse(line, nullptr, false); !parsed.is_discarded())
                out.push_back(std::move(parsed));
        return out;
    }

    // The records once there are at least `count` (or what there is after
    // `limit`).
    std::vector<Json> wait_for_records(std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto got = records();
            if (got.size() >= count || std::chrono::steady_clock::now() >= until)
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Plays the owner's click on `action` of notification `id`.
    bool invoke(std::uint32_t id, std::string const& action) const
    {
        std::string command = server_program() + " --invoke " + std::to_string(id) + " '" + action + "'";
        return std::system(command.c_str()) == 0;
    }

private:
    // Starts `argv` with its standard output on a pipe and reads its first
    // line into `first_line` (empty when it ends or stays silent for 10 s).
    static pid_t start(std::vector<std::string> const& argv, std::string& first_line)
    {
        int out[2];
        if (::pipe(out) != 0)
            return -1;
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        if (child == 0) {
            // The test programs end without static destructors, and one that
            // crashes runs none: a child left behind would hold the program's
            // output open, and its runner would wait for it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> args;
            for (auto const& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        timeval limit { 10, 0 };
        fd_set set;
        std::string line;
        for (char c = 0;;) {
            FD_ZERO(&set);
            FD_SET(out[0], &set);
            if (::select(out[0] + 1, &set, nullptr, nullptr, &limit) <= 0 || ::read(out[0], &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        ::close(out[0]);
        first_line = line;
        return child;
    }

    static void stop(pid_t child)
    {
        if (child <= 0)
            return;
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
    }

    // One private session bus for the whole test program, started on first
    // use: GIO keeps one session connection per process for as long as
    // anything holds it (the notification layer does), so a bus ended after
    // one case would leave every later case that closed connection. Each
    // case gets a fake server of its own on it.
    struct SharedBus : ::testing::Environment {
        std::filesystem::path folder;
        std::string address;
        pid_t pid { -1 };
        GDBusConnection* connection { nullptr };
        SharedBus()
        {
            char name[] = "/tmp/quillmere-notify-bus-XXXXXX";
            if (::mkdtemp(name) == nullptr)
                return;
            folder = name;
            pid = start({ "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          "--address=unix:path=" + (folder / "bus").string() },
                        address);
        }
        // Once every test has run.
        void TearDown() override
        {
            stop(std::exchange(pid, -1));
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    };
    static SharedBus& shared_bus()
    {
        // Owned by the test framework, which ends it after the last test.
        static SharedBus* bus = static_cast<SharedBus*>(::testing::AddGlobalTestEnvironment(new SharedBus));
        return *bus;
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_records;
    std::string m_address;
    std::optional<ScopedEnv> m_env;
    pid_t m_server { -1 };
};

}
