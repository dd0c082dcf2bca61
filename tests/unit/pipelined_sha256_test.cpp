#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "metadata/file_digest.hpp"
#include "metadata/pipelined_sha256.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::metadata {
namespace {

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return text;
}

TEST(PipelinedSha256, digests_equal_the_plain_digest_for_any_split_and_restart_after_each) {
    PipelinedSha256 hash;
    EXPECT_EQ(hash.hex_digest(), sha256_hex({}));
    // More than all buffers together, in pieces that straddle buffer ends.
    const std::string text = pattern(5 * platform::kChunkSize + 123);
    for (std::size_t piece : {std::size_t{1000}, platform::kChunkSize, 3 * platform::kChunkSize}) {
        for (std::size_t at = 0; at < text.size(); at += piece) {
            hash.update(std::span(text).subspan(at, std::min(piece, text.size() - at)));
        }
        EXPECT_EQ(hash.hex_digest(), sha256_hex(text)) << piece;
    }
}

TEST(PipelinedSha256, acquired_buffers_are_hashed_as_submitted_after_copied_bytes) {
    PipelinedSha256 hash;
    const std::string text = pattern(9 * platform::kChunkSize / 2);
    // Bytes copied in before stay ahead of the acquired buffers.
    hash.update(std::span(text).first(3));
    std::size_t at = 3;
    while (at < text.size()) {
        std::span<char> buffer = hash.acquire();
        ASSERT_EQ(buffer.size(), platform::kChunkSize);
        const std::size_t count = std::min(buffer.size() - 5, text.size() - at);
        std::memcpy(buffer.data(), text.data() + at, count);
        hash.submit(count);
        hash.submit(0);
        at += count;
    }
    EXPECT_EQ(hash.hex_digest(), sha256_hex(text));
}

}  // namespace
}  // namespace brenmoor::metadata
