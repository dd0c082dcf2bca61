#pragma once

#include <span>
#include <string_view>

#include "platform/result.hpp"
#include "trust/public_key.hpp"
#include "trust/signature_file.hpp"

namespace brenmoor::trust {

// Checks a minisign signature of `message` with the trusted key that its key id names:
// the signature over the message (or its BLAKE2b-512 digest), then the global signature over
// the signature and the trusted comment, so that neither can be swapped.
Status verify_signature(std::string_view message, const SignatureFile& file,
                        std::span<const PublicKey> trusted);

// One Ed25519 check, for both of the signatures above.
bool ed25519_verify(const Ed25519PublicKey& key, const Ed25519Signature& signature,
                    std::string_view message);

}  // namespace brenmoor::trust
