#pragma once
// The floor of a projection snapshot, shared by the benches that time one:
// the files a build reads, their bytes alone, while the duty question goes
// to every orvik's daemon at once, each answer's bytes read and nothing
// parsed.

#include "bench/standin_bench_kit.h"
#include "common/files.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench_kit {

inline constexpr char const* kDutyPath = "/api/v1/owner-line/duty";

struct Orvik {
    std::string socket;
    std::filesystem::path folder;
};

// `requests[i]` sent to `sockets[i]`, all at once from this one thread (no
// client threads to schedule): every request is written, then the answers
// are read as they come until each peer has closed.
inline void burst(std::vector<std::string> const& sockets, std::vector<std::string> const& requests)
{
    std::vector<pollfd> open;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, sockets[i].c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        ::send(fd, requests[i].data(), requests[i].size(), MSG_NOSIGNAL);
        open.push_back(pollfd { fd, POLLIN, 0 });
    }
    char buffer[4096];
    while (!open.empty()) {
        if (::poll(open.data(), open.size(), 10'000) <= 0)
            break;
        for (std::size_t i = 0; i < open.size();) {
            if (open[i].revents && ::recv(open[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0 && errno != EAGAIN) {
                ::close(open[i].fd);
                open[i] = open.back();
                open.pop_back();
                continue;
            }
            ++i;
        }
    }
    for (auto const& entry : open)
        ::close(entry.fd);
}

// What a build reads, its bytes alone: reading them into trees is the
// build's own work, not the floor's. Each orvik's folder is looked at too,
// as a row says whether its workspace is still there.
inline void read_the_files(std::filesystem::path const& root, std::vector<Orvik> const& orviks)
{
    for (char const* name : { "orviks.json", "bindings.json", "deploy_intents.json" })
        (void)quillmere::common::read_file(root / name);
    for (auto const& orvik : orviks) {
        struct stat folder {};
        (void)::lstat(orvik.folder.c_str(), &folder);
        for (char const* name : { "card.json", "focus.json", "identity.json", "card_proposals.jsonl" })
            (void)quillmere::common::read_file(orvik.folder / name);
    }
}

// The duty question as the link sends it, token read afresh.
inline std::string duty_request(Orvik const& orvik)
{
    auto token = quillmere::common::read_file(orvik.folder / "ipc-token").value_or("");
    while (!token.empty() && (token.back() == '\n' || token.back() == ' '))
        token.pop_back();
    return std::string("POST ") + kDutyPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
}

// A thread parked between floors and woken for each, as the build wakes
// the thread that asks its questions: one started afresh is often placed
// on the starting thread's processor and waits there until the files are
// read, which would time a floor with its halves one after the other.
class ParkedThread {
public:
    ParkedThread() : m_thread([this] { serve(); }) { }
    ~ParkedThread()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_change.notify_all();
    }

    void start(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_lock);
            m_job = std::move(job);
        }
        m_change.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_lock);
        m_change.wait(lock, [&] { return !m_job; });
    }

private:
    void serve()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_change.wait(lock, [&] { return m_stop || m_job; });
            if (m_stop)
                return;
            lock.unlock();
            m_job();
            lock.lock();
            m_job = nullptr;
            m_change.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_change;
    std::function<void()> m_job;
    bool m_stop { false };
    std::jthread m_thread; // last: started once the rest is there, joined first
};

// The files read on this thread while every duty question goes out at once
// from another; in ms.
inline double snapshot_floor(std::filesystem::path const& root, std::vector<Orvik> const& orviks)
{
    static ParkedThread asking;
    auto start = Clock::now();
    asking.start([&] {
        std::vector<std::string> sockets, requests;
        for (auto const& orvik : orviks) {
            sockets.push_back(orvik.socket);
            requests.push_back(duty_request(orvik));
        }
        burst(sockets, requests);
    });
    read_the_files(root, orviks);
    asking.wait();
    return ms_since(start);
}

}
