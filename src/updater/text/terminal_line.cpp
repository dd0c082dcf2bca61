#include "updater/text/terminal_line.hpp"

namespace brenmoor::text {
namespace {

constexpr std::string_view kEllipsis = "…";

bool starts_character(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

std::size_t columns_of(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        count += starts_character(c);
    return count;
}

std::string fitted(std::string_view text, std::size_t width) {
    if (columns_of(text) <= width)
        return std::string(text);
    if (width == 0)
        return {};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (starts_character(text[i]) && ++kept == width)
            return std::string(text.substr(0, i)) + std::string(kEllipsis);
    }
    return std::string(text);
}

}  // namespace brenmoor::text
