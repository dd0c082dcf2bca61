#include "tools/publish/signing.hpp"

#include <sodium.h>

namespace brenmoor::publish {
namespace {

trust::Ed25519Signature ed25519_sign(const SecretKey& key, std::string_view message) {
    trust::Ed25519Signature signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.key.data());
    return signature;
}

}  // namespace

trust::SignatureFile sign_message(const SecretKey& key, std::string_view message,
                                  std::string trusted_comment) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    trust::SignatureFile file;
    file.untrusted_comment = kSignatureComment;
    file.algorithm = trust::SignatureAlgorithm::prehashed;
    file.key_id = key.id;
    file.signature =
        ed25519_sign(key, {reinterpret_cast<const char*>(digest.data()), digest.size()});
    file.trusted_comment = std::move(trusted_comment);
    file.global_signature = ed25519_sign(key, trust::global_signature_message(file));
    return file;
}

std::string default_trusted_comment(std::uint64_t timestamp, std::string_view file_name) {
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file_name) +
           "\thashed";
}

}  // namespace brenmoor::publish
