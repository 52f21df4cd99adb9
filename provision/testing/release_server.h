/*
 * Runs an HTTPS origin inside the test process and points the release settings at it through
 * environment variables. ReleaseOrigin ties the parts together: make_test_authority supplies the
 * certificates, HttpsServer answers on a thread of its own, and TestSigner signs the records given
 * to answer_signed. A test sets the reply from its own thread while the server thread reads it for
 * each request, so the reply is kept under a mutex. Member order matters in HttpsServer and
 * ReleaseOrigin, because later members use earlier ones while they are built and torn down.
 */
#pragma once
// Test-only stand-ins for the maker's side of the release record: an Ed25519
// key pair made at test time that signs records the way the maker does, a
// certificate authority and server certificate made at test time, and a
// small HTTPS server on the loopback address that answers as told (in full,
// never, or with its body stalled half-way). Test code only.

#include "common/json.h"
#include "common/testing/temp_home.h"
#include "common/text.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::provision::testing {

namespace fs = std::filesystem;

// ---- signing ---------------------------------------------------------------

class TestSigner {
public:
    TestSigner()
    {
        // sodium_init returns 1 when the library is already set up, so only a negative value is a
        // failure and a process can create several signers.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium did not start");
        crypto_sign_keypair(m_public, m_secret);
    }
    // sodium_memzero is not optimised away, as a plain memset on a dying object may be.
    ~TestSigner() { sodium_memzero(m_secret, sizeof m_secret); }

    // The key as the application stores it: DER SubjectPublicKeyInfo in hex.
    std::string public_der_hex() const { return "302a300506032b6570032100" + public_raw_hex(); }
    std::string public_raw_hex() const
    {
        // The size is passed explicitly because raw key bytes may include zeros, which would cut a
        // C string short.
        return common::hex_lower(std::string_view(reinterpret_cast<char const*>(m_public), sizeof m_public));
    }

    std::string sign_hex(std::string_view message) const
    {
        // An Ed25519 signature has a fixed 64 bytes, giving 128 hex digits, so the length output
        // is not needed.
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<unsigned char const*>(message.data()),
                             message.size(), m_secret);
        return common::hex_lower(std::string_view(reinterpret_cast<char const*>(signature), sizeof signature));
    }

    // The record's compact text with the signature over it added as the
    // last member.
    std::string signed_record(common::Json const& record) const
    {
        // The signature covers exactly these dumped bytes, before the signature member exists.
        // Dumping the record again with other spacing or key order would give text that no longer
        // matches it.
        auto text = common::dump_json(record);
        auto signature = sign_hex(text);
        if (text == "{}")
            return R"({"signature":")" + signature + R"("})";
        // Drops the closing brace so that a member can be appended: {"a":1} becomes
        // {"a":1,"signature":"..."}. The empty object is handled above because it must not get the
        // leading comma.
        text.pop_back();
        return text + R"(,"signature":")" + signature + R"("})";
    }

private:
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES] {};
    unsigned char m_secret[crypto_sign_SECRETKEYBYTES] {};
};

// ---- certificates ----------------------------------------------------------

struct TestAuthority {
    fs::path ca_file; // the authority's certificate, PEM
    std::string server_cert_pem;
    std::string server_key_pem;
};

