#include "shell/utf8_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace brenmoor::shell {
namespace {

// Calls visit with each code point; ill-formed sequences come as negative values.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (!visit(c))
            return;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    for_each_code_point(text, [&](UChar32 c) { return valid = c >= 0; });
    return valid;
}

std::string to_valid_utf8(std::string_view text) {
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUTF8String(out);
    return out;
}

bool is_blank(std::string_view text) {
    bool blank = true;
    for_each_code_point(text, [&](UChar32 c) { return blank = c >= 0 && u_isUWhiteSpace(c); });
    return blank;
}

}  // namespace brenmoor::shell
