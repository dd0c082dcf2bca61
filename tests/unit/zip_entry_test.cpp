#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "metadata/unicode_text.hpp"
#include "support/temp_dir.hpp"
#include "updater/package/cp437.hpp"
#include "updater/package/zip_archive.hpp"

namespace brenmoor {
namespace {

using metadata::is_valid_utf8;
using updater::cp437_to_utf8;
using updater::entry_unix_mode;

// Python's cp437 codec above 0x80, by rows of 16 bytes; below, it is ASCII.
const std::string kPythonCp437High =
    "ÇüéâäàåçêëèïîìÄÅ"        // 0x80
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"        // 0x90
    "áíóúñÑªº¿⌐¬½¼¡«»"        // 0xA0
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"        // 0xB0
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"        // 0xC0
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"        // 0xD0
    "αßΓπΣσµτΦΘΩδ∞φε∩"        // 0xE0
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";  // 0xF0

TEST(Cp437, every_byte_decodes_as_pythons_cp437_codec_does) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b)
        all_bytes += static_cast<char>(b);
    const std::string reference = all_bytes.substr(0, 128) + kPythonCp437High;
    EXPECT_EQ(cp437_to_utf8(all_bytes), reference);

#ifndef _WIN32
    // The table, checked against the codec itself where python3 runs.
    testing::TempDir dir;
    const auto out = dir / "reference";
    const std::string command =
        "python3 -c \"import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp437')"
        ".encode('utf-8'))\" > '" +
        out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) == 0) {
        EXPECT_EQ(testing::read_file(out), reference);
    }
#endif
}

TEST(Cp437, dos_names_read_as_their_letters) {
    // The literal is split because a hex escape takes in every hex digit that follows, so the "a"
    // of "and" would join \xA4.
    EXPECT_EQ(cp437_to_utf8("\xA4"
                            "and\xA3.txt"),
              "ñandú.txt");
    EXPECT_EQ(cp437_to_utf8("Ni\xA4o/\x90"
                            "clair \xA8?"),
              "Niño/Éclair ¿?");
    EXPECT_EQ(cp437_to_utf8(""), "");
}

TEST(Utf8, validity) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // An overlong form spells a character in more bytes than it needs: C0 AF carries the bits of
    // 0x2F, the slash. The explicit length 3 keeps the bytes after the NUL.
    const Case cases[] = {
        {"", true},
        {"plain/ascii.txt", true},
        {"\xC3\xA9", true},          // é
        {"\xE2\x82\xAC", true},      // €
        {"\xF0\x9F\x8E\xAE", true},  // U+1F3AE
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xA4"
         "and\xA3",
         false},          // code page 437 bytes
        {"\xC3", false},  // cut short
        {"\xE2\x82", false},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/"
        {"\xF0\x80\x80\xAF", false},  // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3\x28", false},             // bad continuation
        {"\x80", false},                 // lone continuation
        {std::string("a\0b", 3), true},  // NUL is a code point; the path rules refuse it
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(ZipEntryMode, follows_the_system_that_made_the_entry) {
    struct Case {
        std::uint8_t system;
        std::uint32_t attributes;
        std::optional<std::uint32_t> mode;
    };
    // Unix and Macintosh entries keep the mode in the high 16 bits. For DOS, 0x10 marks a
    // directory and 0x01 read-only, which clears the write bits: 0664 becomes 0444 and 0775
    // becomes 0555. A mode of 0 differs from nullopt, which is expected when the attributes are
    // all zero or the system is NTFS.
    const Case cases[] = {
        {ZIP_OPSYS_UNIX, 0100755u << 16, 0100755},
        {ZIP_OPSYS_UNIX, 0120777u << 16, 0120777},
        {ZIP_OPSYS_UNIX, 0x20, 0},  // only DOS bits: no file type
        {ZIP_OPSYS_DOS, 0x20, 0100664},
        {ZIP_OPSYS_DOS, 0x21, 0100444},
        {ZIP_OPSYS_DOS, 0x10, 040775},
        {ZIP_OPSYS_DOS, 0x11, 040555},
        {ZIP_OPSYS_DOS, (0120777u << 16) | 0x20, 0100664},  // high bits mean nothing to DOS
        {ZIP_OPSYS_MACINTOSH, 0120777u << 16, 0120777},
        {ZIP_OPSYS_WINDOWS_NTFS, 0x20, std::nullopt},
        {ZIP_OPSYS_UNIX, 0, std::nullopt},
        {ZIP_OPSYS_DOS, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry_unix_mode(c.system, c.attributes), c.mode)
            << int(c.system) << " " << c.attributes;
}

}  // namespace
}  // namespace brenmoor