namespace detail {

inline std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminator. The text is therefore
    // copied by size, before the caller frees the BIO.
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Builds the extension from OpenSSL's text form. The context supplies what some values are
// computed from: "hash" uses the subject's public key and "keyid" the issuer's key identifier. For
// a self-signed certificate, both arguments are the same object.
inline void add_extension(X509* cert, X509* issuer, int nid, char const* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("certificate extension");
    // X509_add_ext stores a copy, so the local extension is still ours to free; -1 appends it at
    // the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate with no issuer name yet. The caller sets the issuer, adds
// extensions, signs, and finally frees it; the certificate takes its own reference to the key.
inline X509* new_cert(EVP_PKEY* key, char const* common_name, long serial)
{
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Validity starts an hour in the past, so a small clock difference does not make the
    // certificate not yet valid; it ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<unsigned char const*>(common_name), -1, -1, 0);
    return cert;
}

}

// A fresh authority and a server certificate for 127.0.0.1 and localhost;
// the authority's certificate is written into `folder`.
inline TestAuthority make_test_authority(fs::path const& folder)
{
    using namespace detail;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    if (!ca_key || !server_key)
        throw std::runtime_error("key generation");

    X509* ca = new_cert(ca_key, "Quillmere Test Authority", 1);
    // The issuer is its own subject, which makes this a self-signed root.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be in place before the server certificate is built, because its "keyid" extension below
    // copies this identifier.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // Signing comes last, since the signature covers the extensions; one added afterwards would
    // invalidate it.
    X509_sign(ca, ca_key, EVP_sha256());

    X509* server = new_cert(server_key, "localhost", 2);
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(server, ca, NID_ext_key_usage, "serverAuth");
    // The IP entry is what matches the address in origin(); a client that checks host names does
    // not match an IP address against a DNS entry.
    add_extension(server, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_extension(server, ca, NID_authority_key_identifier, "keyid");
    X509_sign(server, ca_key, EVP_sha256());

    TestAuthority out;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, ca);
    auto ca_pem = bio_text(bio);
    BIO_free(bio);
    // A new BIO for each item keeps the PEM texts from running together.
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, server);
    out.server_cert_pem = bio_text(bio);
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and the server can load it without a
    // password callback.
    PEM_write_bio_PrivateKey(bio, server_key, nullptr, nullptr, 0, nullptr, nullptr);
    out.server_key_pem = bio_text(bio);
    BIO_free(bio);

    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);

    fs::create_directories(folder);
    out.ca_file = folder / "test-authority.pem";
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(out.ca_file, std::ios::binary | std::ios::trunc) << ca_pem;
    return out;
}

// ---- server ----------------------------------------------------------------

struct ServerReply {
    enum class Mode {
        Full, // the whole answer
        Silent, // the request is read, nothing is ever answered
        StallBody, // the head and half the body, then nothing more
    };
    Mode mode { Mode::Full };
    int status { 200 };
    std::string reason { "OK" };
    std::string body;
    std::string content_type { "application/json" };
};

// Accepts, reads and answers on one io thread, with each step starting the next from its
// completion handler. A connection lives as long as a pending handler or m_held keeps a shared
// pointer to it.
class HttpsServer {
public:
    using Handler = std::function<ServerReply(std::string const& request_head)>;

    HttpsServer(TestAuthority const& authority, Handler handler)
        : m_tls(asio::ssl::context::tls_server), m_acceptor(m_io), m_handler(std::move(handler))
    {
        m_tls.use_certificate_chain(asio::buffer(authority.server_cert_pem));
        m_tls.use_private_key(asio::buffer(authority.server_key_pem), asio::ssl::context::pem);
        // Port 0 lets the system choose a free port, which origin() reads back, so servers in
        // parallel tests do not collide.
        asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
        m_acceptor.open(at.protocol());
        m_acceptor.set_option(asio::socket_base::reuse_address(true));
        m_acceptor.bind(at);
        m_acceptor.listen();
        // The first accept is queued before the thread starts, because run() returns at once when
        // there is no work.
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~HttpsServer()
    {
        // stop() makes run() return even with an accept or a held connection pending. The join
        // must finish before members are destroyed, as handlers use them through this.
        m_io.stop();
        m_thread.join();
    }

    HttpsServer(HttpsServer const&) = delete;
    HttpsServer& operator=(HttpsServer const&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()); }

