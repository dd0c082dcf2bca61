#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "updater/package/zip_archive.hpp"

namespace brenmoor::updater {
namespace {

using testing::FsOp;
using testing::le32;
using testing::ZipBuilder;
using testing::ZipMethod;

// The sequence of mt19937 is fixed by the standard, so a seed gives the same bytes in every run.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Every entry's name and decompressed content, or the first error.
Result<std::map<std::string, std::string>> read_all(platform::FileSystem& fs,
                                                    const platform::Path& path) {
    auto archive = ZipArchive::open(fs, path);
    if (!archive)
        return fail(archive.error());
    std::map<std::string, std::string> contents;
    std::vector<char> buffer(platform::kChunkSize);
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        auto info = archive->entry(i);
        if (!info)
            return fail(info.error());
        auto reader = archive->open_entry(i);
        if (!reader)
            return fail(reader.error());
        // The member is created before the first read, so an empty entry still appears, with empty
        // content. A second entry of the same name would be appended to the first.
        std::string& content = contents[info->name];
        for (;;) {
            auto n = reader->read(buffer);
            if (!n)
                return fail(n.error());
            // A read of zero bytes marks the end of the entry.
            if (*n == 0)
                break;
            content.append(buffer.data(), *n);
        }
    }
    return contents;
}

class ZipArchiveReading : public ::testing::Test {
  protected:
    ZipArchiveReading() {
        // Stored entries keep the archive as large as its content: many chunks of reading.
        ZipBuilder zip;
        for (unsigned i = 0; i < 4; ++i) {
            std::string name = "Tandril_Data/part" + std::to_string(i);
            // The sizes run from 6,291,456 to 6,294,456 bytes, so the entries do not all end on a
            // round boundary.
            expected[name] = random_bytes((6u << 20) + i * 1000, i);
            zip.add(name, expected[name], ZipMethod::store);
        }
        expected["Tandril_Data/notes.txt"] = std::string(300000, 'n');
        zip.add("Tandril_Data/notes.txt", expected["Tandril_Data/notes.txt"]);
        zip.write(package);
    }

    testing::TempDir dir;
    // Built from dir, so it must stay declared after it. All three members are ready before the
    // constructor's body runs.
    platform::Path package = dir / "package.zip";
    std::map<std::string, std::string> expected;
};

TEST_F(ZipArchiveReading, large_stored_and_deflated_entries_read_back_whole) {
    auto contents = read_all(platform::default_file_system(), package);
    ASSERT_TRUE(contents) << contents.error().message;
    EXPECT_EQ(*contents, expected);
}

TEST(ZipArchive, a_failed_read_of_the_archive_reports_the_file_systems_error) {
    testing::TempDir dir;
    platform::Path package = dir / "package.zip";
    std::map<std::string, std::string> expected{{"a", random_bytes(300000, 1)},
                                                {"b", std::string(500000, 'b')}};
    ZipBuilder().add("a", expected["a"], ZipMethod::store).add("b", expected["b"]).write(package);

    int failures = 0;
    // Each turn fails one read later than the last, until n exceeds the number of reads made. If a
    // full pass makes 10 reads, turns 1 to 10 fail and turn 11 succeeds and ends the loop. The
    // wrapper is new each turn, so no earlier state remains.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        testing::FaultyFileSystem faulty(platform::default_file_system());
        faulty.fail_nth(FsOp::read, n, Error{"disk read error"});
        auto contents = read_all(faulty, package);
        if (contents) {
            EXPECT_EQ(*contents, expected);
            break;
        }
        // The disk's own message must come through, not a complaint about a damaged archive.
        EXPECT_EQ(contents.error().message, "disk read error");
        ++failures;
    }
    // The directory at the end, then each entry's header and data.
    EXPECT_GE(failures, 4);
}

