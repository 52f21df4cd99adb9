// Resident memory of the four long list commands (contact list, message
// history, transfer list, the reception snapshot's pending requests) at
// 100,000 and 1,000,000 minimal rows, through the command handler against a
// stand-in daemon serving the daemon's answer, taking the command's answer to
// text as the window does. Each measure runs in a fresh process: its idle
// resident size after one warm-up read, the peak above that while the
// command runs and its answer is written, and what is still kept above idle
// once the answer is handed over. Beside them the bytes of the daemon's
// answer and of the page's answer, and the bounds: a peak of at most 4x
// their sum, kept at most 10% of idle. Run by hand:
//   build/bin/quillmere-list-memory-bench [rows ...]

#include "app/command_handler.h"
#include "bench/standin_bench_kit.h"
#include "common/testing/temp_home.h"
#include "daemon_link/projection_state.h"
#include "daemon_link/transport.h"
#include "features/focus/drop_scope.h"
#include "platform/bridge.h"
#include "platform/testing/inline_shell.h"
#include "standin/testing/standin_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quillmere;
using common::Json;
using namespace std::chrono_literals;

constexpr char kOrvik[] = "o1";
constexpr char kContact[] = "c1";

struct List {
    char const* name;    // as the bench names it on its command line
    char const* command; // the page's command
    char const* tool;    // the daemon's tool behind it
};

constexpr List kLists[] = {
    { "contacts", "desktop_contact_list", "contact_list" },
    { "history", "desktop_contact_history", "message_history" },
    { "transfers", "desktop_transfer_history", "transfer_list" },
    { "reception", "desktop_reception_snapshot", "pairing_check" },
};

Json command_args(List const& list)
{
    if (std::string_view(list.name) == "contacts" || std::string_view(list.name) == "reception")
        return Json { { "orvikId", kOrvik } };
    return Json { { "orvikId", kOrvik }, { "contactId", kContact } };
}

std::string numbered(char prefix, long i)
{
    char text[24];
    std::snprintf(text, sizeof text, "%c%07ld", prefix, i);
    return text;
}

// The payload of `list` at `rows` minimal rows, as the daemon writes it.
std::string payload(List const& list, long rows)
{
    std::string_view name = list.name;
    std::string text = name == "contacts" ? "{\"contacts\":["
        : name == "history"               ? "{\"contact_id\":\"c1\",\"messages\":["
        : name == "reception"             ? "{\"active_links\":[],\"expired_links\":[],\"incoming_requests\":["
                                          : "{\"contact_id\":\"c1\",\"transfers\":[";
    for (long i = 0; i < rows; ++i) {
        if (i)
            text += ",";
        if (name == "contacts")
            text += "{\"contact_id\":\"" + numbered('c', i) + "\"}";
        else if (name == "history")
            text += "{\"message_id\":\"" + numbered('m', i) + "\",\"contact_id\":\"c1\"}";
        else if (name == "reception")
            text += "{\"request_id\":\"" + numbered('r', i) + "\",\"name\":\"Peer " + numbered('p', i)
                + "\",\"source\":\"invite_link\",\"state\":\"pending\"}";
        else
            text += "{\"transfer_id\":\"" + numbered('t', i) + "\"}";
    }
    text += name == "history" ? "],\"connection_events\":[],\"skill_activities\":[],\"file_offer_activities\":[]}"
                              : "]}";
    return text;
}

// The stand-in answers the list's tool with these bytes as they stand: a
// daemon that builds a million rows itself outlasts the command's time limit
// on a busy machine, and the bench measures the desktop, not the daemon.
// Answers the size of the daemon's answer body.
std::size_t serve(List const& list, long rows)
{
    auto script = bench_kit::raw_tool_script(list.tool, payload(list, rows));
    auto const& raw = script["rules"][0]["raw"].get_ref<std::string const&>();
    auto size = raw.size() - raw.find("\r\n\r\n") - 4;
    standin::testing::write_script(script);
    return size;
}

