#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "updater/delta/byte_ranges.hpp"
#include "updater/delta/chunk_index.hpp"

namespace brenmoor::updater::delta {

// Where each chunk of the wanted file comes from.
struct RebuildPlan {
    std::vector<std::uint64_t> offsets;               // of each chunk in the wanted file
    std::vector<std::optional<std::uint64_t>> local;  // its offset in the local copy, if there
};

// Matches the wanted chunks against those of the local copy by length and SHA-256.
RebuildPlan plan_rebuild(const ChunkIndex& wanted, std::span<const ChunkDigest> held);

// The spans of the wanted file that cover the chunks to fetch (given by number, ascending),
// with spans no further apart than `merge_gap` joined: a few bytes more cost less than another
// range.
std::vector<ByteRange> coalesce(const ChunkIndex& wanted, const RebuildPlan& plan,
                                std::span<const std::size_t> chunks, std::uint64_t merge_gap);

// Spreads the ranges over requests of at most `max_per_request` ranges, into at least
// `requests` of them when there are enough ranges, so that several can be in flight.
std::vector<std::vector<ByteRange>> spread_requests(std::span<const ByteRange> ranges,
                                                    std::size_t max_per_request,
                                                    std::size_t requests);

}  // namespace brenmoor::updater::delta
