#include "updater/net/retry_after.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace brenmoor::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      platform::WallClock::time_point now) {
    value = trimmed(value);
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), is_digit)) {
        std::uint64_t seconds = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // A number too large for the counter asks for longer than anyone would wait.
        if (error == std::errc::result_out_of_range)
            return std::chrono::seconds::max();
        if (error != std::errc{} || end != value.data() + value.size())
            return std::nullopt;
        constexpr auto kMax = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
        return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMax)));
    }
    // libcurl reads the IMF-fixdate, RFC 850 and asctime forms that HTTP dates may take.
    std::string text(value);
    time_t date = curl_getdate(text.c_str(), nullptr);
    if (date == -1)
        return std::nullopt;
    auto at = platform::WallClock::from_time_t(date);
    if (at <= now)
        return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(at - now);
}

}  // namespace brenmoor::updater
