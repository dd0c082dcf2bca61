#include "updater/delta/chunk_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "metadata/file_digest.hpp"
#include "updater/delta/cut_rule.hpp"

namespace brenmoor::updater::delta {
namespace {

ChunkIndex sample_index() {
    ChunkIndex index;
    index.chunks = {{kMaxChunk, metadata::sha256_digest("a")},
                    {kMinChunk, metadata::sha256_digest("b")},
                    {1, metadata::sha256_digest("c")}};
    index.file_size = kMaxChunk + kMinChunk + 1;
    return index;
}

// Writes a little-endian number over the bytes at `at`.
void overwrite(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ChunkIndex, reads_back_what_it_writes_in_its_fixed_layout) {
    const std::string bytes = serialize_index(sample_index());
    ASSERT_EQ(bytes.size(), kIndexHeaderBytes + 3 * kIndexRecordBytes);
    EXPECT_EQ(bytes.substr(0, 8), std::string("BMCI\x01\0\0\0", 8));
    EXPECT_EQ(bytes.substr(24, 4), std::string("\0\0\x04\0", 4));  // 262144
    EXPECT_EQ(parse_index(bytes), sample_index());
    EXPECT_EQ(parse_index(serialize_index({})), ChunkIndex{});
    EXPECT_EQ(max_index_bytes(0), kIndexHeaderBytes);
    EXPECT_EQ(max_index_bytes(kMinChunk), kIndexHeaderBytes + 2 * kIndexRecordBytes);
}

TEST(ChunkIndex, refuses_what_the_cut_rule_cannot_have_made) {
    const std::string good = serialize_index(sample_index());
    const std::size_t first = kIndexHeaderBytes;
    const std::size_t second = kIndexHeaderBytes + kIndexRecordBytes;
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
    };
    const Case cases[] = {
        {"other magic", [](std::string& b) { b[0] = 'X'; }},
        {"other version", [](std::string& b) { overwrite(b, 4, 2, 4); }},
        {"size beyond the lengths", [](std::string& b) { overwrite(b, 8, kMaxChunk * 3, 8); }},
        {"size below the lengths", [](std::string& b) { overwrite(b, 8, kMaxChunk, 8); }},
        {"absurd count", [](std::string& b) { overwrite(b, 16, ~0ull, 8); }},
        {"one chunk more than listed", [](std::string& b) { overwrite(b, 16, 4, 8); }},
        {"truncated", [](std::string& b) { b.pop_back(); }},
        {"over-long", [](std::string& b) { b.push_back('\0'); }},
        {"header cut", [](std::string& b) { b.resize(20); }},
        {"zero length", [&](std::string& b) { overwrite(b, first, 0, 4); }},
        {"over the longest chunk", [&](std::string& b) { overwrite(b, first, kMaxChunk + 1, 4); }},
        {"short chunk before the last",
         [&](std::string& b) {
             overwrite(b, second, kMinChunk - 1, 4);
             overwrite(b, 8, kMaxChunk + kMinChunk, 8);
         }},
        {"chunks on an empty file", [](std::string& b) { overwrite(b, 8, 0, 8); }},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.change(bytes);
        EXPECT_FALSE(parse_index(bytes)) << c.name;
    }
}

}  // namespace
}  // namespace brenmoor::updater::delta
