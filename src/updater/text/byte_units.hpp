#pragma once

#include <cstdint>
#include <string>

namespace brenmoor::text {

// Sizes and rates in decimal units (powers of 1000) with one decimal, the way each output
// spells them; every printed size and rate of the tools and the launcher comes from here.

// "512 B", "12.6 MB": the run's summary and progress.
std::string byte_size(std::uint64_t bytes);

// "1 byte", "512 bytes", "12.6 kB": the publisher's report and progress.
std::string byte_size_in_words(std::uint64_t bytes);

// "512.0 B/s", "12.6 MB/s".
std::string byte_rate(double bytes_per_second);

// Needed space is rounded up and free space down, so a shortfall never reads as enough.
enum class SizeRounding { up, down };

// A size in megabytes or, from 1 GB, gigabytes, Spanish style, for a player's message:
// "850 MB", "1,2 GB".
std::string spanish_size(std::uint64_t bytes, SizeRounding rounding);

}  // namespace brenmoor::text
