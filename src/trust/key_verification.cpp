#include "trust/key_verification.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <optional>
#include <vector>

namespace brenmoor::trust {
namespace {

enum class Scheme { ed25519, ecdsa_p256, rsa_pss, rsa_pkcs1 };

std::optional<Scheme> scheme_of(const MetadataKey& key) {
    if (key.keytype == "ed25519" && key.scheme == "ed25519")
        return Scheme::ed25519;
    if ((key.keytype == "ecdsa" || key.keytype == "ecdsa-sha2-nistp256") &&
        key.scheme == "ecdsa-sha2-nistp256")
        return Scheme::ecdsa_p256;
    if (key.keytype == "rsa" && key.scheme == "rsassa-pss-sha256")
        return Scheme::rsa_pss;
    if (key.keytype == "rsa" && key.scheme == "rsa-pkcs1v15-sha256")
        return Scheme::rsa_pkcs1;
    return std::nullopt;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<unsigned char> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = nibble(hex[2 * i]);
        int low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return out;
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

KeyPtr pem_public_key(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return KeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// The key the scheme names, of the type it names: an RSA key listed as ECDSA is refused.
KeyPtr load_key(Scheme scheme, const std::string& value) {
    if (scheme == Scheme::ed25519) {
        auto raw = from_hex(value);
        if (!raw || raw->size() != 32)
            return nullptr;
        return KeyPtr(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size()));
    }
    KeyPtr key = pem_public_key(value);
    if (!key)
        return nullptr;
    if (scheme == Scheme::ecdsa_p256) {
        char group[64] = {};
        if (!EVP_PKEY_is_a(key.get(), "EC") ||
            EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group,
                                           sizeof group, nullptr) != 1 ||
            std::string_view(group) != "prime256v1")
            return nullptr;
        return key;
    }
    return EVP_PKEY_is_a(key.get(), "RSA") ? std::move(key) : nullptr;
}

}  // namespace

bool is_supported(const MetadataKey& key) {
    return scheme_of(key).has_value();
}

bool verify_signature(const MetadataKey& key, std::string_view signature_hex,
                      std::string_view message) {
    auto scheme = scheme_of(key);
    auto signature = from_hex(signature_hex);
    if (!scheme || !signature || signature->empty())
        return false;
    KeyPtr pkey = load_key(*scheme, key.public_value);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context)
        return false;
    // Ed25519 hashes inside the signature; the others sign a SHA-256 digest.
    const EVP_MD* digest = *scheme == Scheme::ed25519 ? nullptr : EVP_sha256();
    EVP_PKEY_CTX* key_context = nullptr;
    if (EVP_DigestVerifyInit(context.get(), &key_context, digest, nullptr, pkey.get()) != 1)
        return false;
    if (*scheme == Scheme::rsa_pss) {
        // The salt length is read from the signature, as the reference implementation verifies.
        if (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(key_context, EVP_sha256()) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_AUTO) != 1)
            return false;
    } else if (*scheme == Scheme::rsa_pkcs1) {
        if (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PADDING) != 1)
            return false;
    }
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace brenmoor::trust
