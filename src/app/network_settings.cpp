#include "app/network_settings.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/proxy_settings.hpp"
#include "app/setting_table.hpp"
#include "app/support_log.hpp"
#include "metadata/unicode_text.hpp"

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
    // The unit: K, M or G, each alone or with B or iB after it, or B alone; any case.
    std::uint64_t unit = 1;
    const std::size_t digits_end = text.find_first_not_of("0123456789.");
    std::string suffix;
    for (char c : text.substr(std::min(digits_end, text.size())))
        suffix.push_back(metadata::ascii_lower(c));
    text = text.substr(0, std::min(digits_end, text.size()));
    if (!suffix.empty() && suffix != "b") {
        const std::size_t power = std::string_view("kmg").find(suffix.front());
        const std::string_view rest = std::string_view(suffix).substr(1);
        if (power == std::string_view::npos || !(rest.empty() || rest == "b" || rest == "ib"))
            return std::nullopt;
        unit = 1ull << (10 * (power + 1));
    }
    // Whole and fraction parts; the fraction counts down to whole bytes.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()) ||
        fraction.find('.') != std::string_view::npos || fraction.size() > 9)
        return std::nullopt;
    std::uint64_t count = 0;
    auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), count);
    if (error != std::errc{} || end != whole.data() + whole.size() ||
        count > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::nullopt;
    std::uint64_t parts = 0;
    std::uint64_t scale = 1;
    for (char c : fraction) {
        parts = parts * 10 + static_cast<std::uint64_t>(c - '0');
        scale *= 10;
    }
    // unit is at most 2^30 and parts below 10^9: the product fits.
    const std::uint64_t extra = parts * unit / scale;
    if (count * unit > std::numeric_limits<std::uint64_t>::max() - extra)
        return std::nullopt;
    return count * unit + extra;
}

updater::ClientSettings resolve_client_settings(const SettingsEnvironment& env) {
    updater::ClientSettings settings;
    settings.retry.retries =
        bounded_number(env, kRetriesSetting).value_or(kRetriesSetting.range->fallback);
    settings.stall_limit = std::chrono::seconds(
        bounded_number(env, kStallSecondsSetting).value_or(kStallSecondsSetting.range->fallback));
    if (auto text = env.variable(kMaxRateSetting.name))
        settings.max_rate = parse_byte_rate(*text).value_or(0);
    if (auto text = env.variable(kMinRateSetting.name))
        settings.min_rate = parse_byte_rate(*text).value_or(updater::kDefaultMinRate);
    settings.min_rate_window =
        std::chrono::seconds(bounded_number(env, kMinRateSecondsSetting)
                                 .value_or(kMinRateSecondsSetting.range->fallback));
    return settings;
}

std::string settings_in_force(const SettingsEnvironment& env) {
    std::string text;
    for (const Setting& setting : kSettings) {
        // The keys and the root are named by id with the other settings; their text says less.
        if (setting.name == kTrustedKeysVariable || setting.name == kTufRootSetting.name)
            continue;
        text += text.empty() ? "" : ", ";
        text += setting.name;
        if (auto value = env.variable(setting.name)) {
            text += "=\"" + without_credentials(*value) + "\" (environment)";
        } else {
            const std::string fallback = default_text(setting);
            text += fallback.empty() ? " unset (default)" : '=' + fallback + " (default)";
        }
    }
    for (std::string_view proxy : kProxyVariables) {
        if (auto value = env.variable(proxy))
            text += ", " + std::string(proxy) + "=\"" + without_credentials(*value) + '"';
    }
    return text;
}

std::vector<std::string> setting_warnings(const SettingsEnvironment& env) {
    std::vector<std::string> warnings;
    for (const Setting& setting : kSettings) {
        auto text = env.variable(setting.name);
        if (!text)
            continue;
        bool readable = true;
        if (setting.range)
            readable = bounded_number(env, setting).has_value();
        else if (setting.name == kMaxRateVariable || setting.name == kMinRateVariable)
            readable = parse_byte_rate(*text).has_value();
        if (!readable)
            warnings.push_back(std::string(setting.name) + "=\"" + *text +
                               "\" cannot be read; in force: " + default_text(setting));
    }
    return warnings;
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
