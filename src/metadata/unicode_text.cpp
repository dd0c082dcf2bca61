#include "metadata/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace brenmoor::metadata {
namespace {

std::u16string to_utf16(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), static_cast<int32_t>(utf8.size()),
                         0xFFFD, nullptr, &status);
    std::u16string out(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), length, &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    return out;
}

std::string to_utf8(const std::u16string& utf16) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8WithSub(nullptr, 0, &length, utf16.data(), static_cast<int32_t>(utf16.size()),
                       0xFFFD, nullptr, &status);
    std::string out(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), length, &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    return out;
}

}  // namespace

std::string to_unicode_lower(std::string_view utf8) {
    // The root mapping of ASCII is ASCII's own; most client paths never reach ICU.
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            c = ascii_lower(c);
        return out;
    }
    // ICU counts in int32_t; a text beyond that is far past any manifest cap.
    if (utf8.size() > INT32_MAX / 2)
        return std::string(utf8);
    std::u16string source = to_utf16(utf8);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        u_strToLower(nullptr, 0, source.data(), static_cast<int32_t>(source.size()), "", &status);
    std::u16string lower(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), length, source.data(), static_cast<int32_t>(source.size()), "",
                 &status);
    return to_utf8(lower);
}

bool same_unicode_lower(std::string_view a, std::string_view b) {
    if (is_ascii(a) && is_ascii(b)) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
    }
    return to_unicode_lower(a) == to_unicode_lower(b);
}

bool is_unicode_blank(std::string_view utf8) {
    if (utf8.size() > INT32_MAX)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    // ICU indexes in int32_t; no text this program checks comes near that.
    if (text.size() > INT32_MAX)
        return false;
    if (is_ascii(text))
        return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

}  // namespace brenmoor::metadata
