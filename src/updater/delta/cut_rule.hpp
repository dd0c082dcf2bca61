#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brenmoor::updater::delta {

// Content-defined chunks, cut as FastCDC cuts them with normalised chunking: no cut before
// kMinChunk bytes, a harder condition up to kNormalPoint and an easier one after it, and a
// forced cut at kMaxChunk. The publisher and every client must cut alike, so these values and
// the gear table are part of the chunk index's format: changing any of them needs a new
// index version.
inline constexpr std::size_t kMinChunk = 16 * 1024;
inline constexpr std::size_t kAverageChunk = 64 * 1024;
inline constexpr std::size_t kMaxChunk = 256 * 1024;

// The rolling hash shifts left, so its top bits depend on the last 64 bytes only: the masks
// test those, 17 of them before the normal point and 15 after it (one bit either side of the
// 16 that the average would take). One bit rather than two keeps the cuts after an edit less
// bound to where the chunk began, so they meet the old cuts again sooner. The normal point
// sits before the average so that the mean length, minimum included, comes out at about
// kAverageChunk.
inline constexpr std::size_t kNormalPoint = 40 * 1024;
inline constexpr std::uint64_t kMaskBeforeNormal = ~std::uint64_t{0} << (64 - 17);
inline constexpr std::uint64_t kMaskAfterNormal = ~std::uint64_t{0} << (64 - 15);
// The hash starts this many bytes before the minimum, so that whether a byte ends a chunk
// depends on the bytes before it alone, not on where the chunk began.
inline constexpr std::size_t kHashWindow = 64;

// The seed of the gear table: the bytes of "BRENMOOR" read as a big-endian number.
inline constexpr std::uint64_t kGearSeed = 0x4252454e4d4f4f52;

// Entry i is the (i + 1)-th output of SplitMix64 started from kGearSeed, so anybody can
// rebuild the table from this rule.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = kGearSeed;
    for (auto& value : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        value = z ^ (z >> 31);
    }
    return table;
}

inline constexpr std::array<std::uint64_t, 256> kGearTable = make_gear_table();

// The length of the chunk that starts at the first byte of `data`, which holds at least
// kMaxChunk bytes or else everything up to the end of the file.
std::size_t cut_length(std::span<const unsigned char> data);

}  // namespace brenmoor::updater::delta
