#include "shell/utf8_text.hpp"

#include <unicode/unistr.h>

#include <cstdint>

#include "metadata/unicode_text.hpp"

namespace brenmoor::shell {

std::string to_valid_utf8(std::string_view text) {
    if (metadata::is_valid_utf8(text))
        return std::string(text);
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace brenmoor::shell
