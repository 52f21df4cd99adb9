#include "tools/page_host/page_host.h"

#include "common/text.h"
#include "context/assets.h"
#include "platform/shell_api_script.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace quillmere::page_host {
namespace {

using asio::ip::tcp;

// Also the capacity of the buffer the head is read into, so it bounds how many body bytes can
// arrive together with the head.
constexpr std::size_t kHeadLimit = 64 * 1024;
// The comparison is strict: a body of exactly 16777216 bytes is accepted, one byte more gets 413.
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
// Covers reading the head and the body together, not each on its own; it stops counting once an
// answer or a command is under way.
constexpr auto kRequestDeadline = std::chrono::seconds(30);
// After answering, what the client still sends (a body we refused to read) is
// discarded up to this much, so our answer is not lost to a reset.
constexpr std::size_t kLingerLimit = 64 * 1024;
constexpr auto kLingerDeadline = std::chrono::seconds(2);

struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    // Names are stored in lower case, so callers must ask in lower case: "Host" would never be
    // found. The value is a copy and stays valid when the request changes.
    std::optional<std::string> header(std::string const& name) const
    {
        auto found = headers.find(name);
        if (found == headers.end())
            return std::nullopt;
        return found->second;
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Parses the request line and headers. nullopt for anything malformed,
// including a repeated header we decide on.
std::optional<Request> parse_head(std::string_view head)
{
    Request request;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // For "GET /a?x=1 HTTP/1.1" the first space is at 3 and the last at 10, so the target is the 6
    // characters from 4, "/a?x=1", and the version starts at 11. With no space, or just one, the
    // line has no three parts and is refused.
    auto first = line.find(' ');
    auto last = line.rfind(' ');
    if (first == std::string_view::npos || last == first)
        return std::nullopt;
    request.method = std::string(line.substr(0, first));
    std::string_view target = line.substr(first + 1, last - first - 1);
    std::string_view version = line.substr(last + 1);
    // Targets must begin with '/', so the absolute form with a scheme and the "*" form are refused
    // here, and the path comparisons in route can rely on a leading slash.
    if (!version.starts_with("HTTP/1.") || target.empty() || target.front() != '/')
        return std::nullopt;
    auto question = target.find('?');
    // Without a '?' the position is npos and the substring is the whole target. The path is kept
    // undecoded, so routes match the raw bytes the client sent.
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));

    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        auto end = head.find("\r\n", at);
        std::string_view field = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? head.size() : end + 2;
        // The empty field is the blank line that ends the head.
        if (field.empty())
            break;
        auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::nullopt;
        std::string name = common::to_lower_ascii(field.substr(0, colon));
        std::string value(common::trim(field.substr(colon + 1)));
        bool decisive = name == "host" || name == "content-length" || name == "x-quillmere-token"
            || name == "transfer-encoding" || name == "sec-fetch-site";
        if (decisive && request.headers.contains(name))
            return std::nullopt;
        // For a name outside the decisive list, emplace leaves the first value in place and drops
        // later ones; two Cookie lines therefore leave just the first.
        request.headers.emplace(std::move(name), std::move(value));
    }
    return request;
}

// Constant time in the bytes compared; only the length may show.
bool same_secret(std::string_view given, std::string_view expected)
{
    // An empty expected secret matches nothing, not even an empty guess. The size check must come
    // first, because the comparison reads the same number of bytes from both sides.
    if (given.size() != expected.size() || expected.empty())
        return false;
    return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Token characters that stand in a cookie value, a query and a header as they are.
bool plain_token(std::string_view token)
{
    return !token.empty() && std::ranges::all_of(token, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
    });
}

