#pragma once

#include <cstdint>

namespace brenmoor::trust {

// Bytes read at most for metadata whose length no trusted file gives, as the reference
// implementation bounds them; a server that sends more is cut off there.
inline constexpr std::uint64_t kMaxRootLength = 512000;
inline constexpr std::uint64_t kMaxTimestampLength = 16384;
inline constexpr std::uint64_t kMaxSnapshotLength = 2000000;
inline constexpr std::uint64_t kMaxTargetsLength = 5000000;

// Root versions taken in one refresh: a chain longer than this waits for the next one.
inline constexpr std::uint64_t kMaxRootRotations = 32;
// Targets roles visited in the search for one target.
inline constexpr std::uint64_t kMaxDelegationsVisited = 32;

}  // namespace brenmoor::trust
