#include "updater/text/shown_text.hpp"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "metadata/unicode_text.hpp"

namespace brenmoor::text {

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c = 0;
        // U8_NEXT counts in int32_t; a longer text is walked in windows of that size.
        const auto window = static_cast<int32_t>(std::min<int64_t>(length - start, INT32_MAX));
        int32_t step = 0;
        U8_NEXT(bytes + start, step, window, c);
        i = start + step;
        char escaped[16];
        if (c < 0) {
            for (int64_t b = start; b < i; ++b) {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[b]);
                out += escaped;
            }
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            out += escaped;
        } else if (c >= 0x80 && c <= 0x9f) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(step)));
        }
    }
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    if (metadata::is_valid_utf8(text))
        return std::string(text);
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace brenmoor::text
