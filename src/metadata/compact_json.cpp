#include "metadata/compact_json.hpp"

#include <cstring>
#include <limits>

namespace brenmoor::metadata::json {

bool CompactCursor::literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected)
        return false;
    at_ += expected.size();
    return true;
}

bool CompactCursor::plain_string(std::string_view& out) {
    if (!next_is('"'))
        return false;
    const char* begin = text_.data() + at_ + 1;
    const std::size_t left = text_.size() - at_ - 1;
    const void* quote = std::memchr(begin, '"', left);
    if (quote == nullptr)
        return false;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(quote) - begin);
    // One pass without branches per byte: anything below a space, above '~', or a backslash.
    unsigned bad = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(begin[i]);
        bad |= static_cast<unsigned>(byte < 0x20) | static_cast<unsigned>(byte > 0x7e) |
               static_cast<unsigned>(byte == '\\');
    }
    if (bad != 0)
        return false;
    out = std::string_view(begin, length);
    at_ += length + 2;
    return true;
}

template <typename T>
bool CompactCursor::unsigned_number(T& out) {
    constexpr T kMax = std::numeric_limits<T>::max();
    const std::size_t start = at_;
    auto is_digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
    // Up to 19 digits always fit 64 bits, which are cheaper to multiply than 128.
    std::uint64_t head = 0;
    while (at_ - start < 19 && is_digit())
        head = head * 10 + static_cast<unsigned>(text_[at_++] - '0');
    if (head > kMax)
        return false;
    T number = static_cast<T>(head);
    while (is_digit()) {
        const auto digit = static_cast<unsigned>(text_[at_] - '0');
        if (number > (kMax - digit) / 10)
            return false;
        number = static_cast<T>(number * 10 + digit);
        ++at_;
    }
    const std::size_t digits = at_ - start;
    // JSON writes no leading zero; a fraction or an exponent is not an integer here.
    if (digits == 0 || (digits > 1 && text_[start] == '0'))
        return false;
    if (next_is('.') || next_is('e') || next_is('E'))
        return false;
    out = number;
    return true;
}

template bool CompactCursor::unsigned_number(std::uint32_t&);
template bool CompactCursor::unsigned_number(std::uint64_t&);
template bool CompactCursor::unsigned_number(unsigned __int128&);

bool CompactCursor::boolean(bool& out) {
    if (literal("true")) {
        out = true;
        return true;
    }
    if (literal("false")) {
        out = false;
        return true;
    }
    return false;
}

}  // namespace brenmoor::metadata::json
