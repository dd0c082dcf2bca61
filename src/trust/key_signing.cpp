#include "trust/key_signing.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

#include "trust/canonical_json.hpp"
#include "trust/digest.hpp"
#include "trust/metadata_writing.hpp"

namespace brenmoor::trust {
namespace {

constexpr std::string_view kEncryptedHeader = "-----BEGIN ENCRYPTED PRIVATE KEY-----";
constexpr std::string_view kUnreadableKey = "not a private key in PKCS#8 PEM (or a wrong password)";
constexpr std::string_view kUnreadablePublicKey = "not a PEM public or private key";
constexpr std::string_view kUnsupportedKey =
    "a key of a type TUF metadata is not signed with here (ed25519, EC P-256 or RSA)";
constexpr std::string_view kSigningFailed = "signing failed";
constexpr std::string_view kKeyGenerationFailed = "key generation failed";

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

Bio memory_of(std::string_view text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

bool is_p256(EVP_PKEY* key) {
    char group[64] = {};
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          nullptr) == 1 &&
           std::string_view(group) == "prime256v1";
}

// The key as metadata lists it: ed25519 as hex, the others as a PEM public key.
Result<MetadataKey> metadata_key(EVP_PKEY* key) {
    MetadataKey listed;
    if (EVP_PKEY_is_a(key, "ED25519")) {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != sizeof raw)
            return fail(std::string(kUnsupportedKey));
        return MetadataKey{"ed25519", "ed25519", hex(raw, size)};
    }
    if (EVP_PKEY_is_a(key, "EC") && is_p256(key))
        listed = {"ecdsa", "ecdsa-sha2-nistp256", {}};
    else if (EVP_PKEY_is_a(key, "RSA"))
        listed = {"rsa", "rsassa-pss-sha256", {}};
    else
        return fail(std::string(kUnsupportedKey));
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1)
        return fail(std::string(kUnsupportedKey));
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    listed.public_value.assign(data, static_cast<std::size_t>(size));
    return listed;
}

// OpenSSL asks for a password through this callback only for an encrypted key.
int give_password(char* buffer, int size, int, void* password) {
    const auto* text = static_cast<const std::string_view*>(password);
    if (text->size() > static_cast<std::size_t>(size))
        return -1;
    std::copy(text->begin(), text->end(), buffer);
    return static_cast<int>(text->size());
}

}  // namespace

std::string key_id(const MetadataKey& key) {
    return hex_digest("sha256", canonical_json(key_json(key)).value_or("")).value_or("");
}

bool is_encrypted_private_key(std::string_view pem) {
    return pem.find(kEncryptedHeader) != std::string_view::npos;
}

SigningKey::SigningKey(std::shared_ptr<EVP_PKEY> key, MetadataKey public_key)
    : key_(std::move(key)), public_key_(std::move(public_key)), keyid_(key_id(public_key_)) {}

Result<SigningKey> SigningKey::from_pem(std::string_view pem, std::string_view password) {
    Bio bio = memory_of(pem);
    if (!bio)
        return fail(std::string(kUnreadableKey));
    auto key = owned(PEM_read_bio_PrivateKey(bio.get(), nullptr, give_password, &password));
    if (!key)
        return fail(std::string(kUnreadableKey));
    auto listed = metadata_key(key.get());
    if (!listed)
        return fail(std::move(listed.error()));
    return SigningKey(std::move(key), std::move(*listed));
}

Result<SigningKey> SigningKey::generate(Type type) {
    EVP_PKEY* made = type == Type::ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                                           : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (made == nullptr)
        return fail(std::string(kKeyGenerationFailed));
    auto key = owned(made);
    auto listed = metadata_key(key.get());
    if (!listed)
        return fail(std::move(listed.error()));
    return SigningKey(std::move(key), std::move(*listed));
}

Result<std::string> SigningKey::sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* key_context = nullptr;
    // Ed25519 hashes inside the signature; the others sign a SHA-256 digest.
    const EVP_MD* digest = public_key_.scheme == "ed25519" ? nullptr : EVP_sha256();
    if (!context ||
        EVP_DigestSignInit(context.get(), &key_context, digest, nullptr, key_.get()) != 1)
        return fail(std::string(kSigningFailed));
    if (public_key_.scheme == "rsassa-pss-sha256" &&
        (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) != 1 ||
         EVP_PKEY_CTX_set_rsa_mgf1_md(key_context, EVP_sha256()) != 1 ||
         EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_DIGEST) != 1))
        return fail(std::string(kSigningFailed));
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t size = 0;
    if (EVP_DigestSign(context.get(), nullptr, &size, bytes, message.size()) != 1)
        return fail(std::string(kSigningFailed));
    std::vector<unsigned char> signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, bytes, message.size()) != 1)
        return fail(std::string(kSigningFailed));
    std::string signature_hex = hex(signature.data(), size);
    if (!verify_signature(public_key_, signature_hex, message))
        return fail(std::string(kSigningFailed));
    return signature_hex;
}

std::string SigningKey::public_pem() const {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string> SigningKey::private_pem(std::string_view password) const {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return fail(std::string(kKeyGenerationFailed));
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    std::string secret(password);
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), cipher,
                                      secret.empty() ? nullptr : secret.data(),
                                      static_cast<int>(secret.size()), nullptr, nullptr) != 1)
        return fail(std::string(kKeyGenerationFailed));
    OPENSSL_cleanse(secret.data(), secret.size());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Result<MetadataKey> read_public_key_pem(std::string_view pem) {
    Bio bio = memory_of(pem);
    if (!bio)
        return fail(std::string(kUnreadablePublicKey));
    auto key = owned(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        auto signing = SigningKey::from_pem(pem, {});
        if (!signing)
            return fail(std::string(kUnreadablePublicKey));
        return signing->public_key();
    }
    return metadata_key(key.get());
}

}  // namespace brenmoor::trust
