#include "updater/delta/cut_rule.hpp"

#include <algorithm>

namespace brenmoor::updater::delta {

std::size_t cut_length(std::span<const unsigned char> data) {
    std::size_t end = std::min(data.size(), kMaxChunk);
    if (end <= kMinChunk)
        return end;
    const std::size_t average = std::min(end, kAverageChunk);
    const unsigned char* bytes = data.data();
    std::uint64_t hash = 0;
    std::size_t i = kMinChunk;
    for (; i < average; ++i) {
        hash = (hash << 1) + kGearTable[bytes[i]];
        if ((hash & kMaskBelowAverage) == 0)
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGearTable[bytes[i]];
        if ((hash & kMaskAboveAverage) == 0)
            return i + 1;
    }
    return end;
}

}  // namespace brenmoor::updater::delta
