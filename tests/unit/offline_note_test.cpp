#include "shell/offline_note.hpp"

#include <gtest/gtest.h>

#include "app/offline_detail.hpp"

namespace brenmoor::shell {
namespace {

using platform::LocalDate;

TEST(OfflineNote, says_since_when_the_installed_build_was_not_checked) {
    const struct {
        std::optional<LocalDate> checked;
        LocalDate today;
        std::string_view expected;
    } cases[] = {
        {std::nullopt, {2026, 3, 1}, "Sin conexión: puedes jugar la versión instalada"},
        {LocalDate{2026, 1, 3},
         {2026, 3, 1},
         "Sin conexión: puedes jugar la versión instalada. Sin comprobar desde el 3 de enero"},
        {LocalDate{2026, 3, 1},
         {2026, 3, 1},
         "Sin conexión: puedes jugar la versión instalada. Sin comprobar desde el 1 de marzo"},
        {LocalDate{2025, 12, 31},
         {2026, 1, 1},
         "Sin conexión: puedes jugar la versión instalada. Sin comprobar desde el 31 de "
         "diciembre de 2025"},
        {LocalDate{2026, 9, 15},
         {2026, 10, 2},
         "Sin conexión: puedes jugar la versión instalada. Sin comprobar desde el 15 de "
         "septiembre"},
        // A clock set back since the check still names the year.
        {LocalDate{2027, 5, 2},
         {2026, 5, 2},
         "Sin conexión: puedes jugar la versión instalada. Sin comprobar desde el 2 de mayo de "
         "2027"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offline_detail(app::kOfflineOutOfReach, c.checked, c.today), c.expected);
}

TEST(OfflineNote, reads_a_moment_in_the_local_time_zone) {
    // 2021-01-03T12:00:00Z is the 3rd of January from UTC-11 to UTC+11.
    const std::string text =
        offline_detail(app::kOfflineBusy, std::optional<std::uint64_t>(1609675200));
    EXPECT_TRUE(text.ends_with(". Sin comprobar desde el 3 de enero de 2021")) << text;
}

}  // namespace
}  // namespace brenmoor::shell
