#pragma once

// Header only: it uses the publisher's signing code, which the test suites link besides this
// support library.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>

#include "tools/publish/key_generation.hpp"
#include "tools/publish/signing.hpp"
#include "trust/public_key.hpp"
#include "trust/signature_file.hpp"

namespace brenmoor::testing {

// A fresh key pair that signs as brenmoor-publish does.
class SigningKey {
  public:
    SigningKey() {
        auto key = publish::generate_secret_key();
        EXPECT_TRUE(key) << key.error().message;
        secret_ = *key;
    }

    trust::PublicKey public_key() const { return secret_.public_key(); }
    const publish::SecretKey& secret() const { return secret_; }

    trust::SignatureFile signature(std::string_view message,
                                   std::string comment = "timestamp:1\tfile:manifest.json") const {
        return publish::sign_message(secret_, message, std::move(comment));
    }
    std::string sign(std::string_view message) const {
        return trust::signature_file_text(signature(message));
    }
    // minisign's legacy form, whose signature covers the message itself.
    std::string sign_legacy(std::string_view message) const {
        trust::SignatureFile file = signature(message);
        file.algorithm = trust::SignatureAlgorithm::legacy;
        file.signature = ed25519(message);
        file.global_signature = ed25519(trust::global_signature_message(file));
        return trust::signature_file_text(file);
    }

  private:
    trust::Ed25519Signature ed25519(std::string_view message) const {
        trust::Ed25519Signature out{};
        crypto_sign_detached(out.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_.key.data());
        return out;
    }

    publish::SecretKey secret_;
};

}  // namespace brenmoor::testing
