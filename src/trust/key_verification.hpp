#pragma once

// Public keys as TUF metadata lists them, and the check of one signature by one key. Key types
// and schemes: ed25519 (hex public key), ecdsa-sha2-nistp256 (PEM public key, DER signature;
// the key type may also read "ecdsa"), rsassa-pss-sha256 and rsa-pkcs1v15-sha256 (PEM).

#include <string>
#include <string_view>

namespace brenmoor::trust {

struct PublicKey {
    std::string keytype;
    std::string scheme;
    std::string public_value;  // keyval.public as written

    bool operator==(const PublicKey&) const = default;
    auto operator<=>(const PublicKey&) const = default;
};

// The key's type and scheme are ones this client can check.
bool is_supported(const PublicKey& key);

// True when `signature_hex` is the key's valid signature of `message`; any fault (an unknown
// scheme, a malformed key or signature) reads as no signature.
bool verify_signature(const PublicKey& key, std::string_view signature_hex,
                      std::string_view message);

}  // namespace brenmoor::trust
