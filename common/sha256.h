#pragma once
// A streaming SHA-256. Large files (the removal worker, runtime archives)
// are hashed several times on the way to a decision, so the digest runs on
// the processor's SHA instructions where libcrypto finds them; libsodium's
// portable code is ten times slower on them. Should libcrypto refuse to
// start a digest, libsodium computes the same one.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <sodium.h>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quillmere::common {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 const&) = delete;
    Sha256& operator=(Sha256 const&) = delete;

    void update(void const* bytes, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest; the hasher is spent afterwards.
    std::array<unsigned char, 32> finish();
    std::string finish_hex();

private:
    EVP_MD_CTX* context_ { nullptr };
    bool refused_ { false };
    crypto_hash_sha256_state fallback_ {};
};

// The read size of the file hashers: a few large reads keep the hashing,
// not the system calls, the cost of a pass.
inline constexpr std::size_t kHashReadSize = 1u << 20;

}
