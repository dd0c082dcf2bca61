#include "updater/delta/cut_rule.hpp"

#include <algorithm>

namespace brenmoor::updater::delta {

std::size_t cut_length(std::span<const unsigned char> data) {
    std::size_t end = std::min(data.size(), kMaxChunk);
    if (end <= kMinChunk)
        return end;
    const std::size_t normal = std::min(end, kNormalPoint);
    const unsigned char* bytes = data.data();
    std::uint64_t hash = 0;
    for (std::size_t i = kMinChunk - kHashWindow; i < kMinChunk; ++i)
        hash = (hash << 1) + kGearTable[bytes[i]];
    std::size_t i = kMinChunk;
    for (; i < normal; ++i) {
        hash = (hash << 1) + kGearTable[bytes[i]];
        if ((hash & kMaskBeforeNormal) == 0)
            return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + kGearTable[bytes[i]];
        if ((hash & kMaskAfterNormal) == 0)
            return i + 1;
    }
    return end;
}

}  // namespace brenmoor::updater::delta
