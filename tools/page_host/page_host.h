#pragma once
// The headless page host: serves the embedded page on 127.0.0.1 with the same
// headers as the window, and carries the page's calls and events over HTTP.
// A test tool, never installed.
//
//   GET  /?token=<t>            opens the page: 303 to the same address without
//                               the token, setting the page's cookie
//                               (HttpOnly, SameSite=Strict, Path=/)
//   GET  /                      the page document (any unknown path too), with
//                               two scripts added before the page's own: the
//                               token script and the shell script API
//   GET  /__page_host.js        defines window.__QUILLMERE_PAGE_HOST__ = {token}
//   GET  /__shell_api.js        the shell script API
//   POST /__invoke/<command>    JSON arguments; 200 with {"ok":true,"value"}
//                               or {"ok":false,"error"}
//   GET  /__events              server-sent stream of page events
//   POST /__drag                {kind: enter|over|drop|leave, paths, x, y}:
//                               a file drag over the window, as the window
//                               reports it (204; 400 for another body)
//   POST /__window              {visible, focused}: the state the window
//                               stands in from now on, as a test sets it
//                               (204; 400 for another body)
//
// Every request but the opening one needs the cookie or the token in the
// header X-Quillmere-Token; without it the answer is 403, given before any
// body is read. So is any request whose Host is not this loopback address (a
// page under another name that resolves here must not read the token), and
// a token script fetched from another site. Bodies over 16 MiB are answered
// 413 unread. Another user of this machine can reach the port but, holding
// neither the token nor the cookie, gets nothing.

#include "common/json.h"
#include "common/secret.h"
#include "platform/bridge.h"
#include "platform/shell.h"

#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include "context/assets.h"

#include <memory>
#include <string>

namespace quillmere::page_host {

using common::Json;

// The window the page host stands for: whether it is on screen and whether
// it holds the keyboard focus.
struct WindowState {
    bool visible { true };
    bool focused { false };
    bool operator==(WindowState const&) const = default;
};

class PageHost final : public platform::PageChannel, public platform::MainThread {
public:
    // Calls of the page: key, arguments, reply (called once, any thread).
    using Dispatch = std::function<void(std::string const& key, Json args, platform::Reply reply)>;

    // Binds 127.0.0.1:<port> (0: any free port) and starts accepting on `io`.
    static std::expected<std::unique_ptr<PageHost>, std::string> start(asio::io_context& io, std::uint16_t port,
                                                                       common::Secret token);
    ~PageHost() override;
    PageHost(PageHost const&) = delete;
    PageHost& operator=(PageHost const&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string_view token() const { return m_token.expose(); }
    // The cookie that opening the page sets; named after the port.
    std::string_view cookie_name() const { return m_cookie_name; }

    // Set before `io` runs. `on_document` is called when a page document is
    // served (a new page starts with no listeners).
    void set_dispatch(Dispatch dispatch) { m_dispatch = std::move(dispatch); }
    void set_on_document(std::function<void()> on_document) { m_on_document = std::move(on_document); }
    // Which page document answers: the module graph (the default, so a test
    // may import the modules the page runs) or the window's bundled one.
    void set_page_form(context::PageForm form) { m_page_form = form; }
    // A drag posted to /__drag, on the io thread.
    void set_on_drag(std::function<void(platform::WindowEvent const&)> on_drag) { m_on_drag = std::move(on_drag); }
    // A window state posted to /__window, on the io thread.
    void set_on_window(std::function<void(WindowState)> on_window) { m_on_window = std::move(on_window); }

    // PageChannel: any thread; written to every open event stream.
    void deliver(std::string const& event, Json const& payload) override;
    // MainThread: the io context's thread is the page host's main thread.
    bool run_on_main(std::function<void()> work) override;
    bool is_main_thread() const override;

    // Stops accepting and closes every connection.
    void stop();

    struct Connection;
    struct Stream;

private:
    PageHost(asio::io_context& io, common::Secret token);
    void accept();
    void remove_stream(Stream* stream);
    friend struct Connection;

    asio::io_context& m_io;
    asio::ip::tcp::acceptor m_acceptor;
    common::Secret m_token;
    std::uint16_t m_port { 0 };
    std::string m_cookie_name;
    Dispatch m_dispatch;
    std::function<void()> m_on_document;
    context::PageForm m_page_form { context::PageForm::modules };
    std::function<void(platform::WindowEvent const&)> m_on_drag;
    std::function<void(WindowState)> m_on_window;
    std::list<std::shared_ptr<Stream>> m_streams; // io thread only
    std::shared_ptr<bool> m_alive;
};

// The page document as the page host serves it: the token script and the
// shell script API inserted right after <head>, so both run before any of the
// page's own scripts.
std::string with_host_scripts(std::string_view document);

// The window event of a /__drag body: `kind` one of the four words, `paths`
// texts (bad UTF-8 replaced), `x` and `y` numbers (0 when absent).
std::expected<platform::WindowEvent, std::string> drag_request(Json const& body);

// The window state of a /__window body: `visible` and `focused` booleans; a
// window off the screen holds no focus.
std::expected<WindowState, std::string> window_request(Json const& body);

// decodeURIComponent's counterpart; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

}
