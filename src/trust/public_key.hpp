#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::trust {

// minisign's 8-byte key id, which a signature carries to name the key that made it.
using KeyId = std::array<unsigned char, 8>;
using Ed25519PublicKey = std::array<unsigned char, 32>;

struct PublicKey {
    KeyId id{};
    Ed25519PublicKey key{};
    bool operator==(const PublicKey&) const = default;
};

// The keys whose signatures a run accepts; none means manifests are not checked.
using TrustedKeys = std::vector<PublicKey>;

inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kPublicKeyCommentPrefix = "minisign public key ";

// The id as minisign shows it: the little-endian number in 16 upper-case hex digits.
std::string key_id_text(const KeyId& id);

// The base64 line of a minisign public key ("Ed", key id, Ed25519 key).
Result<PublicKey> parse_public_key(std::string_view base64);
std::string public_key_base64(const PublicKey& key);

// A whole .pub file: the untrusted comment line, then the key line.
Result<PublicKey> parse_public_key_file(std::string_view text);
std::string public_key_file(const PublicKey& key);

// Keys separated by spaces, commas or both; empty text gives no key. One malformed key
// fails the whole list, so that a mistyped key never quietly turns checking off; the error's
// text is that entry alone.
Result<TrustedKeys> parse_key_list(std::string_view text);

// Splits text into lines ending in "\n" or "\r\n"; the last line may lack its end.
std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace brenmoor::trust
