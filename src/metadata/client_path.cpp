#include "metadata/client_path.hpp"

#include <unicode/utf8.h>

#include <array>
#include <climits>
#include <cstdint>

#include "metadata/unicode_text.hpp"

namespace brenmoor::metadata {
namespace {

// What one byte of a path can be, as a table so that a path is scanned once without a branch
// per byte: refused anywhere, or a byte the code point check must look at (a control
// character or part of a multi-byte sequence).
constexpr std::uint8_t kRefusedByte = 1;
constexpr std::uint8_t kCheckedByte = 2;
constexpr auto kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (char c : std::string_view("\\:<>\"|?*"))
        table[static_cast<unsigned char>(c)] = kRefusedByte;
    for (unsigned byte = 0; byte < 256; ++byte) {
        if (byte < 0x20 || byte >= 0x7f)
            table[byte] = kCheckedByte;
    }
    return table;
}();
constexpr std::string_view kReservedPrefix = ".brenmoor";

bool is_control(UChar32 c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Every code point decodes and none is a control character; "/" is neither, so the check
// over the whole path equals the check per component.
bool code_points_allowed(std::string_view path) {
    if (path.size() > INT32_MAX)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
    const auto length = static_cast<int32_t>(path.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = bytes[i];
        if (c < 0x80) {
            ++i;
        } else {
            U8_NEXT(bytes, i, length, c);
        }
        if (c < 0 || is_control(c))
            return false;
    }
    return true;
}

bool names_device(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    if (stem.size() != 3 && stem.size() != 4)
        return false;
    std::string lower;
    for (char c : stem)
        lower.push_back(ascii_lower(c));
    if (lower.size() == 3)
        return lower == "con" || lower == "prn" || lower == "aux" || lower == "nul";
    return (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

bool has_reserved_prefix(std::string_view component) {
    if (!is_ascii(component))
        return to_unicode_lower(component).starts_with(kReservedPrefix);
    if (component.size() < kReservedPrefix.size())
        return false;
    for (std::size_t i = 0; i < kReservedPrefix.size(); ++i) {
        if (ascii_lower(component[i]) != kReservedPrefix[i])
            return false;
    }
    return true;
}

bool component_allowed(std::string_view component) {
    if (component.empty())
        return false;
    // A last "." also refuses the components "." and "..".
    char last = component.back();
    if (last == '.' || last == ' ')
        return false;
    if (has_reserved_prefix(component))
        return false;
    return !names_device(component);
}

}  // namespace

bool is_valid_client_path(std::string_view path) {
    if (path.empty() || path.front() == '/')
        return false;
    std::uint8_t classes = 0;
    for (char c : path)
        classes |= kByteClass[static_cast<unsigned char>(c)];
    if (classes & kRefusedByte)
        return false;
    // Plain printable ASCII decodes, and holds no control character.
    if ((classes & kCheckedByte) && !code_points_allowed(path))
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        if (!component_allowed(path.substr(start, end - start)))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

Error invalid_path_error(std::string_view path) {
    std::string message(kInvalidPathMessage);
    message.append(path);
    return Error{std::move(message)};
}

Result<std::string> validate_client_path(std::string_view path) {
    if (!is_valid_client_path(path))
        return fail(invalid_path_error(path));
    return std::string(path);
}

}  // namespace brenmoor::metadata
