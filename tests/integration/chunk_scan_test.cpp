#include "updater/delta/chunk_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "metadata/file_digest.hpp"
#include "support/faulty_file_system.hpp"
#include "support/pseudo_random.hpp"
#include "support/temp_dir.hpp"
#include "updater/delta/cut_rule.hpp"

namespace brenmoor::updater::delta {
namespace {

using testing::TempDir;

// What the scan must find: the cut rule applied from the start, each chunk hashed.
std::vector<ChunkDigest> expected_chunks(const std::string& data) {
    std::vector<ChunkDigest> chunks;
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size();) {
        std::size_t length = cut_length({bytes + at, data.size() - at});
        chunks.push_back({static_cast<std::uint32_t>(length),
                          metadata::sha256_digest({data.data() + at, length})});
        at += length;
    }
    return chunks;
}

TEST(ChunkScan, finds_the_cut_rules_chunks_across_its_read_blocks) {
    TempDir dir;
    // Empty, one short chunk, and sizes that end just past a read block or several.
    for (std::size_t size : std::vector<std::size_t>{0, 1000, (4u << 20) + 12345, (9u << 20) + 7}) {
        SCOPED_TRACE(size);
        std::string data = testing::pseudo_random_bytes(size, size);
        testing::write_file(dir / "file", data);
        std::uint64_t counted = 0;
        ScanOptions options;
        options.whole_digest = true;
        options.counted = [&](std::uint64_t n) { counted += n; };
        auto scanned = scan_file(platform::default_file_system(), dir / "file", options);
        ASSERT_TRUE(scanned) << scanned.error().message;
        EXPECT_EQ(scanned->size, size);
        EXPECT_EQ(counted, size);
        EXPECT_EQ(scanned->sha256, metadata::sha256_hex(data));
        EXPECT_EQ(scanned->chunks, expected_chunks(data));
    }
}

TEST(ChunkScan, parts_cut_side_by_side_join_into_the_chunks_cut_in_order) {
    TempDir dir;
    // Random bytes, whose parts meet the chunks before them within a few chunks; and zeros
    // after an odd prefix, cut at the longest length on a grid that no part's start is on, so
    // that the joining cuts every chunk again.
    std::string zeros = testing::pseudo_random_bytes(100'003, 5);
    zeros.resize(70u << 20);
    struct Case {
        const char* name;
        std::string data;
        std::size_t threads;
    } cases[] = {{"random", testing::pseudo_random_bytes(100u << 20, 4), 4},
                 {"zeros", std::move(zeros), 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(dir / "file", c.data);
        std::uint64_t counted = 0;
        ScanOptions options;
        options.threads = c.threads;
        options.counted = [&](std::uint64_t n) { counted += n; };
        auto scanned = scan_file(platform::default_file_system(), dir / "file", options);
        ASSERT_TRUE(scanned) << scanned.error().message;
        EXPECT_EQ(scanned->size, c.data.size());
        EXPECT_EQ(counted, c.data.size());
        EXPECT_TRUE(scanned->chunks == expected_chunks(c.data));
    }
}

TEST(ChunkScan, a_set_stop_flag_and_a_read_error_end_the_scan) {
    TempDir dir;
    testing::write_file(dir / "file", testing::pseudo_random_bytes(1u << 20, 3));
    std::stop_source stop;
    stop.request_stop();
    ScanOptions options;
    options.stop = stop.get_token();
    auto stopped = scan_file(platform::default_file_system(), dir / "file", options);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, kCancelledMessage);

    testing::FaultyFileSystem faulty(platform::default_file_system());
    faulty.fail_nth(testing::FsOp::read, 1, Error{"disk read failed"});
    auto failed = scan_file(faulty, dir / "file");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "disk read failed");
}

}  // namespace
}  // namespace brenmoor::updater::delta
