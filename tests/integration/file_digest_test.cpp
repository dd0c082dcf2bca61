/*
 * Checks that the SHA-256 of a file equals that of its bytes, whatever the file's length and
 * however the bytes are split, and that file errors reach the caller. Known digests anchor the
 * results, and longer content is compared with sha256_hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "metadata/file_digest.hpp"
#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::metadata {
namespace {

using testing::FsOp;
using testing::TempDir;

TEST(FileDigest, known_digests_of_files) {
    TempDir dir;
    auto& fs = platform::default_file_system();
    testing::write_file(dir / "empty", "");
    testing::write_file(dir / "abc", "abc");
    // These are the published digests of the empty input and of "abc", so they do not depend on
    // the code under test.
    EXPECT_EQ(*sha256_file(fs, dir / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*sha256_file(fs, dir / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(FileDigest, files_spanning_several_buffers_match_the_digest_of_their_bytes) {
    TempDir dir;
    // One byte past two full buffers, so the last read is short.
    std::string content(2 * platform::kChunkSize + 1, '\0');
    // Neighbouring bytes differ (7, 38, 69 and so on), so a byte dropped or read twice shifts the
    // pattern and changes the digest.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + 7);
    testing::write_file(dir / "big", content);
    EXPECT_EQ(*sha256_file(platform::default_file_system(), dir / "big"), sha256_hex(content));

    Sha256 pieces;
    // Five bytes do not fill a 64-byte SHA-256 block, so the second update has to continue a
    // partly filled one.
    pieces.update(std::string_view(content).substr(0, 5));
    pieces.update(std::string_view(content).substr(5));
    EXPECT_EQ(pieces.hex_digest(), sha256_hex(content));
}

TEST(FileDigest, open_and_read_errors_are_returned) {
    TempDir dir;
    auto missing = sha256_file(platform::default_file_system(), dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());

    auto folder = sha256_file(platform::default_file_system(), dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, std::errc::is_a_directory);

    // Ten bytes more than one buffer force a second read. It fails after the first buffer was
    // hashed, and the error must come back in place of a digest of half the file.
    testing::write_file(dir / "f", std::string(platform::kChunkSize + 10, 'x'));
    testing::FaultyFileSystem faulty(platform::default_file_system());
    faulty.fail_nth(FsOp::read, 2, Error{"bad sector"});
    auto broken = sha256_file(faulty, dir / "f");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "bad sector");
}

}  // namespace
}  // namespace brenmoor::metadata
