#include "updater/delta/rebuild_plan.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace brenmoor::updater::delta {
namespace {

struct DigestHash {
    std::size_t operator()(const metadata::Sha256Digest& digest) const {
        std::size_t value = 0;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

}  // namespace

RebuildPlan plan_rebuild(const ChunkIndex& wanted, std::span<const ChunkDigest> held) {
    std::unordered_map<metadata::Sha256Digest, std::pair<std::uint64_t, std::uint32_t>, DigestHash>
        found;
    found.reserve(held.size());
    std::uint64_t at = 0;
    for (const ChunkDigest& chunk : held) {
        found.try_emplace(chunk.sha256, at, chunk.length);
        at += chunk.length;
    }
    RebuildPlan plan;
    plan.offsets.reserve(wanted.chunks.size());
    plan.local.reserve(wanted.chunks.size());
    at = 0;
    for (const ChunkDigest& chunk : wanted.chunks) {
        plan.offsets.push_back(at);
        auto local = found.find(chunk.sha256);
        if (local != found.end() && local->second.second == chunk.length)
            plan.local.emplace_back(local->second.first);
        else
            plan.local.emplace_back();
        at += chunk.length;
    }
    return plan;
}

std::vector<ByteRange> coalesce(const ChunkIndex& wanted, const RebuildPlan& plan,
                                std::span<const std::size_t> chunks, std::uint64_t merge_gap) {
    std::vector<ByteRange> ranges;
    for (std::size_t i : chunks) {
        ByteRange span{plan.offsets[i], plan.offsets[i] + wanted.chunks[i].length};
        if (!ranges.empty() && span.first - ranges.back().end <= merge_gap)
            ranges.back().end = span.end;
        else
            ranges.push_back(span);
    }
    return ranges;
}

std::vector<std::vector<ByteRange>> spread_requests(std::span<const ByteRange> ranges,
                                                    std::size_t max_per_request,
                                                    std::size_t requests) {
    std::vector<std::vector<ByteRange>> spread;
    if (ranges.empty())
        return spread;
    const std::size_t wanted = std::max<std::size_t>(requests, 1);
    const std::size_t per = std::clamp<std::size_t>((ranges.size() + wanted - 1) / wanted, 1,
                                                    std::max<std::size_t>(max_per_request, 1));
    for (std::size_t i = 0; i < ranges.size(); i += per) {
        auto part = ranges.subspan(i, std::min(per, ranges.size() - i));
        spread.emplace_back(part.begin(), part.end());
    }
    return spread;
}

}  // namespace brenmoor::updater::delta
