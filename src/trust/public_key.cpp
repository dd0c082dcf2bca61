#include "trust/public_key.hpp"

#include <algorithm>
#include <cstdio>

#include "metadata/base64.hpp"

namespace brenmoor::trust {
namespace {

constexpr std::string_view kEd25519Algorithm = "Ed";
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::string_view kInvalidPublicKey = "invalid public key: ";
constexpr std::string_view kInvalidPublicKeyFile = "not a minisign public key file";

}  // namespace

std::string key_id_text(const KeyId& id) {
    std::string text;
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", *byte);
        text += digits;
    }
    return text;
}

Result<PublicKey> parse_public_key(std::string_view base64) {
    auto bytes = metadata::decode_base64(base64);
    if (!bytes || bytes->size() != kPublicKeyBytes || !bytes->starts_with(kEd25519Algorithm))
        return fail(std::string(kInvalidPublicKey) + std::string(base64));
    PublicKey key;
    auto at = bytes->begin() + 2;
    std::copy_n(at, key.id.size(), key.id.begin());
    std::copy_n(at + key.id.size(), key.key.size(), key.key.begin());
    return key;
}

std::string public_key_base64(const PublicKey& key) {
    std::array<unsigned char, kPublicKeyBytes> bytes{};
    std::copy(kEd25519Algorithm.begin(), kEd25519Algorithm.end(), bytes.begin());
    std::copy(key.id.begin(), key.id.end(), bytes.begin() + 2);
    std::copy(key.key.begin(), key.key.end(), bytes.begin() + 2 + key.id.size());
    return metadata::encode_base64(bytes);
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
    auto lines = text_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedCommentPrefix))
        return fail(std::string(kInvalidPublicKeyFile));
    return parse_public_key(lines[1]);
}

std::string public_key_file(const PublicKey& key) {
    return std::string(kUntrustedCommentPrefix) + std::string(kPublicKeyCommentPrefix) +
           key_id_text(key.id) + "\n" + public_key_base64(key) + "\n";
}

Result<TrustedKeys> parse_key_list(std::string_view text) {
    TrustedKeys keys;
    auto separator = [](char c) { return c == ' ' || c == ','; };
    for (std::size_t at = 0; at < text.size();) {
        if (separator(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !separator(text[end]))
            ++end;
        auto key = parse_public_key(text.substr(at, end - at));
        if (!key)
            return fail(std::string(text.substr(at, end - at)));
        keys.push_back(*key);
        at = end;
    }
    return keys;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

}  // namespace brenmoor::trust
