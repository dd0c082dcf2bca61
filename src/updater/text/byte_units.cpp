#include "updater/text/byte_units.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>

namespace brenmoor::text {
namespace {

// The value divided by 1000 while it reaches 1000 and a larger unit is left, with one decimal.
std::string scaled(double value, std::span<const std::string_view> units) {
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < units.size()) {
        value /= 1000;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f %.*s", value,
                  static_cast<int>(units[unit].size()), units[unit].data());
    return text.data();
}

constexpr std::array<std::string_view, 5> kSymbols{"B", "KB", "MB", "GB", "TB"};
constexpr std::array<std::string_view, 6> kWordUnits{"bytes", "kB", "MB", "GB", "TB", "PB"};
constexpr std::array<std::string_view, 4> kRates{"B/s", "KB/s", "MB/s", "GB/s"};

}  // namespace

std::string byte_size(std::uint64_t bytes) {
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    return scaled(static_cast<double>(bytes), kSymbols);
}

std::string byte_size_in_words(std::uint64_t bytes) {
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    return scaled(static_cast<double>(bytes), kWordUnits);
}

std::string byte_rate(double bytes_per_second) {
    return scaled(bytes_per_second, kRates);
}

std::string spanish_size(std::uint64_t bytes, SizeRounding rounding) {
    const bool giga = bytes >= 1'000'000'000;
    const double units = static_cast<double>(bytes) / (giga ? 1e9 : 1e6);
    // One decimal where it tells something, none in the hundreds.
    const double step = units < 100 ? 10 : 1;
    const double tenths = units * step;
    const double rounded =
        rounding == SizeRounding::up ? std::ceil(tenths - 1e-9) : std::floor(tenths + 1e-9);
    const auto whole = static_cast<std::uint64_t>(rounded);
    std::string number = std::to_string(step == 10 ? whole / 10 : whole);
    if (step == 10 && whole % 10 != 0)
        number += ',' + std::to_string(whole % 10);
    return number + (giga ? " GB" : " MB");
}

}  // namespace brenmoor::text
