/*
 * Decides which orvik's daemon gets a system-level request and turns that daemon's endpoint text
 * into a checked registry record. The registry is read and a preferred record picked, then that
 * orvik's daemon is asked who the home holder is. An unusable answer, or a holder id with no
 * unarchived record, falls back to the preferred record. A holder that does match has its endpoint
 * parsed, confined to a Unix socket or loopback TCP, and written into a copy of its record. No
 * state is kept between calls.
 */
#include "daemon_link/network_surface.h"
#include "daemon_link/transport.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netinet/in.h>

namespace quillmere::daemon_link {

namespace {

// Only the address field that `v6` selects is filled, the other stays zero. Addresses are in
// network byte order, as inet_pton writes them, while the port is a plain host number.
struct ParsedSocketAddress {
    bool v6 { false };
    in_addr v4_address {};
    in6_addr v6_address {};
    std::uint16_t port { 0 };
};

std::optional<std::uint16_t> port_of(std::string_view text)
{
    // At most five digits reach from_chars, so the value cannot overflow before the range check:
    // "70000" parses and is then refused by the 65535 limit. Comparing `end` with the end of the
    // text refuses trailing characters such as "80x". Port 0 and leading zeros are accepted.
    unsigned value = 0;
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port"; host names are not addresses.
std::optional<ParsedSocketAddress> parse_socket_address(std::string_view text)
{
    ParsedSocketAddress parsed;
    std::string host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        // For "[::1]:7000" `close` is 4, so the host is the 3 characters from index 1 and the port
        // starts at index 6. The host is copied because inet_pton needs a terminated string.
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        parsed.v6 = true;
        if (::inet_pton(AF_INET6, host.c_str(), &parsed.v6_address) != 1)
            return std::nullopt;
    } else {
        // An IPv6 address without brackets also lands here: "::1:7000" splits at its last colon
        // into "::1" and "7000", and inet_pton refuses "::1" as IPv4.
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (::inet_pton(AF_INET, host.c_str(), &parsed.v4_address) != 1)
            return std::nullopt;
    }
    auto number = port_of(port);
    if (!number)
        return std::nullopt;
    parsed.port = *number;
    return parsed;
}

bool on_this_computer(ParsedSocketAddress const& address)
{
    if (!address.v6)
        return (ntohl(address.v4_address.s_addr) >> 24) == 127;
    return std::memcmp(&address.v6_address, &in6addr_loopback, sizeof(in6_addr)) == 0;
}

// Builds the text from the parsed bytes, not from the input, so the record holds exactly the
// address that was checked, in its usual short form.
std::string written_back(ParsedSocketAddress const& address)
{
    char host[INET6_ADDRSTRLEN] = {};
    if (address.v6) {
        ::inet_ntop(AF_INET6, &address.v6_address, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(address.port);
    }
    ::inet_ntop(AF_INET, &address.v4_address, host, sizeof host);
    return std::string(host) + ":" + std::to_string(address.port);
}

// The default orvik (archived or not), else the first one not archived,
// else the first.
std::expected<RegistryRecord, std::string> preferred_record(RegistryFile const& file)
{
    // This check has to come first, since the last fallback takes `front()` of the list.
    if (file.orviks.empty())
        return std::unexpected(std::string(kNoOrvikSetUp));
    if (file.default_orvik)
        for (auto const& record : file.orviks)
            if (record.orvik_id && *record.orvik_id == *file.default_orvik)
                return record;
    for (auto const& record : file.orviks)
        if (!record.is_archived())
            return record;
    return file.orviks.front();
}

}

std::expected<void, std::string> set_home_holder_endpoint(RegistryRecord& record, std::string_view endpoint)
{
    // Both socket spellings end here. The record is written only after the path proves absolute,
    // which keeps a refused endpoint from changing it.
    auto point_at_socket = [&](std::string_view path) -> std::expected<void, std::string> {
        if (path.empty() || path.front() != '/')
            return std::unexpected(std::string(kPairingAddressInvalid));
        record.ipc_transport = "uds";
        record.ipc_endpoint = std::string(path);
        return {};
    };
    if (endpoint.starts_with("uds:"))
        return point_at_socket(endpoint.substr(4));
    if (!endpoint.empty() && endpoint.front() == '/')
        return point_at_socket(endpoint);
    auto address_text = endpoint.starts_with("tcp:") ? endpoint.substr(4) : endpoint;
    auto address = parse_socket_address(address_text);
    if (!address)
        return std::unexpected(std::string(kPairingAddressInvalid));
    if (!on_this_computer(*address))
        return std::unexpected(std::string(kPairingServiceNotLocal));
    record.ipc_transport = "tcp";
    record.ipc_endpoint = written_back(*address);
    return {};
}

std::expected<RegistryRecord, std::string> record_for_network_surface(std::chrono::milliseconds holder_probe)
{
    RegistryFile file;
    // With no registry to read, `file` stays empty and preferred_record gives the "no ORvik" text.
    // A registry that was found but could not be read returns its own error instead.
    if (auto read = read_registry(orvik_root_dir())) {
        if (!*read)
            return std::unexpected(read->error());
        file = std::move(**read);
    }
    auto preferred = preferred_record(file);
    if (!preferred)
        return preferred;
    // The preferred orvik's daemon knows the home holder. Whatever goes wrong
    // with that question leaves the preferred orvik in charge; the request
    // writes its own diagnostics.
    auto answer = request_system_json_typed_with(*preferred, "GET", "/api/v1/device-sync/project", std::nullopt,
                                                 holder_probe, false);
    if (!answer || !answer->is_object())
        return preferred;
    auto data = answer->find("data");
    if (data == answer->end() || !data->is_object())
        return preferred;
    auto holder_id = data->find("holder_orvik_id");
    auto holder_endpoint = data->find("holder_ipc_endpoint");
    if (holder_id == data->end() || holder_endpoint == data->end() || !holder_id->is_string()
        || !holder_endpoint->is_string())
        return preferred;
    auto const id = holder_id->get<std::string>();
    // The id in the answer counts only if the local registry knows it. Archived records are passed
    // over, so an archived holder leads to the preferred record.
    for (auto const& record : file.orviks) {
        if (!record.orvik_id || *record.orvik_id != id || record.is_archived())
            continue;
        RegistryRecord holder = record;
        // Once a holder has matched, a bad endpoint is an error for the caller and no longer a
        // reason to fall back.
        if (auto pointed = set_home_holder_endpoint(holder, holder_endpoint->get<std::string>()); !pointed)
            return std::unexpected(pointed.error());
        return holder;
    }
    return preferred;
}

}
