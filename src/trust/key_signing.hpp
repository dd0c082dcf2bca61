#pragma once

// Private keys for signing TUF metadata, read from PKCS#8 PEM as OpenSSL writes them
// (`openssl genpkey -algorithm ed25519`, or `-algorithm EC -pkeyopt ec_paramgen_curve:P-256`,
// optionally encrypted), and the public halves as metadata lists them. Signatures made here
// verify with key_verification: ed25519, ecdsa-sha2-nistp256 (DER) and rsassa-pss-sha256.

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "trust/key_verification.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace brenmoor::trust {

// The keyid TUF names a key by: the SHA-256 of its canonical JSON form.
std::string key_id(const MetadataKey& key);

// True when the PEM text holds an encrypted private key, which needs a password to read.
bool is_encrypted_private_key(std::string_view pem);

class SigningKey {
  public:
    // `password` is used only for an encrypted key.
    static Result<SigningKey> from_pem(std::string_view pem, std::string_view password);

    enum class Type { ed25519, ecdsa_p256 };
    static Result<SigningKey> generate(Type type);

    const MetadataKey& public_key() const { return public_key_; }
    const std::string& keyid() const { return keyid_; }
    // The signature of `message` in hex, checked against the public half before it is given.
    Result<std::string> sign(std::string_view message) const;
    // The public half as a PEM public key (SubjectPublicKeyInfo).
    std::string public_pem() const;
    // PKCS#8 PEM, encrypted with AES-256 when the password is not empty.
    Result<std::string> private_pem(std::string_view password) const;

  private:
    SigningKey(std::shared_ptr<EVP_PKEY> key, MetadataKey public_key);
    std::shared_ptr<EVP_PKEY> key_;
    MetadataKey public_key_;
    std::string keyid_;
};

// A public key as metadata lists it, from a PEM public key (SubjectPublicKeyInfo, as
// `openssl pkey -pubout` writes it) or from an unencrypted private key.
Result<MetadataKey> read_public_key_pem(std::string_view pem);

}  // namespace brenmoor::trust
