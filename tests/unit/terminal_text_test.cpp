#include "metadata/terminal_text.hpp"

#include <gtest/gtest.h>

namespace brenmoor::metadata {
namespace {

TEST(TerminalText, control_characters_and_broken_utf8_are_escaped_and_the_rest_kept) {
    struct Row {
        std::string text;
        std::string shown;
    };
    const Row rows[] = {
        {"1.4.2", "1.4.2"},
        {"Actualización cancelada · ñ 日本 🌱", "Actualización cancelada · ñ 日本 🌱"},
        {"2.0\x1b[2J\x1b]0;pwned\x07", "2.0\\x1b[2J\\x1b]0;pwned\\x07"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\u009b31m"},                     // C1 CSI, as UTF-8
        {"nbsp\xc2\xa0ok", "nbsp\xc2\xa0ok"},  // U+00A0 is no control
        {"raw\x9b"
         "31m",
         "raw\\x9b31m"},                     // a lone continuation byte
        {"over\xc0\xaf", "over\\xc0\\xaf"},  // an overlong slash
        {"cut\xe2\x82", "cut\\xe2\\x82"},    // a sequence cut short
    };
    for (const Row& row : rows)
        EXPECT_EQ(escape_control_characters(row.text), row.shown) << row.shown;
}

}  // namespace
}  // namespace brenmoor::metadata
