#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "trust/public_key.hpp"

namespace brenmoor::trust {

using Ed25519Signature = std::array<unsigned char, 64>;

// What the signature is made over: the BLAKE2b-512 digest of the file ("ED", minisign's
// default) or the file itself ("Ed", its legacy form).
enum class SignatureAlgorithm { prehashed, legacy };

inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// A minisign signature file: an untrusted comment line, the signature line, a trusted comment
// line and the global signature, which covers the signature and the trusted comment.
struct SignatureFile {
    std::string untrusted_comment;
    SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
    KeyId key_id{};
    Ed25519Signature signature{};
    std::string trusted_comment;
    Ed25519Signature global_signature{};
};

// Strict reading: exactly the four lines, each "\n" ended (the last may lack it); as minisign
// reads them, a line ends at its first carriage return (or NUL), so "\r\n" ends work too.
Result<SignatureFile> parse_signature_file(std::string_view text);
std::string signature_file_text(const SignatureFile& file);

// What the global signature is made over: the signature's 64 bytes, then the comment.
std::string global_signature_message(const SignatureFile& file);

}  // namespace brenmoor::trust