// The non-empty pieces of `text` between `separator`s, in their order: the
// name=value pairs of a query or of a Cookie header.
std::vector<std::string_view> pieces(std::string_view text, char separator)
{
    // The pieces are views into `text`, which must outlive them. "a=1&&b=2" split at '&' gives
    // "a=1" and "b=2"; the empty piece in the middle is dropped.
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(separator, at);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string_view pair_name(std::string_view pair)
{
    // A pair without '=' is all name, since substr up to npos takes everything.
    return pair.substr(0, pair.find('='));
}

std::optional<std::string_view> cookie_value(std::string_view cookies, std::string_view name)
{
    for (auto piece : pieces(cookies, ';')) {
        // Browsers separate cookies with "; ", so the blank after the semicolon has to go before
        // the names are compared.
        auto pair = common::trim(piece);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return std::nullopt;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name)
{
    for (auto pair : pieces(query, '&')) {
        if (pair_name(pair) != name)
            continue;
        auto equals = pair.find('=');
        // The first pair with the name decides. A name without '=' yields an empty value, while an
        // escape that cannot be decoded yields nullopt, just as a missing name does. Names are
        // compared undecoded, and '+' is not turned into a space.
        return percent_decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    return std::nullopt;
}

// The query without the pairs named `name`, the others in their order.
std::string query_without(std::string_view query, std::string_view name)
{
    // Pairs are copied still encoded, so the result can go straight into an address.
    // "token=abc&view=2" without "token" becomes "view=2", with no stray '&' at either end.
    std::string out;
    for (auto pair : pieces(query, '&')) {
        if (pair_name(pair) == name)
            continue;
        if (!out.empty())
            out += '&';
        out += pair;
    }
    return out;
}

// The status line and headers of an answer whose body is `length` bytes.
std::string response_head(int status, std::string_view reason, Headers const& headers, std::size_t length)
{
    // The length is passed in rather than taken from a body, because an answer to HEAD announces a
    // body it does not send and a prewritten answer is sent from separate pieces.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (auto const& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    return out;
}

}

// One open server-sent event stream.
struct PageHost::Stream : std::enable_shared_from_this<PageHost::Stream> {
    Stream(PageHost* host, std::weak_ptr<bool> alive, tcp::socket socket)
        : host(host)
        , alive(std::move(alive))
        , socket(std::move(socket))
    {
    }

    void open()
    {
        // The head carries no Content-Length, as the stream has no known end. The line starting
        // with a colon is an event-stream comment, which the browser ignores. It goes through the
        // same queue as the frames, so no frame can overtake it.
        push("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
             "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n");
        watch();
    }

    void push(std::string frame)
    {
        // Frames for a closed stream are dropped. While a write is running the frame just waits in
        // the queue, and the write's handler picks it up; two writes at once on one socket could
        // mix their bytes.
        if (closed)
            return;
        queue.push_back(std::move(frame));
        if (!writing)
            write_next();
    }

    void write_next()
    {
        // This is where the chain of writes rests: clearing the flag lets the next push start it
        // again.
        if (queue.empty() || closed) {
            writing = false;
            return;
        }
        writing = true;
        // The buffer points into the front string, so that string stays in the queue until the
        // handler runs. Adding to the back of a deque does not move its other elements, so push
        // may run meanwhile.
        asio::async_write(socket, asio::buffer(queue.front()),
                          [self = shared_from_this()](std::error_code ec, std::size_t) {
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              self->queue.pop_front();
                              self->write_next();
                          });
    }

    // The client never sends more; a read that ends means it went away.
    void watch()
    {
        // What arrives is overwritten by the next read and never looked at. The pending read also
        // keeps the stream object alive, even after the host has dropped it from its list.
        socket.async_read_some(asio::buffer(scratch), [self = shared_from_this()](std::error_code ec, std::size_t) {
            if (ec) {
                self->close();
                return;
            }
            self->watch();
        });
    }

    void close()
    {
        // A failed read and a failed write can both lead here, so the second call must do nothing.
        if (closed)
            return;
        closed = true;
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        // The host pointer may be used only while m_alive still exists. Removal drops the list's
        // reference, but the handler that called close holds its own, so the stream is not
        // destroyed in the middle of this method.
        if (alive.lock())
            host->remove_stream(this);
    }

    // Not owned; `alive` must be checked before following it from a later handler.
    PageHost* host;
    std::weak_ptr<bool> alive;
    tcp::socket socket;
    std::deque<std::string> queue;
    bool writing { false };
    bool closed { false };
    std::array<char, 256> scratch {};
};

// One request, one answer, then the connection closes (or becomes a stream).
struct PageHost::Connection : std::enable_shared_from_this<PageHost::Connection> {
    // The timer takes its executor from this->socket, the member, because the parameter of the
    // same name has already been moved from.
    Connection(PageHost* host, std::weak_ptr<bool> alive, tcp::socket socket)
        : host(host)
        , alive(std::move(alive))
        , socket(std::move(socket))
        , incoming(kHeadLimit)
        , deadline(this->socket.get_executor())
    {
    }

    void start()
    {
        // One timer serves two uses: here it limits the wait for the request, and linger sets it
        // again for the wait after the answer.
        deadline.expires_after(kRequestDeadline);
        // The handler holds a weak pointer so that the timer alone does not keep a finished
        // connection alive. Closing the socket makes the pending read fail, and that read's
        // handler then ends the connection. The handed_over test matters when the timer has
        // expired and its handler is queued just as an answer starts, too late for a cancel.
        deadline.async_wait([weak = weak_from_this()](std::error_code ec) {
            if (auto self = weak.lock(); self && !ec && !self->handed_over) {
                std::error_code ignored;
                self->socket.close(ignored);
            }
        });
        asio::async_read_until(socket, incoming, "\r\n\r\n",
                               [self = shared_from_this()](std::error_code ec, std::size_t size) {
                                   self->on_head(ec, size);
                               });
    }

    void on_head(std::error_code ec, std::size_t head_size)
    {
        if (ec) {
            // not_found means the buffer filled up without a blank line. Any other error means the
            // client left or the deadline closed the socket, so nobody is there to answer.
            if (ec == asio::error::not_found)
                respond(431, "Request Header Fields Too Large", {}, "request head too large");
            else
                finish();
            return;
        }
        // The read may have taken in more than the head. head_size ends just after the blank line,
        // and consuming that much leaves the start of the body at the front of the buffer.
        std::string head(asio::buffers_begin(incoming.data()), asio::buffers_begin(incoming.data()) + head_size);
        incoming.consume(head_size);
        auto parsed = parse_head(head);
        if (!parsed) {
            respond(400, "Bad Request", {}, "malformed request");
            return;
        }
        request = std::move(*parsed);
        // Who asks is settled before a byte of the body is read: a stranger
        // announcing a large body costs nothing but this answer.
        if (!host_is_ours() || !admit())
            return respond(403, "Forbidden", {}, "forbidden");
        // A chunked body has no length in advance, and the code below reads a counted number of
        // bytes. Refusing it here also settles the case where both headers are sent.
        if (request.header("transfer-encoding"))
            return respond(411, "Length Required", {}, "send a Content-Length body");
        std::size_t length = 0;
        if (auto text = request.header("content-length")) {
            // Past the largest number it can hold, strtoull answers that
            // largest number, which is over the limit all the same.
            bool digits = !text->empty() && text->find_first_not_of("0123456789") == std::string::npos;
            // strtoull on its own would accept a sign and turn "-1" into a huge number, or read
            // "12abc" as 12; allowing digits alone keeps such values out. Without the header the
            // length stays 0 and no body is read.
            if (!digits)
                return respond(400, "Bad Request", {}, "malformed request");
            auto value = std::strtoull(text->c_str(), nullptr, 10);
            if (value > kBodyLimit)
                return respond(413, "Content Too Large", {}, "request body too large");
            length = static_cast<std::size_t>(value);
        }
        // If 100 bytes are announced and 40 came with the head, have is 40 and the remaining 60
        // are read in behind them. The minimum also keeps bytes beyond the announced length out of
        // the body.
        std::size_t have = std::min(length, incoming.size());
        request.body.assign(asio::buffers_begin(incoming.data()), asio::buffers_begin(incoming.data()) + have);
        incoming.consume(have);
        if (have == length) {
            route();
            return;
        }
        // The resize must come before the read starts, since the read writes straight into the
        // string's storage; the body must not be changed until the handler runs.
        request.body.resize(length);
        asio::async_read(socket, asio::buffer(request.body.data() + have, length - have),
                         [self = shared_from_this()](std::error_code ec, std::size_t) {
                             if (ec)
                                 self->finish();
                             else
                                 self->route();
                         });
    }

    bool host_is_ours() const
    {
        auto host_header = request.header("host");
        if (!host_header)
            return false;
        // The port must be there and be ours: on port 8080, "localhost:8080" passes while
        // "localhost" and "example.com:8080" do not. A page that reaches this port under another
        // host name is thus refused even though it connects to the same address.
        std::string port = std::to_string(host->m_port);
        return *host_header == "127.0.0.1:" + port || *host_header == "localhost:" + port;
    }

    // The page's cookie or the token header admit any request; the token in
    // the query only opens the page, which then sets the cookie. A wrong
    // token in the query is refused whatever else comes with it.
    bool admit()
    {
        auto token = host->token();
        if (request.path == "/" && (request.method == "GET" || request.method == "HEAD")) {
            if (auto given = query_value(request.query, "token")) {
                // Remembering the match lets route answer with the redirect once it is reached,
                // instead of serving the page under an address that holds the token.
                opening = same_secret(*given, token);
                return opening;
            }
        }
        // A header that does not match is not a refusal yet; the cookie may still admit the
        // request.
        if (auto given = request.header("x-quillmere-token"); given && same_secret(*given, token))
            return true;
        // The copy is kept in a named variable because cookie_value returns a view into it, which
        // is read on the last line.
        auto cookies = request.header("cookie");
        auto given = cookies ? cookie_value(*cookies, host->cookie_name()) : std::nullopt;
        return given && same_secret(*given, token);
    }

    void route()
    {
        // The body may have taken a while to arrive, and the host can have stopped in between;
        // everything from here on uses the host pointer.
        if (!alive.lock()) {
            finish();
            return;
        }
        if (opening)
            return open_page();
        std::string_view path = request.path;
        bool get = request.method == "GET" || request.method == "HEAD";
        if (path.starts_with("/__invoke/")) {
            if (request.method != "POST")
                return respond(405, "Method Not Allowed", { { "Allow", "POST" } }, "use POST");
            // The prefix is 10 characters long, so "/__invoke/save" hands on "save", still
            // percent-encoded.
            return invoke(path.substr(10));
        }
        if (path == "/__drag") {
            if (request.method != "POST")
                return respond(405, "Method Not Allowed", { { "Allow", "POST" } }, "use POST");
            return drag();
        }
        if (path == "/__window") {
            if (request.method != "POST")
                return respond(405, "Method Not Allowed", { { "Allow", "POST" } }, "use POST");
            return window();
        }
        if (path == "/__events") {
            if (request.method != "GET")
                return respond(405, "Method Not Allowed", { { "Allow", "GET" } }, "use GET");
            return open_stream();
        }
        // What remains is read-only: the two scripts and the page's assets.
        if (!get)
            return respond(405, "Method Not Allowed", { { "Allow", "GET, HEAD" } }, "use GET");
        if (path == "/__page_host.js") {
            // A page of another site may include this script with a script
            // element; browsers say so in Sec-Fetch-Site, and it is refused.
            auto site = request.header("sec-fetch-site");
            if (site && *site != "same-origin")
                return respond(403, "Forbidden", {}, "forbidden");
            // The page's own code cannot read the HttpOnly cookie, so this script gives it the
            // token. Writing it through the JSON dump yields a quoted string literal.
            std::string script = "window.__QUILLMERE_PAGE_HOST__ = Object.freeze({ token: "
                + common::dump_json(Json(std::string(host->token()))) + " });\n";
            return respond(200, "OK", { { "Content-Type", "text/javascript" } }, script);
        }
        if (path == "/__shell_api.js")
            return respond(200, "OK", { { "Content-Type", "text/javascript" } }, platform::kShellApiScript);
        serve_asset();
    }

    // The token in the address: set the cookie and send the browser on to
    // the page without it, so the token stays out of the page's address,
    // its history and any referrer.
    void open_page()
    {
        std::string location = "/";
        // A request for "/?token=abc&view=2" is sent on to "/?view=2"; with the token alone the
        // target is plain "/".
        if (auto rest = query_without(request.query, "token"); !rest.empty())
            location += "?" + rest;
        // The token goes in unescaped. This holds because start refuses tokens with characters
        // other than letters, digits, '-' and '_'.
        std::string cookie = std::string(host->cookie_name()) + "=" + std::string(host->token())
            + "; Path=/; HttpOnly; SameSite=Strict";
        respond(303, "See Other", { { "Location", location }, { "Set-Cookie", cookie },
                                    { "Referrer-Policy", "no-referrer" } },
                "");
    }

    void invoke(std::string_view encoded_name)
    {
        auto name = percent_decode(encoded_name);
        if (!name || name->empty())
            return respond(400, "Bad Request", {}, "malformed command name");
        // A body that is empty or only blanks stands for a command without arguments and passes an
        // empty object.
        Json args = Json::object();
        if (!common::trim(request.body).empty()) {
            // The window hands over a script value, which cannot name a key
            // twice; text can. A repeated key is the command's argument
            // error, never a silent choice of one of the two values.
            auto parsed = common::read_json(request.body, common::DuplicateKeys::Refuse);
            if (!parsed && parsed.error().kind == common::JsonReadFailure::Kind::DuplicateKey)
                return reply_json(platform::reply_text(std::unexpected(Json("invalid args for command `" + *name
                                                                            + "`: duplicate field `"
                                                                            + parsed.error().key + "`"))));
            if (!parsed)
                return respond(400, "Bad Request", {}, "the arguments are not JSON");
            args = std::move(*parsed);
        }
        if (!host->m_dispatch)
            return reply_json(platform::reply_text(std::unexpected(Json("Command " + *name + " not found"))));
        // A command may take longer than the request deadline. Setting this first keeps the timer
        // from closing the socket while the command runs.
        handed_over = true;
        auto executor = socket.get_executor();
        host->m_dispatch(*name, std::move(args),
                         [self = shared_from_this(), executor](platform::InvokeResult result) {
                             // The callback may be called on whatever thread the dispatch uses, so
                             // the answer is posted to the socket's executor before the connection
                             // is touched. The captured self keeps the connection alive until
                             // then.
                             asio::post(executor, [self, result = std::move(result)]() mutable {
                                 self->reply_answer(std::move(result));
                             });
                         });
    }

    // A prewritten answer goes out as it was written, the envelope's pieces
    // around its text, none of it copied; the connection holds the answer
    // until it is sent.
    void reply_answer(platform::InvokeResult result)
    {
        // The result must be in the member before the pieces are taken: they refer to its text and
        // are read during the write, long after this method has returned.
        answer = std::move(result);
        auto pieces = platform::reply_pieces(answer);
        if (!pieces)
            return reply_json(platform::reply_text(std::move(answer)));
        handed_over = true;
        std::size_t length = 0;
        for (auto piece : *pieces)
            length += piece.size();
        // The head announces the sum of the piece sizes, so the pieces must go out unchanged and
        // complete after it.
        outgoing = response_head(200, "OK", { { "Content-Type", "application/json" } }, length);
        // This array may be local, as asio copies the buffer descriptors; the bytes they point to
        // are what must stay, in outgoing, in answer and in the envelope's pieces.
        std::array<asio::const_buffer, 4> buffers { asio::buffer(outgoing), asio::buffer((*pieces)[0]),
                                                    asio::buffer((*pieces)[1]), asio::buffer((*pieces)[2]) };
        write_out(buffers);
    }

    void drag()
    {
        auto parsed = common::parse_json(request.body);
        auto event = parsed ? drag_request(*parsed) : std::unexpected(std::string("the drag is not JSON"));
        if (!event)
            return respond(400, "Bad Request", {}, event.error());
        // The callback is optional; without one the event is still checked and answered with 204.
        if (host->m_on_drag)
            host->m_on_drag(*event);
        respond(204, "No Content", {}, "");
    }

    void window()
    {
        auto parsed = common::parse_json(request.body);
        auto state = parsed ? window_request(*parsed) : std::unexpected(std::string("the window state is not JSON"));
        if (!state)
            return respond(400, "Bad Request", {}, state.error());
        // The listener gets only states that window_request accepted, and runs before the answer
        // is sent.
        if (host->m_on_window)
            host->m_on_window(*state);
        respond(204, "No Content", {}, "");
    }

    void reply_json(std::string envelope)
    {
        // Refusals from the command layer also travel as status 200; the envelope tells success
        // from failure.
        respond(200, "OK", { { "Content-Type", "application/json" } }, std::move(envelope));
    }

    void open_stream()
    {
        // Both steps are needed before the socket is moved: cancel stops a waiting timer, and the
        // flag silences a handler that is already queued. This connection must not use its socket
        // afterwards.
        handed_over = true;
        deadline.cancel();
        auto stream = std::make_shared<Stream>(host, alive, std::move(socket));
        // The stream is listed before it opens, so that a later failure finds it there to remove.
        // The list and the stream's own pending handlers share ownership.
        host->m_streams.push_back(stream);
        stream->open();
    }

    void serve_asset()
    {
        auto served = context::lookup_asset(request.path, host->m_page_form);
        if (!served)
            return respond(500, "Internal Server Error", {}, "the page could not be read");
        Headers headers { { "Content-Type", std::string(served->content_type) } };
        if (served->content_security_policy)
            headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
        if (served->content_type == "text/html") {
            // Unknown addresses fall back to the page document, so a browser's
            // own fetch (its icon, say) can be answered with it; only a
            // navigation loads a new page whose listeners start afresh.
            auto dest = request.header("sec-fetch-dest");
            // A missing Sec-Fetch-Dest counts as a navigation, since clients that do not send it
            // give no way to tell. The callback runs before the document is sent, so its work is
            // done before the new page can connect.
            if (host->m_on_document && (!dest || *dest == "document"))
                host->m_on_document();
            return respond(200, "OK", headers, with_host_scripts(served->bytes));
        }
        respond(200, "OK", headers, served->bytes);
    }

    void respond(int status, std::string_view reason, Headers const& headers, std::string_view body)
    {
        // Set before the write begins so the request deadline cannot cut off an answer on its way.
        handed_over = true;
        // The size is that of the full body even for HEAD, which then leaves the body out. The
        // body is copied into the member, so callers may pass local strings.
        outgoing = response_head(status, reason, headers, body.size());
        if (request.method != "HEAD")
            outgoing.append(body);
        write_out(asio::buffer(outgoing));
    }

    template<typename Buffers>
    void write_out(Buffers const& buffers)
    {
        // Releasing the answer here frees its text as soon as it is sent or has failed, rather
        // than holding it through the linger wait.
        asio::async_write(socket, buffers, [self = shared_from_this()](std::error_code ec, std::size_t) {
            self->answer = platform::InvokeResult();
            if (ec)
                self->finish();
            else
                self->linger();
        });
    }

    // The answer is complete: end our side, then wait briefly for the client
    // to end its own, discarding what it still sends. Closing with unread
    // bytes would reset the connection and could lose the answer.
    void linger()
    {
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        // Setting a new expiry cancels the wait begun in start, whose handler then gets an error
        // and does nothing.
        deadline.expires_after(kLingerDeadline);
        deadline.async_wait([weak = weak_from_this()](std::error_code ec) {
            if (auto self = weak.lock(); self && !ec)
                self->finish();
        });
        drain();
    }

    void drain()
    {
        socket.async_read_some(asio::buffer(scratch), [self = shared_from_this()](std::error_code ec, std::size_t got) {
            // The total counts across reads, because a client that keeps sending would otherwise
            // hold the connection until the linger deadline. A clean end from the client arrives
            // as an error too and finishes at once.
            self->drained += got;
            if (ec || self->drained > kLingerLimit)
                self->finish();
            else
                self->drain();
        });
    }

    void finish()
    {
        // Can run twice, for example when the linger timer closes the socket and the pending read
        // then fails; the ignored errors make the second run harmless.
        deadline.cancel();
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    PageHost* host;
    std::weak_ptr<bool> alive;
    // Must stay declared before the timer: members are built in declaration order, and the timer
    // asks this socket for its executor.
    tcp::socket socket;
    asio::streambuf incoming;
    asio::steady_timer deadline;
    Request request;
    std::string outgoing;
    platform::InvokeResult answer; // a prewritten answer while its text is sent
    // True once an answer, a running command or a stream has taken over from the request deadline.
    bool handed_over { false };
    bool opening { false };
    std::size_t drained { 0 };
    std::array<char, 4096> scratch {};
};

std::expected<WindowState, std::string> window_request(Json const& body)
{
    auto visible = body.is_object() ? body.find("visible") : body.end();
    auto focused = body.is_object() ? body.find("focused") : body.end();
    // The order of the tests matters: the iterators are followed only after they are known not to
    // be the end. Missing fields and values such as 1 or "true" are refused alike.
    if (!body.is_object() || visible == body.end() || focused == body.end() || !visible->is_boolean()
        || !focused->is_boolean())
        return std::unexpected(std::string("visible and focused are booleans"));
    // {"visible": false, "focused": true} is refused, so a WindowState returned from here never
    // has focus without being visible.
    if (focused->get<bool>() && !visible->get<bool>())
        return std::unexpected(std::string("a window off the screen holds no focus"));
    return WindowState { visible->get<bool>(), focused->get<bool>() };
}

std::expected<platform::WindowEvent, std::string> drag_request(Json const& body)
{
    using Kind = platform::WindowEventKind;
    if (!body.is_object())
        return std::unexpected(std::string("the drag is not an object"));
    // A missing kind becomes the empty text, which matches none of the four names and is refused;
    // it does not fall back to the DragOver set below.
    auto kind = common::string_at(body, "kind").value_or("");
    // Holds the defaults for whatever the body leaves out. {"kind": "drop", "paths": ["/a"], "x":
    // 12} gives a DragDrop with one path, x 12 and y 0.
    platform::WindowEvent event { Kind::DragOver, "main", {}, 0, 0 };
    if (kind == "enter")
        event.kind = Kind::DragEnter;
    else if (kind == "drop")
        event.kind = Kind::DragDrop;
    else if (kind == "leave")
        event.kind = Kind::DragLeave;
    else if (kind != "over")
        return std::unexpected(std::string("kind is enter, over, drop or leave"));
    auto paths = body.find("paths");
    // A null list counts as absent, whereas one entry that is not a text refuses the whole event.
    if (paths != body.end() && !paths->is_null()) {
        if (!paths->is_array())
            return std::unexpected(std::string("paths is a list of texts"));
        for (auto const& path : *paths) {
            if (!path.is_string())
                return std::unexpected(std::string("paths is a list of texts"));
            event.paths.push_back(common::replace_invalid_utf8(path.get_ref<std::string const&>()));
        }
    }
    // Each key is paired with a pointer to its field, so both coordinates follow the same rules:
    // absent or null keeps 0, anything else that is not a number is an error.
    for (auto [key, slot] : { std::pair { "x", &event.x }, std::pair { "y", &event.y } }) {
        auto found = body.find(key);
        if (found == body.end() || found->is_null())
            continue;
        if (!found->is_number())
            return std::unexpected(std::string(key) + " is a number");
        *slot = found->get<double>();
    }
    return event;
}

std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // An escape needs two characters after the '%'. "%41" has size 3, so at index 0 the test 2
        // >= 3 fails and it decodes to "A"; "%4" has size 2 and is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        auto byte = common::hex_decode(text.substr(i + 1, 2));
        if (!byte)
            return std::nullopt;
        out += *byte;
        // Skips the two digits; the loop's own step passes the '%'. In "a%20b" the next character
        // looked at is 'b'.
        i += 2;
    }
    return out;
}

std::string with_host_scripts(std::string_view document)
{
    // Plain script elements run in order, so the object with the token exists before the second
    // script runs.
    constexpr std::string_view kScripts = "<script src=\"/__page_host.js\"></script>"
                                          "<script src=\"/__shell_api.js\"></script>";
    std::string out(document);
    // Lowering ASCII letters keeps the length, so a position found in the lowered copy is valid in
    // the original, and "<HEAD>" is found as well.
    auto head = common::to_lower_ascii(document).find("<head>");
    // The 6 is the length of "<head>", which puts the scripts ahead of everything else in the
    // head, the page's own scripts included. If the text is not found, they go to the very front.
    out.insert(head == std::string::npos ? 0 : head + 6, kScripts);
    return out;
}

PageHost::PageHost(asio::io_context& io, common::Secret token)
    : m_io(io)
    , m_acceptor(io)
    , m_token(std::move(token))
    , m_alive(std::make_shared<bool>(true))
{
}

PageHost::~PageHost()
{
    stop();
}

std::expected<std::unique_ptr<PageHost>, std::string> PageHost::start(asio::io_context& io, std::uint16_t port,
                                                                      common::Secret token)
{
    // Checked before anything is opened, as the token is later written unescaped into the
    // Set-Cookie header.
    if (!plain_token(token.expose()))
        return std::unexpected("page host: the token must be letters, digits, '-' or '_'");
    std::unique_ptr<PageHost> host(new PageHost(io, std::move(token)));
    std::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    // Each step runs only if the one before left no error, so ec holds the first failure. The
    // address option has to be set before bind to have an effect.
    host->m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        host->m_acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        host->m_acceptor.bind(endpoint, ec);
    if (!ec)
        host->m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return std::unexpected("page host: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    // Read back from the socket because port 0 asks the system to choose one; the Host check and
    // the cookie name need the real number. Both fields must be set before accept starts.
    host->m_port = host->m_acceptor.local_endpoint().port();
    // Cookies are kept per host name, not per port: each page host names its
    // own so two of them on this machine never overwrite each other's.
    host->m_cookie_name = "quillmere_page_host_" + std::to_string(host->m_port);
    host->accept();
    return host;
}

void PageHost::accept()
{
    // The handler can still be queued when the host is gone, so it tests the weak pointer before
    // touching any member.
    m_acceptor.async_accept([this, alive = std::weak_ptr<bool>(m_alive)](std::error_code ec, tcp::socket socket) {
        if (!alive.lock())
            return;
        if (!ec)
            std::make_shared<Connection>(this, alive, std::move(socket))->start();
        // A failed accept does not end the loop; only closing the acceptor does. The new
        // connection is not listed in the host: its pending handlers keep it alive.
        if (m_acceptor.is_open())
            accept();
    });
}

void PageHost::remove_stream(Stream* stream)
{
    m_streams.remove_if([stream](auto const& item) { return item.get() == stream; });
}

void PageHost::deliver(std::string const& event, Json const& payload)
{
    Json frame = Json::object();
    frame["event"] = event;
    frame["payload"] = payload;
    // The blank line at the end completes the event for the browser. The text is built before
    // posting, so the caller's event and payload need not outlive the call.
    std::string text = "data: " + common::dump_json(frame) + "\n\n";
    asio::post(m_io, [this, alive = std::weak_ptr<bool>(m_alive), text = std::move(text)]() {
        if (!alive.lock())
            return;
        auto streams = m_streams; // a failed write removes from the list
        for (auto const& stream : streams)
            stream->push(text);
    });
}

bool PageHost::run_on_main(std::function<void()> work)
{
    // False means the work was not queued. True means it was queued, not that it has run, even
    // when called from the loop's own thread.
    if (m_io.stopped())
        return false;
    asio::post(m_io, std::move(work));
    return true;
}

// The main thread is whichever one is currently running m_io, so this is false before the loop has
// been entered.
bool PageHost::is_main_thread() const { return m_io.get_executor().running_in_this_thread(); }

void PageHost::stop()
{
    std::error_code ignored;
    m_acceptor.close(ignored);
    // Holding the streams in a local list keeps them alive through the loop below; the clear
    // brings the moved-from member back to a known empty state.
    auto streams = std::move(m_streams);
    m_streams.clear();
    // Handlers that run later find the weak pointer expired and leave the host alone. The value of
    // the bool is never read; only its existence counts.
    m_alive.reset();
    for (auto const& stream : streams) {
        // Marking the stream closed before closing its socket makes the handlers of its cancelled
        // read and write return early from close. A repeated stop, such as the destructor's after
        // an explicit one, finds the list empty.
        stream->closed = true;
        stream->socket.close(ignored);
    }
}

}