std::string le16(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// An archive of one empty stored entry whose name is written byte for byte, with or without
// the flag that marks it UTF-8 (general purpose bit 11), as another archiver may write it.
std::string one_entry_archive(const std::string& name, bool utf8_flag) {
    const std::string flags = le16(utf8_flag ? 0x800 : 0);
    const std::string name_length = le16(static_cast<unsigned>(name.size()));
    // Method, time, date, CRC-32, compressed and uncompressed size: all zero.
    const std::string zeros = le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + le32(0);
    const std::string local =
        le32(0x04034b50) + le16(20) + flags + zeros + name_length + le16(0) + name;
    const std::string central = le32(0x02014b50) + le16(0x031e) + le16(20) + flags + zeros +
                                name_length + le16(0) + le16(0) + le16(0) + le16(0) +
                                le32(0100644u << 16) + le32(0) + name;
    return local + central + le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) +
           le32(static_cast<std::uint32_t>(central.size())) +
           le32(static_cast<std::uint32_t>(local.size())) + le16(0);
}

// The entry's name as libzip decodes it itself.
std::string libzip_name(const platform::Path& path, zip_flags_t flags) {
    int code = 0;
    zip_t* archive = zip_open(platform::utf8_text(path).c_str(), ZIP_RDONLY, &code);
    if (!archive)
        return "(refused)";
    const char* name = zip_get_name(archive, 0, flags);
    std::string decoded = name ? name : "(none)";
    zip_discard(archive);
    return decoded;
}

// Why names are read raw and decoded here rather than by libzip: its guess agrees but for the
// C0 controls and DEL of a code page 437 name, which it reads as the glyphs a DOS screen drew
// (U+263A, U+2302), names the path rules would then let through; and its strict reading takes
// an unflagged UTF-8 name for code page 437.
TEST(ZipArchiveNames, decode_as_libzip_guesses_but_leave_control_bytes_to_the_path_rules) {
    struct Case {
        const char* what;
        std::string raw;
        bool utf8_flag;
        std::string ours;
        std::string guessed;
        std::string strict;
    };
    const Case cases[] = {
        {"code page 437",
         "\xA4"
         "and\xA3.txt",
         false, "ñandú.txt", "ñandú.txt", "ñandú.txt"},
        {"UTF-8 without the flag", "ñandú.txt", false, "ñandú.txt", "ñandú.txt", "├▒and├║.txt"},
        {"UTF-8 with the flag", "ñandú.txt", true, "ñandú.txt", "ñandú.txt", "ñandú.txt"},
        {"controls in code page 437", "a\x01\x7f\x80", false, "a\x01\x7f\xc3\x87", "a☺⌂Ç", "a☺⌂Ç"},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::Path path = dir / "names.zip";
        testing::write_file(path, one_entry_archive(c.raw, c.utf8_flag));
        auto archive = ZipArchive::open(platform::default_file_system(), path);
        ASSERT_TRUE(archive) << archive.error().message;
        auto info = archive->entry(0);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->name, c.ours);
        EXPECT_EQ(libzip_name(path, ZIP_FL_ENC_GUESS), c.guessed);
        EXPECT_EQ(libzip_name(path, ZIP_FL_ENC_STRICT), c.strict);
    }

    // Every byte of the upper half reads alike in all three.
    std::string upper;
    for (int b = 0x80; b <= 0xFF; ++b)
        upper += static_cast<char>(b);
    const platform::Path all = dir / "upper.zip";
    testing::write_file(all, one_entry_archive(upper, false));
    auto archive = ZipArchive::open(platform::default_file_system(), all);
    ASSERT_TRUE(archive) << archive.error().message;
    auto info = archive->entry(0);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->name, libzip_name(all, ZIP_FL_ENC_GUESS));
    EXPECT_EQ(info->name, libzip_name(all, ZIP_FL_ENC_STRICT));

    // A name flagged UTF-8 that is not: libzip refuses the archive before any name is read.
    const platform::Path flagged = dir / "flagged.zip";
    testing::write_file(flagged, one_entry_archive("\xA4"
                                                   "and\xA3.txt",
                                                   true));
    EXPECT_FALSE(ZipArchive::open(platform::default_file_system(), flagged));
    EXPECT_EQ(libzip_name(flagged, ZIP_FL_ENC_GUESS), "(refused)");
}

}  // namespace
}  // namespace brenmoor::updater