    std::vector<std::string> request_heads() const
    {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

private:
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    struct Connection {
        explicit Connection(asio::io_context& io, asio::ssl::context& tls) : stream(io, tls) {}
        Stream stream;
        asio::streambuf request;
        std::string out;
    };

    void accept()
    {
        auto connection = std::make_shared<Connection>(m_io, m_tls);
        m_acceptor.async_accept(connection->stream.lowest_layer(), [this, connection](asio::error_code ec) {
            if (ec)
                return;
            handshake(connection);
            // Queues the next accept without waiting for the handshake, so a slow or stalled
            // client does not block others.
            accept();
        });
    }

    void handshake(std::shared_ptr<Connection> c)
    {
        c->stream.async_handshake(asio::ssl::stream_base::server, [this, c](asio::error_code ec) {
            if (ec)
                return;
            // Reads up to the blank line that ends the request head; a request body is not waited
            // for.
            asio::async_read_until(c->stream, c->request, "\r\n\r\n",
                                   [this, c](asio::error_code ec, std::size_t size) {
                                       if (!ec)
                                           answer(c, size);
                                   });
        });
    }

    void answer(std::shared_ptr<Connection> c, std::size_t size)
    {
        // The buffer may hold bytes past the blank line, so only the first size bytes are taken as
        // the head.
        std::string head(asio::buffers_begin(c->request.data()), asio::buffers_begin(c->request.data()) + size);
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the handler runs, so a test can see the request even when the reply
            // is Silent.
            m_heads.push_back(head);
        }
        auto reply = m_handler(head);
        if (reply.mode == ServerReply::Mode::Silent) {
            // Keeping the pointer holds the socket open. Without it the connection would close
            // here and the client would see an end of stream instead of a wait.
            m_held.push_back(c);
            return;
        }
        c->out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\nContent-Type: "
                 + reply.content_type + "\r\nContent-Length: " + std::to_string(reply.body.size())
                 + "\r\nConnection: close\r\n\r\n";
        // Content-Length above gives the full size while only half is sent: for a 10-byte body the
        // client gets 5 and waits for the rest. An empty body leaves nothing to stall on.
        bool stall = reply.mode == ServerReply::Mode::StallBody;
        c->out += stall ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
        // The text is kept in the connection because async_write does not copy it, and the buffer
        // must outlive the write.
        asio::async_write(c->stream, asio::buffer(c->out), [this, c, stall](asio::error_code ec, std::size_t) {
            if (ec)
                return;
            if (stall)
                m_held.push_back(c);
            else
                c->stream.async_shutdown([c](asio::error_code) {});
        });
    }

    asio::io_context m_io;
    asio::ssl::context m_tls;
    asio::ip::tcp::acceptor m_acceptor;
    Handler m_handler;
    // Declared after m_io, so held sockets are destroyed before the io context they belong to.
    std::vector<std::shared_ptr<Connection>> m_held; // io thread only
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heads;
    std::thread m_thread;
};

// A private home with a signing key, an authority and a server whose answer
// a test sets, and the release settings pointed at them.
class ReleaseOrigin {
public:
    // The initialisers run in declaration order: the certificates exist before the server loads
    // them, and the server has its port before its origin goes into the environment.
    explicit ReleaseOrigin(fs::path const& home)
        : authority(make_test_authority(home / "release-test")),
          server(authority,
                 [this](std::string const&) {
                     std::lock_guard lock(m_mutex);
                     return m_reply;
                 }),
          origin_env("QUILLMERE_RELEASE_ORIGIN", server.origin()),
          downloads_env("QUILLMERE_DOWNLOADS_ORIGIN", "https://downloads.test.invalid"),
          key_env("QUILLMERE_RELEASE_PUBLIC_KEY", signer.public_der_hex()),
          ca_env("QUILLMERE_RELEASE_CA_FILE", authority.ca_file.string())
    {
    }

    // Replaces the reply for later requests; it stays in force until the next call, not for one
    // request only.
    void answer(ServerReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }
    void answer_body(std::string body) { answer(ServerReply { .body = std::move(body) }); }
    void answer_signed(common::Json const& record) { answer_body(signer.signed_record(record)); }

    std::string address() const { return server.origin() + "/.well-known/quillmere.json"; }

    TestSigner signer;
    TestAuthority authority;

private:
    // Declared before the server, whose thread may call the handler as soon as it starts, and so
    // destroyed only after that thread has been joined.
    std::mutex m_mutex;
    ServerReply m_reply { .status = 404, .reason = "Not Found" };

public:
    HttpsServer server;
    quillmere::testing::ScopedEnv origin_env, downloads_env, key_env, ca_env;
};

}
