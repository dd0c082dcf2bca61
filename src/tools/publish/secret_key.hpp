#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "trust/public_key.hpp"

namespace brenmoor::publish {

// An Ed25519 secret key as minisign keeps it: the 32-byte seed, then the public key.
using Ed25519SecretKey = std::array<unsigned char, 64>;

struct SecretKey {
    trust::KeyId id{};
    Ed25519SecretKey key{};

    trust::PublicKey public_key() const;
};

// The cost of deriving the key that encrypts a secret key file (scrypt, as libsodium takes
// it). minisign's own choice is the default; tests take less.
struct KdfLimits {
    std::uint64_t opslimit = 33554432;
    std::uint64_t memlimit = 1073741824;
};

inline constexpr std::string_view kSecretKeyComment = "minisign encrypted secret key";

using PasswordSource = std::function<Result<std::string>()>;

// Reads a minisign secret key file, asking `password` only when the key is encrypted; a
// wrong password shows as a checksum that does not match.
Result<SecretKey> read_secret_key(std::string_view text, const PasswordSource& password);

// The file for the key: encrypted with the password, or, for an empty one, unencrypted as
// `minisign -W` writes it.
Result<std::string> secret_key_file(const SecretKey& key, std::string_view password,
                                    const KdfLimits& limits = {});

}  // namespace brenmoor::publish
