#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "updater/delta/chunk_scan.hpp"

namespace brenmoor::updater::delta {

// The chunk index of one file, as stored in its own object: a header of 24 bytes (the magic
// "BMCI", the version as a 32-bit number, the file's size and the number of chunks as 64-bit
// numbers), then 36 bytes per chunk in file order (its length as a 32-bit number, its
// SHA-256). Numbers are little-endian. Version 1 stands for this layout and for the cut rule
// of cut_rule.hpp, which a client must apply to its own copy for the chunks to meet.
inline constexpr std::string_view kIndexMagic = "BMCI";
inline constexpr std::uint32_t kIndexVersion = 1;
inline constexpr std::size_t kIndexHeaderBytes = 24;
inline constexpr std::size_t kIndexRecordBytes = 36;

struct ChunkIndex {
    std::uint64_t file_size = 0;
    std::vector<ChunkDigest> chunks;
    bool operator==(const ChunkIndex&) const = default;
};

std::string serialize_index(const ChunkIndex& index);

// Refuses anything the cut rule cannot have made: another magic or version, a length that is 0,
// over the longest chunk or (but for the last) under the shortest, lengths that do not add up
// to the file's size, more chunks than the size allows, and bytes missing or left over.
Result<ChunkIndex> parse_index(std::string_view bytes);

// The most bytes that the index of a file of this size can take.
std::uint64_t max_index_bytes(std::uint64_t file_size);

}  // namespace brenmoor::updater::delta
