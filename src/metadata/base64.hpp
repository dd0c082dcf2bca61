#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brenmoor::metadata {

// Standard base64 with its padding, as the key and signature files of minisign carry it.
std::string encode_base64(std::span<const unsigned char> bytes);

// The bytes, or nothing for anything but canonical padded standard base64: no white space,
// no missing or extra padding, no stray bits in the last character.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace brenmoor::metadata
