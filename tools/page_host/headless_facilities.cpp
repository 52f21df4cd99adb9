/*
 * Stands in for the desktop by answering from environment variables or with fixed values. The
 * facility methods call their reply exactly once, before they return, so nothing stays pending.
 * The picker and save panel read their variables at each request, while the opener and revealer
 * programs are fixed when the handoff is built. The confirmation window keeps only a visibility
 * flag.
 */
#include "tools/page_host/headless_facilities.h"

#include <atomic>

#include <cstdlib>
#include <string>

namespace quillmere::page_host {

// QUILLMERE_PAGE_HOST_PICK stands for the owner's choice: the paths the
// picker answers, one per line (a single pick takes the first); unset or
// empty, the owner cancelled.
void HeadlessFacilities::open_dialog(platform::Json options, platform::Reply reply)
{
    auto const* chosen = std::getenv("QUILLMERE_PAGE_HOST_PICK");
    if (!chosen || !*chosen)
        return reply(platform::Json(nullptr));
    auto paths = platform::Json::array();
    std::string all(chosen);
    // An empty line adds no path: "/a\n\n/b" gives "/a" from 0 to 2, nothing at 3, then "/b" from
    // 4 to 6. With no newline left, end is the size, so start passes it and the loop ends.
    for (std::size_t start = 0; start <= all.size();) {
        auto end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            paths.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // A value of newlines alone counts as cancelled; this also keeps paths[0] below valid.
    if (paths.empty())
        return reply(platform::Json(nullptr));
    bool multiple = common::bool_at(options, "multiple").value_or(false);
    reply(multiple ? paths : paths[0]);
}

void HeadlessFacilities::notification_permission(platform::Reply reply)
{
    reply(platform::Json("denied"));
}

void HeadlessFacilities::request_notification_permission(platform::Reply reply)
{
    reply(platform::Json("denied"));
}

void HeadlessFacilities::send_notification(platform::Json, platform::Reply reply)
{
    reply(platform::Json(nullptr));
}

namespace {

std::string program_from_env(char const* name)
{
    auto const* program = std::getenv(name);
    return program && *program ? program : "/bin/true";
}

}

platform::FileHandoff headless_file_handoff()
{
    return platform::FileHandoff { program_from_env("QUILLMERE_PAGE_HOST_OPENER"),
                                   program_from_env("QUILLMERE_PAGE_HOST_REVEALER") };
}

std::unique_ptr<platform::SavePanel> headless_save_panel()
{
    return std::make_unique<platform::AnsweringSavePanel>([](std::string const&) -> platform::SaveChoice {
        auto const* chosen = std::getenv("QUILLMERE_PAGE_HOST_SAVE_AS");
        if (!chosen || !*chosen)
            return std::optional<std::string>();
        return std::optional<std::string>(chosen);
    });
}

namespace {

class HeadlessConfirmationWindow final : public platform::ConfirmationWindow {
public:
    // Drops both callbacks unused, so nothing here ever calls them.
    bool open(platform::ConfirmationAlert const&, std::function<bool()>, std::function<void()>) override
    {
        m_visible = true;
        return true;
    }
    bool visible() const override { return m_visible; }
    void order_out() override { m_visible = false; }
    void withdraw() override { m_visible = false; }

private:
    // Atomic so that one thread may read it while another opens or withdraws the window.
    std::atomic<bool> m_visible { false };
};

}

std::unique_ptr<platform::ConfirmationWindow> headless_confirmation_window()
{
    return std::make_unique<HeadlessConfirmationWindow>();
}

}
