/*
 * Pins the text that to_json produces for a LauncherState, and the names and busy flags of the
 * launcher's phases. The JSON tests build a state from positional members and compare the whole
 * output, so a moved, renamed or added member shows up at once. The last test goes through a table
 * of phases row by row and then checks how the updater's phases map to the launcher's.
 */
#include "shell/launcher_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brenmoor::shell {
namespace {

TEST(LauncherStateJson, is_compact_with_members_in_order) {
    // The done value is the largest 64-bit number, which a trip through a double would round to
    // 18446744073709551616. It also exceeds the total of 0, and both must be written as given. The
    // last member is left out and has to appear as lock_held false.
    LauncherState state{LauncherPhase::downloading,
                        "Descargando",
                        "Linux",
                        "1.4.2",
                        std::numeric_limits<std::uint64_t>::max(),
                        0,
                        true};
    EXPECT_EQ(to_json(state), R"({"phase":"downloading","detail":"Descargando","platform":"Linux",)"
                              R"("version":"1.4.2","done":18446744073709551615,"total":0,)"
                              R"("first_install":true,"lock_held":false})");
}

TEST(LauncherStateJson, escapes_quotes_backslashes_and_control_characters_only) {
    struct Case {
        std::string detail;
        std::string json;
    };
    // The length 7 keeps the zero byte inside the string, where a plain C string would end after
    // "nul". The slash and byte 0x7F must pass through unescaped.
    const Case cases[] = {
        {"say \"hi\"", R"(say \"hi\")"},
        {"C:\\Juegos", R"(C:\\Juegos)"},
        {"a\nb\tc\rd", R"(a\nb\tc\rd)"},
        {std::string("\x01\x1f", 2), R"(\u0001\u001F)"},
        {std::string("nul\0end", 7), R"(nul\u0000end)"},
        {"Verificando archivos · 3/10 ñ 😀", "Verificando archivos · 3/10 ñ 😀"},
        {"a/b\x7f", "a/b\x7f"},
        // A raw file name that is not UTF-8 cannot reach the page as it is.
        {"ruta \xff\xfe.bin", "ruta \xef\xbf\xbd\xef\xbf\xbd.bin"},
    };
    for (const Case& c : cases) {
        LauncherState state{LauncherPhase::error, c.detail, "Linux", "", 0, 0};
        EXPECT_EQ(to_json(state), R"({"phase":"error","detail":")" + c.json +
                                      R"(","platform":"Linux","version":"","done":0,"total":0,)"
                                      R"("first_install":false,"lock_held":false})")
            << c.json;
    }
}

TEST(LauncherStatePhases, have_the_page_names_and_only_the_four_working_ones_are_busy) {
    struct Case {
        LauncherPhase phase;
        std::string_view text;
        bool busy;
    };
    const Case cases[] = {
        {LauncherPhase::checking, "checking", true},
        {LauncherPhase::downloading, "downloading", true},
        {LauncherPhase::installing, "installing", true},
        {LauncherPhase::running, "running", true},
        {LauncherPhase::ready, "ready", false},
        {LauncherPhase::missing, "missing", false},
        {LauncherPhase::error, "error", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(phase_text(c.phase), c.text);
        EXPECT_EQ(is_busy_phase(c.phase), c.busy) << c.text;
    }
    EXPECT_EQ(launcher_phase(updater::RunPhase::checking), LauncherPhase::checking);
    EXPECT_EQ(launcher_phase(updater::RunPhase::downloading), LauncherPhase::downloading);
    EXPECT_EQ(launcher_phase(updater::RunPhase::installing), LauncherPhase::installing);
}

}  // namespace
}  // namespace brenmoor::shell
