/*
 * Hashes a stream with libcrypto, or with libsodium when no libcrypto digest can be started. The
 * constructor makes that choice once, and a null context_ tells the other methods to use
 * fallback_. A libcrypto failure after that is remembered and turns the result into zeros.
 */
#include "common/sha256.h"
#include "common/text.h"

#include <openssl/evp.h>

namespace quillmere::common {

Sha256::Sha256()
{
    context_ = EVP_MD_CTX_new();
    if (context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context_);
        context_ = nullptr;
    }
    if (!context_)
        crypto_hash_sha256_init(&fallback_);
}

Sha256::~Sha256()
{
    if (context_)
        EVP_MD_CTX_free(context_);
}

void Sha256::update(void const* bytes, std::size_t size)
{
    if (!context_) {
        crypto_hash_sha256_update(&fallback_, static_cast<unsigned char const*>(bytes), size);
        return;
    }
    // The flag stays set, since libsodium can't take over midway: its state hasn't seen the
    // earlier bytes.
    if (EVP_DigestUpdate(context_, bytes, size) != 1)
        refused_ = true;
}

std::array<unsigned char, 32> Sha256::finish()
{
    std::array<unsigned char, 32> digest {};
    if (!context_) {
        crypto_hash_sha256_final(&fallback_, digest.data());
        return digest;
    }
    unsigned int length = 0;
    if (refused_ || EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
        digest.fill(0); // a refused step leaves a digest no content has, never a partial one
    return digest;
}

std::string Sha256::finish_hex()
{
    auto digest = finish();
    // Two hex digits per byte, so 64 characters, all '0' after a refused step.
    return hex_lower(std::string_view(reinterpret_cast<char const*>(digest.data()), digest.size()));
}

}