long status_kib(char const* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    auto length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    return -1;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

platform::InvokeResult call(platform::InvokeHandler& handler, char const* command, Json args)
{
    std::promise<platform::InvokeResult> answered;
    auto answer = answered.get_future();
    handler.invoke(command, std::move(args),
                   [&answered](platform::InvokeResult result) { answered.set_value(std::move(result)); });
    return answer.get();
}

// What the window does with a command's answer: its envelope as text, handed
// to the page; then the text is gone.
std::size_t hand_to_page(platform::InvokeResult result)
{
    auto text = platform::reply_text(std::move(result));
    auto size = text.size();
    text = std::string();
    platform::release_answer_memory(size);
    return size;
}

// One list in this process: prints "peak kept idle page" in bytes.
int measure(List const& list, long rows)
{
    platform::testing::NoEvents events;
    platform::testing::InlineMainThread main_thread;
    daemon_link::ProjectionState projection;
    features::focus::DirectLineDropScope drops;
    auto handler = app::make_command_handler(app::CommandHandlerInputs {
        .events = events, .main_thread = main_thread, .projection = projection, .drop_scope = drops });
    // A warm-up read of another list (the pending offers, none), so threads
    // and caches exist before idle.
    (void)hand_to_page(call(*handler, "desktop_transfer_offers", Json { { "orvikId", kOrvik } }));
    long idle = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    auto result = call(*handler, list.command, command_args(list));
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", list.command, result.error().dump().substr(0, 300).c_str());
        return 1;
    }
    auto page = hand_to_page(std::move(result));
    long peak = status_kib("VmHWM");
    long kept = status_kib("VmRSS");
    if (page < static_cast<std::size_t>(rows) * 8) {
        std::fprintf(stderr, "%s answered %zu bytes for %ld rows\n", list.command, page, rows);
        return 1;
    }
    std::printf("%ld %ld %ld %zu\n", (peak - idle) * 1024, (kept - idle) * 1024, idle * 1024, page);
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--measure") {
        for (auto const& list : kLists)
            if (list.name == std::string_view(argv[2]))
                return measure(list, std::atol(argv[3]));
        return 2;
    }
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = { 100'000, 1'000'000 };

    testing::TempHome home;
    testing::ScopedEnv diagnostics("QUILLMERE_DESKTOP_DIAGNOSTICS_DIR", (home.path() / "diag").string());
    auto started = standin::testing::StandinDaemon::start({ .orvik_id = kOrvik });
    if (!started) {
        std::fprintf(stderr, "stand-in: %s\n", started.error().c_str());
        return 1;
    }
    auto& daemon = *started;
    standin::testing::write_registry({ daemon->registry_record() });

    std::printf("%-10s %9s %12s %12s %10s %12s %12s %10s %12s\n", "list", "rows", "daemon MiB", "page MiB",
                "idle MiB", "peak MiB", "4x bound", "kept MiB", "10% idle");
    bool within = true;
    for (auto rows : sizes) {
        for (auto const& list : kLists) {
            double daemon_bytes = static_cast<double>(serve(list, rows));
            // The desktop refuses a daemon answer over its cap before reading
            // it; there is no read to measure.
            if (daemon_bytes > static_cast<double>(daemon_link::kMaxAnswerBytes)) {
                std::printf("%-10s %9ld %12.1f   over the cap of a daemon's answer, not read\n", list.name, rows,
                            mib(daemon_bytes));
                continue;
            }
            std::string self = std::filesystem::read_symlink("/proc/self/exe");
            auto command = "'" + self + "' --measure " + list.name + " " + std::to_string(rows);
            FILE* child = ::popen(command.c_str(), "r");
            double peak = -1, kept = -1, idle = -1, page = -1;
            bool measured = child && std::fscanf(child, "%lf %lf %lf %lf", &peak, &kept, &idle, &page) == 4;
            if (child)
                ::pclose(child);
            if (!measured) {
                std::printf("%-10s %9ld %12.1f   the command failed (said above)\n", list.name, rows, mib(daemon_bytes));
                within = false;
                continue;
            }
            double bound = 4 * (daemon_bytes + page);
            within = within && peak <= bound && kept <= idle / 10;
            std::printf("%-10s %9ld %12.1f %12.1f %10.1f %12.1f %12.1f %10.1f %12.1f\n", list.name, rows,
                        mib(daemon_bytes), mib(page), mib(idle), mib(peak), mib(bound), mib(kept), mib(idle / 10));
            std::fflush(stdout);
        }
    }
    std::printf(within ? "every list within its bounds\n" : "a list is over its bounds\n");
    return within ? 0 : 3;
}
