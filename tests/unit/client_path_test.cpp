/*
 * Feeds tables of paths to the client path check, which either returns the path unchanged or fails
 * with a Spanish message that ends in the refused path. The refused tables cover traversal,
 * characters and device names Windows reserves, the launcher's own name prefix, control characters
 * and broken UTF-8. The accepted table holds near misses of those rules, so a rule that grows too
 * wide fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "metadata/client_path.hpp"

namespace brenmoor::metadata {
namespace {

TEST(ClientPath, refuses_paths_that_leave_the_folder_or_windows_cannot_store) {
    // The explicit length 5 keeps the embedded NUL; without it that string would end at "a/b". The
    // bytes c2 85 and c2 9f encode U+0085 and U+009F, control characters outside ASCII.
    const std::string refused[] = {
        "",
        "/a",
        "a/",
        "a//b",
        "./a",
        "a/./b",
        "a/../b",
        "..",
        ".",
        "C:/x",
        "a\\b",
        "a?",
        "a*b",
        "x|y",
        "a<b",
        "a>b",
        "a\"b",
        "file.",
        "dir /x",
        "dir/name ",
        "con",
        "Con.txt",
        "nul.tar.gz",
        "aux/readme",
        "prn",
        "LPT1",
        "com9.log",
        "x/Lpt5",
        ".brenmoor",
        ".BrenMoor-x",
        "x/.brenmoor.lock",
        ".brenmoor-installed.json",
        "a/b\tc",
        "a/\x7f",
        std::string("a/b\0c", 5),
        "a/x\xc2\x85y",
        "a/x\xc2\x9f",
        // Components that are not ASCII fold through the Unicode mapping too.
        ".BRENMOOR\xc3\x89",
        "x/.Brenmoor-\xc3\xa9",
        // Refused characters and controls after text that is not ASCII.
        "\xc3\xa9/a:b",
        "\xc3\xa9x\x01",
        "\xc3\xa9/x\\y",
    };
    for (const auto& path : refused) {
        auto result = validate_client_path(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().message, "Ruta de actualización inválida: " + path);
    }
}

TEST(ClientPath, accepts_ordinary_names_and_returns_them_unchanged) {
    // COM0, COM10 and LPT0 fall outside the reserved numbers. The fullwidth stop is split from
    // "brenmoor" because a hex escape would otherwise take the following b as one more digit.
    const std::string accepted[] = {
        "a/b.txt",
        ".hidden",
        "a. b",
        "COM0",
        "COM10",
        "LPT0",
        "CONSOLE",
        "xcon",
        "con_x",
        "CON .txt",
        "brenmoor",
        "x.brenmoor",
        "\xc3\xa9/\xc3\xbc.txt",
        "Data/MiXeD/Case.Bin",
        ".brenmoo",
        "\xef\xbc\x8e"
        "brenmoor" /* fullwidth stop */,
        "a/\xc2\xa0x",
        std::string(300, 'a') + "/" + std::string(300, 'b'),
    };
    for (const auto& path : accepted) {
        auto result = validate_client_path(path);
        ASSERT_TRUE(result) << path << ": " << result.error().message;
        EXPECT_EQ(*result, path);
    }
}

TEST(ClientPath, message_names_the_whole_path) {
    EXPECT_EQ(validate_client_path("data//x.bin").error().message,
              "Ruta de actualización inválida: data//x.bin");
    EXPECT_EQ(validate_client_path("").error().message, "Ruta de actualización inválida: ");
}

TEST(ClientPath, malformed_utf8_is_refused) {
    // In order: a byte UTF-8 has no use for, a lead byte with nothing after it, an overlong slash,
    // the surrogate U+D800, and U+110000, one past the last code point.
    const std::string malformed[] = {
        "a/\xff", "a/\xc3", "\xc0\xaf", "a/\xed\xa0\x80" /* surrogate */, "\xf4\x90\x80\x80",
    };
    for (const auto& path : malformed)
        EXPECT_FALSE(validate_client_path(path)) << path;
}

}  // namespace
}  // namespace brenmoor::metadata
