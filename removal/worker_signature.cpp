/*
 * Checks and writes the signed trailer at the end of a worker executable. Verification works
 * backwards from the end of the file: the fixed-size tail gives the two name lengths, these give
 * the start of the trailer, and everything before that is hashed. Signing runs the same layout
 * forwards, and both sides build the signed bytes through `signed_message`, so a change to the
 * format must be made in both directions. The descriptor stays open from the first check to the
 * last read.
 */
#include "removal/worker_signature.h"
#include "removal/texts.h"

#include "common/sha256.h"
#include "common/text.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QUILLMERE_WORKER_SIGNING_KEY
#error "QUILLMERE_WORKER_SIGNING_KEY (hex of the worker signer's Ed25519 public key) must be set by the build"
#endif

namespace quillmere::removal {

namespace {

// Signature 64, two length bytes and the 8-byte magic: 74 bytes whose place is known before the
// names' lengths are.
constexpr std::size_t kFixedTail = crypto_sign_BYTES + 2 + 8;

struct Fd {
    int fd { -1 };
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Fills the whole buffer or fails; reaching the end of the file early is a failure. `pread` leaves
// the file offset alone, so reads can come in any order. A size of zero succeeds without reading.
bool read_at(int fd, char* into, std::size_t size, off_t offset)
{
    while (size > 0) {
        auto got = ::pread(fd, into, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

std::string signed_message(unsigned char const (&body_digest)[crypto_hash_sha256_BYTES], std::string_view identifier,
                           std::string_view team)
{
    std::string message(reinterpret_cast<char const*>(body_digest), sizeof body_digest);
    message.append(identifier);
    message.append(team);
    return message;
}

// The SHA-256 of the first `length` bytes, streamed.
bool digest_prefix(int fd, std::uint64_t length, unsigned char (&digest)[crypto_hash_sha256_BYTES])
{
    common::Sha256 hasher;
    std::string buffer(common::kHashReadSize, '\0');
    std::uint64_t done = 0;
    while (done < length) {
        // The last read is cut to what remains, so trailer bytes never enter the hash.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        if (!read_at(fd, buffer.data(), want, static_cast<off_t>(done)))
            return false;
        hasher.update(buffer.data(), want);
        done += want;
    }
    auto finished = hasher.finish();
    std::copy(finished.begin(), finished.end(), digest);
    return true;
}

std::string const& verifying_key()
{
    // Decoded once, on first use. Hex that does not decode gives an empty key, which the length
    // check in verification turns into an invalid signature.
    static std::string const key = common::hex_decode(QUILLMERE_WORKER_SIGNING_KEY).value_or(std::string());
    return key;
}

}

std::expected<void, std::string> verify_controlled_worker_signature(std::filesystem::path const& path)
{
    // `sodium_init` returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return std::unexpected(kSignatureUnverifiable);
    // O_NOFOLLOW refuses a symbolic link as the last path component, and `fstat` then looks at the
    // opened file rather than at the path again.
    Fd file { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(kSignatureUnverifiable);
    auto size = static_cast<std::uint64_t>(info.st_size);
    // Without this check the unsigned subtraction below would wrap for a file shorter than 74
    // bytes.
    if (size < kFixedTail)
        return std::unexpected(kSignatureInvalid);
    std::array<char, kFixedTail> tail {};
    if (!read_at(file.fd, tail.data(), tail.size(), static_cast<off_t>(size - kFixedTail)))
        return std::unexpected(kSignatureUnverifiable);
    if (std::string_view(tail.data() + kFixedTail - 8, 8) != kSignatureMagic)
        return std::unexpected(kSignatureInvalid);
    // Going through `unsigned char` keeps lengths above 127 positive where `char` is signed.
    auto identifier_length = static_cast<unsigned char>(tail[crypto_sign_BYTES]);
    auto team_length = static_cast<unsigned char>(tail[crypto_sign_BYTES + 1]);
    // With the default names of 19 and 10 bytes the trailer is 74 + 29 = 103 bytes, so a file of
    // 1103 bytes has a body of 1000.
    auto trailer = kFixedTail + identifier_length + team_length;
    if (size < trailer)
        return std::unexpected(kSignatureInvalid);
    std::string names(identifier_length + team_length, '\0');
    if (!read_at(file.fd, names.data(), names.size(), static_cast<off_t>(size - trailer)))
        return std::unexpected(kSignatureUnverifiable);
    unsigned char digest[crypto_hash_sha256_BYTES];
    if (!digest_prefix(file.fd, size - trailer, digest))
        return std::unexpected(kSignatureUnverifiable);
    auto identifier = std::string_view(names).substr(0, identifier_length);
    auto team = std::string_view(names).substr(identifier_length);
    auto message = signed_message(digest, identifier, team);
    auto const& key = verifying_key();
    if (key.size() != crypto_sign_PUBLICKEYBYTES
        || crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(tail.data()),
                                       reinterpret_cast<unsigned char const*>(message.data()), message.size(),
                                       reinterpret_cast<unsigned char const*>(key.data()))
            != 0)
        return std::unexpected(kSignatureInvalid);
    // The names are compared after the signature holds, since before that they are just bytes from
    // the file. A valid signature over other names gets its own sentence.
    if (identifier != kWorkerSigningIdentifier || team != kWorkerTeamIdentifier)
        return std::unexpected(kSignerNotQuillmere);
    return {};
}

std::expected<void, std::string> sign_worker_file(std::filesystem::path const& path, std::string_view seed,
                                                  std::string_view identifier, std::string_view team)
{
    // Each name's length is stored in one byte, hence the limit of 255.
    if (sodium_init() < 0 || seed.size() != crypto_sign_SEEDBYTES || identifier.size() > 255 || team.size() > 255)
        return std::unexpected("signing: bad key or names");
    Fd file { ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW) };
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        return std::unexpected("signing: cannot open " + path.native());
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Covers the file as it stands. Signing a signed file again therefore hashes the old trailer
    // as body and adds a second one, and verification reads the last.
    if (!digest_prefix(file.fd, static_cast<std::uint64_t>(info.st_size), digest))
        return std::unexpected("signing: cannot read " + path.native());
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(public_key, secret_key, reinterpret_cast<unsigned char const*>(seed.data()));
    auto message = signed_message(digest, identifier, team);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<unsigned char const*>(message.data()), message.size(),
                         secret_key);
    // Wiped as soon as the signature exists, before the write that may return early.
    sodium_memzero(secret_key, sizeof secret_key);
    std::string trailer;
    trailer.append(identifier);
    trailer.append(team);
    trailer.append(reinterpret_cast<char const*>(signature), sizeof signature);
    trailer.push_back(static_cast<char>(identifier.size()));
    trailer.push_back(static_cast<char>(team.size()));
    trailer.append(kSignatureMagic);
    // A short write counts as a failure, and success is reported only after `fsync`.
    if (::pwrite(file.fd, trailer.data(), trailer.size(), info.st_size) != static_cast<ssize_t>(trailer.size())
        || ::fsync(file.fd) != 0)
        return std::unexpected("signing: cannot write " + path.native());
    return {};
}

}
