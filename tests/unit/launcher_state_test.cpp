#include "shell/launcher_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brenmoor::shell {
namespace {

TEST(LauncherStateJson, is_compact_with_members_in_order) {
    LauncherState state{"downloading",
                        "Descargando",
                        "Linux",
                        "1.4.2",
                        std::numeric_limits<std::uint64_t>::max(),
                        0};
    EXPECT_EQ(to_json(state), R"({"phase":"downloading","detail":"Descargando","platform":"Linux",)"
                              R"("version":"1.4.2","done":18446744073709551615,"total":0})");
}

TEST(LauncherStateJson, escapes_quotes_backslashes_and_control_characters_only) {
    struct Case {
        std::string detail;
        std::string json;
    };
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
        LauncherState state{"error", c.detail, "Linux", "", 0, 0};
        EXPECT_EQ(to_json(state), R"({"phase":"error","detail":")" + c.json +
                                      R"(","platform":"Linux","version":"","done":0,"total":0})")
            << c.json;
    }
}

TEST(LauncherStatePhases, only_the_four_working_phases_are_busy) {
    for (auto phase : {"checking", "downloading", "installing", "running"})
        EXPECT_TRUE(is_busy_phase(phase)) << phase;
    for (auto phase : {"ready", "missing", "error", "Checking", "checking ", ""})
        EXPECT_FALSE(is_busy_phase(phase)) << phase;
}

}  // namespace
}  // namespace brenmoor::shell
