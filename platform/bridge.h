#pragma once
// The one dispatch of page calls, shared by the window shell and the headless
// page host. Every call from the page arrives here as a key and an argument
// object; the permission set decides first, then `plugin:` keys go to the
// shell's own facilities (event bookkeeping, file dialog, notifications) and
// every other key goes to the command handler.
//
// Page events leave through the same object: the bridge is the EventSink the
// rest of the program emits into, and it hands each event to the transport
// (PageChannel) when the page listens to that name.

#include "platform/invoke.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <mutex>
#include <string>

namespace quillmere::platform {

// The facilities behind `plugin:dialog|...` and `plugin:notification|...`.
// The window shell passes the desktop ones, the page host headless ones.
// Every method runs on the main thread and calls `reply` exactly once,
// possibly later and from any thread.
class Facilities {
public:
    virtual ~Facilities() = default;
    // The file/folder picker. `options`: {multiple, directory, title,
    // defaultPath, filters}. Answers a path, a list of paths, or null.
    virtual void open_dialog(Json options, Reply reply) = 0;
    // "granted", "denied" or "default" (not decided yet).
    virtual void notification_permission(Reply reply) = 0;
    // Asks for the permission when it is undecided; answers the state after.
    virtual void request_notification_permission(Reply reply) = 0;
    // Shows one notification. `options`: {title, body, ...}. Answers null.
    virtual void send_notification(Json options, Reply reply) = 0;
};

// How events reach the page: the window evaluates a dispatch call in its web
// view, the page host writes a server-sent event. Any thread.
class PageChannel {
public:
    virtual ~PageChannel() = default;
    virtual void deliver(std::string const& event, Json const& payload) = 0;
};

// {"ok": true, "value": ...} or {"ok": false, "error": ...}: the one envelope
// both transports answer with, as the text they hand to the page. The answer
// is moved in; a prewritten one (common::JsonTextWriter) goes in as it is.
std::string reply_text(InvokeResult result);

// A prewritten answer's envelope as pieces to send one after another, its
// text among them uncopied (they point into `result`, which must outlive
// them); nothing for any other answer, which reply_text writes.
std::optional<std::array<std::string_view, 3>> reply_pieces(InvokeResult const& result);

// Called once an answer of `bytes` has been handed to the page and its text
// freed: a large one gives the memory it freed back to the system.
void release_answer_memory(std::size_t bytes);

class ShellBridge final : public EventSink {
public:
    ShellBridge(Facilities& facilities, PageChannel& channel);
    ShellBridge(ShellBridge const&) = delete;
    ShellBridge& operator=(ShellBridge const&) = delete;

    // Main thread. The command handler is made after the bridge (it emits
    // into it), so it is attached here; until then every own command is
    // answered "Command {} not found". Not owned.
    void set_handler(InvokeHandler* handler);

    // Main thread. One call of the page. `window_label` is the label of the
    // calling window; `origin_is_local` says the calling page is our own
    // (served from the embedded assets). `reply` is called exactly once.
    void handle(std::string const& key, Json args, std::string const& window_label, bool origin_is_local,
                Reply reply);

    // Any thread. Hands the event to the page when it listens to that name.
    void emit(std::string const& event, Json payload) override;
    // The same, answering whether a listener of that name was there to take
    // it: an event nobody listens to has not reached the page.
    bool emit_heard(std::string const& event, Json const& payload);

    // Main thread. A new page document starts with no listeners; the shell
    // calls this when a page load begins so stale registrations of the old
    // document do not keep events flowing.
    void reset_listeners();

    // Any thread. Whether the page has at least one listener for `event`.
    bool has_listener(std::string const& event) const;

    // The facilities behind the page's plugin calls; commands that show a
    // dialog of their own use the same ones.
    Facilities& facilities() const { return m_facilities; }

private:
    void handle_plugin(std::string const& key, Json args, Reply reply);
    InvokeResult listen(Json const& args);
    InvokeResult unlisten(Json const& args);

    Facilities& m_facilities;
    PageChannel& m_channel;
    InvokeHandler* m_handler { nullptr };

    mutable std::mutex m_lock;
    std::map<std::int64_t, std::string> m_listeners; // listener id -> event name
    std::int64_t m_next_listener { 1 };
};

}
