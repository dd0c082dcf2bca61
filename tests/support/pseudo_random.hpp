#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brenmoor::testing {

// SplitMix64 output from the seed, each value little-endian: the same bytes on every machine.
std::string pseudo_random_bytes(std::size_t size, std::uint64_t seed);

}  // namespace brenmoor::testing
