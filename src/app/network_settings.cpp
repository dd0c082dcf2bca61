#include "app/network_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "app/setting_table.hpp"

namespace brenmoor::app {
namespace {

// The variable as a decimal number within its range, or nothing when it is unset or not one.
std::optional<int> bounded_number(const SettingsEnvironment& env, const Setting& setting) {
    const int low = setting.range->low;
    const int high = setting.range->high;
    auto text = env.variable(setting.name);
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
    settings.retry.retries =
        bounded_number(env, kRetriesSetting).value_or(kRetriesSetting.range->fallback);
    settings.stall_limit = std::chrono::seconds(
        bounded_number(env, kStallSecondsSetting).value_or(kStallSecondsSetting.range->fallback));
    if (auto text = env.variable(kMaxRateSetting.name))
        settings.max_rate = parse_byte_rate(*text).value_or(0);
    return settings;
}

updater::CheckBudget resolve_check_budget(const SettingsEnvironment& env) {
    updater::CheckBudget budget;
    budget.first_byte = std::chrono::seconds(bounded_number(env, kCheckFirstByteSetting)
                                                 .value_or(kCheckFirstByteSetting.range->fallback));
    budget.attempts =
        bounded_number(env, kCheckAttemptsSetting).value_or(kCheckAttemptsSetting.range->fallback);
    return budget;
}

}  // namespace brenmoor::app
