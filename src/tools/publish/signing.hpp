#pragma once

#include <string>
#include <string_view>

#include "tools/publish/secret_key.hpp"
#include "trust/signature_file.hpp"

namespace brenmoor::publish {

inline constexpr std::string_view kSignatureComment = "signature from brenmoor-publish";

// A minisign signature of `message` in its default, prehashed form: Ed25519 over the
// BLAKE2b-512 digest, and the global signature over that signature and the trusted comment.
trust::SignatureFile sign_message(const SecretKey& key, std::string_view message,
                                  std::string trusted_comment);

// The trusted comment minisign would write for a file of that name signed at that time.
std::string default_trusted_comment(std::uint64_t timestamp, std::string_view file_name);

}  // namespace brenmoor::publish
