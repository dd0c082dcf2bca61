#include "shell/offline_note.hpp"

#include <array>

#include "platform/clock.hpp"

namespace brenmoor::shell {
namespace {

constexpr std::array<std::string_view, 12> kMonths{
    "enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
    "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
constexpr std::string_view kOf = " de ";

}  // namespace

std::string offline_detail(std::string_view sentence, std::optional<platform::LocalDate> checked,
                           platform::LocalDate today) {
    std::string text(sentence);
    if (!checked || checked->month < 1 || checked->month > 12)
        return text;
    text += kUncheckedSincePrefix;
    text += std::to_string(checked->day);
    text += kOf;
    text += kMonths[checked->month - 1];
    if (checked->year != today.year) {
        text += kOf;
        text += std::to_string(checked->year);
    }
    return text;
}

std::string offline_detail(std::string_view sentence, std::optional<std::uint64_t> checked) {
    const platform::LocalDate today =
        platform::local_date(static_cast<std::int64_t>(platform::unix_seconds_now()));
    if (!checked)
        return offline_detail(sentence, std::nullopt, today);
    return offline_detail(sentence, platform::local_date(static_cast<std::int64_t>(*checked)),
                          today);
}

}  // namespace brenmoor::shell
