#include <gtest/gtest.h>

#include <string>

#include "updater/text/shown_text.hpp"

namespace brenmoor {
namespace {

TEST(EscapeControlCharacters, leaves_printable_text_and_escapes_the_rest) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Versión 1.4 · ñ 漢字 \\ \"", "Versión 1.4 · ñ 漢字 \\ \""},
        {"a\x1b[2Jb\r\n\t", "a\\x1b[2Jb\\r\\n\\t"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"c1 \xc2\x85 \xc2\x9b \xc2\x9f, not \xc2\xa0", "c1 \\u0085 \\u009b \\u009f, not \xc2\xa0"},
        {"raw \x9b, cut \xe2\x82, overlong \xc0\xaf",
         "raw \\x9b, cut \\xe2\\x82, overlong \\xc0\\xaf"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::escape_control_characters(c.text), c.shown) << c.shown;
}

TEST(ToValidUtf8, replaces_each_ill_formed_sequence_and_keeps_the_rest) {
    EXPECT_EQ(text::to_valid_utf8("Versión \x1b ok"), "Versión \x1b ok");
    EXPECT_EQ(text::to_valid_utf8("raw \x9b, cut \xe2\x82."), "raw \uFFFD, cut \uFFFD.");
}

}  // namespace
}  // namespace brenmoor
