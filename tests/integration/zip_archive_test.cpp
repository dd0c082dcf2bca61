#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "updater/package/zip_archive.hpp"

namespace brenmoor::updater {
namespace {

using testing::FsOp;
using testing::ZipBuilder;
using testing::ZipMethod;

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
        std::string& content = contents[info->name];
        for (;;) {
            auto n = reader->read(buffer);
            if (!n)
                return fail(n.error());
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
            expected[name] = random_bytes((6u << 20) + i * 1000, i);
            zip.add(name, expected[name], ZipMethod::store);
        }
        expected["Tandril_Data/notes.txt"] = std::string(300000, 'n');
        zip.add("Tandril_Data/notes.txt", expected["Tandril_Data/notes.txt"]);
        zip.write(package);
    }

    testing::TempDir dir;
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
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        testing::FaultyFileSystem faulty(platform::default_file_system());
        faulty.fail_nth(FsOp::read, n, Error{"disk read error"});
        auto contents = read_all(faulty, package);
        if (contents) {
            EXPECT_EQ(*contents, expected);
            break;
        }
        EXPECT_EQ(contents.error().message, "disk read error");
        ++failures;
    }
    // The directory at the end, then each entry's header and data.
    EXPECT_GE(failures, 4);
}

}  // namespace
}  // namespace brenmoor::updater
