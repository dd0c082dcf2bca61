#pragma once

// Public keys as TUF metadata lists them, and the check of one signature by one key. Key types
// and schemes: ed25519 (hex public key), ecdsa-sha2-nistp256 (PEM public key, DER signature;
// the key type may also read "ecdsa"), rsassa-pss-sha256 and rsa-pkcs1v15-sha256 (PEM).

#include <string>
#include <string_view>

namespace brenmoor::trust {

// A public key as root and delegations list it.
struct MetadataKey {
    std::string keytype;
    std::string scheme;
    std::string public_value;  // keyval.public as written

    bool operator==(const MetadataKey&) const = default;
    auto operator<=>(const MetadataKey&) const = default;
};

// The key's type and scheme are ones this client can check.
bool is_supported(const MetadataKey& key);

// True when `signature_hex` is the key's valid signature of `message`; any fault (an unknown
// scheme, a malformed key or signature) reads as no signature.
bool verify_signature(const MetadataKey& key, std::string_view signature_hex,
                      std::string_view message);

}  // namespace brenmoor::trust
