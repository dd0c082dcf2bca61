#include "trust/signature_check.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace brenmoor::trust {
namespace {

constexpr std::string_view kUnknownKey = "signed by a key that is not trusted: ";
constexpr std::string_view kSignatureMismatch = "the signature does not match";
constexpr std::string_view kCommentMismatch = "the trusted comment does not match its signature";
constexpr std::string_view kDigestFailure = "BLAKE2b-512 digest failed";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::optional<std::string> blake2b_512(std::string_view message) {
    std::string digest(64, '\0');
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), reinterpret_cast<unsigned char*>(digest.data()),
                   &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size())
        return std::nullopt;
    return digest;
}

}  // namespace

bool ed25519_verify(const Ed25519PublicKey& key, const Ed25519Signature& signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!pkey || !context)
        return false;
    // Ed25519 hashes the message itself: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

Status verify_signature(std::string_view message, const SignatureFile& file,
                        std::span<const PublicKey> trusted) {
    auto named = [&](const PublicKey& key) { return key.id == file.key_id; };
    if (std::ranges::none_of(trusted, named))
        return fail(std::string(kUnknownKey) + key_id_text(file.key_id));
    std::optional<std::string> digest;
    if (file.algorithm == SignatureAlgorithm::prehashed) {
        digest = blake2b_512(message);
        if (!digest)
            return fail(std::string(kDigestFailure));
        message = *digest;
    }
    // Ids are not secret: a second key that takes a trusted key's id must not shadow it.
    Status outcome = fail(std::string(kSignatureMismatch));
    for (const PublicKey& key : trusted) {
        if (!named(key))
            continue;
        if (!ed25519_verify(key.key, file.signature, message))
            continue;
        if (ed25519_verify(key.key, file.global_signature, global_signature_message(file)))
            return {};
        outcome = fail(std::string(kCommentMismatch));
    }
    return outcome;
}

}  // namespace brenmoor::trust
