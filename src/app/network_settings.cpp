#include "app/network_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace brenmoor::app {
namespace {

// The variable as a decimal number within [low, high], or nothing when it is unset or not one.
std::optional<int> bounded_number(const SettingsEnvironment& env, std::string_view name, int low,
                                  int high) {
    auto text = env.variable(name);
    if (!text || text->empty() ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error == std::errc::result_out_of_range)
        return high;
    if (error != std::errc{} || end != text->data() + text->size())
        return std::nullopt;
    return static_cast<int>(std::clamp<std::uint64_t>(value, low, high));
}

}  // namespace

std::optional<std::uint64_t> parse_byte_rate(std::string_view text) {
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k':
                unit = 1ull << 10;
                break;
            case 'M':
            case 'm':
                unit = 1ull << 20;
                break;
            case 'G':
            case 'g':
                unit = 1ull << 30;
                break;
            default:
                break;
        }
        if (unit > 1)
            text.remove_suffix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc{} || end != text.data() + text.size() ||
        count > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::nullopt;
    return count * unit;
}

updater::ClientSettings resolve_client_settings(const SettingsEnvironment& env) {
    updater::ClientSettings settings;
    if (auto retries = bounded_number(env, kRetriesVariable, 0, updater::kMaxRetries))
        settings.retry.retries = *retries;
    if (auto stall = bounded_number(env, kStallSecondsVariable, kMinStallSeconds, kMaxStallSeconds))
        settings.stall_limit = std::chrono::seconds(*stall);
    if (auto text = env.variable(kMaxRateVariable))
        settings.max_rate = parse_byte_rate(*text).value_or(0);
    return settings;
}

updater::CheckBudget resolve_check_budget(const SettingsEnvironment& env) {
    updater::CheckBudget budget;
    if (auto seconds = bounded_number(env, kCheckFirstByteVariable, kMinCheckFirstByteSeconds,
                                      kMaxCheckFirstByteSeconds))
        budget.first_byte = std::chrono::seconds(*seconds);
    if (auto attempts = bounded_number(env, kCheckAttemptsVariable, 1, kMaxCheckAttempts))
        budget.attempts = *attempts;
    return budget;
}

}  // namespace brenmoor::app
