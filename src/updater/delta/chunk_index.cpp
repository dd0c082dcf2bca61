#include "updater/delta/chunk_index.hpp"

#include <cstring>

#include "updater/delta/cut_rule.hpp"

namespace brenmoor::updater::delta {
namespace {

constexpr std::string_view kNotAnIndex = "not a chunk index";
constexpr std::string_view kUnknownVersion = "unknown chunk index version";
constexpr std::string_view kWrongCount = "chunk count does not fit the file size";
constexpr std::string_view kWrongLength = "chunk index length does not fit its chunk count";
constexpr std::string_view kBadChunkLength = "chunk length outside the cut rule";
constexpr std::string_view kWrongTotal = "chunk lengths do not add up to the file size";

template <typename T>
void put(std::string& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <typename T>
T get(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return static_cast<T>(value);
}

// Every chunk but the last is at least the shortest one.
std::uint64_t max_chunks(std::uint64_t file_size) {
    return file_size == 0 ? 0 : file_size / kMinChunk + 1;
}

}  // namespace

std::string serialize_index(const ChunkIndex& index) {
    std::string out;
    out.reserve(kIndexHeaderBytes + kIndexRecordBytes * index.chunks.size());
    out.append(kIndexMagic);
    put(out, kIndexVersion);
    put(out, index.file_size);
    put(out, static_cast<std::uint64_t>(index.chunks.size()));
    for (const ChunkDigest& chunk : index.chunks) {
        put(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.sha256.data()), chunk.sha256.size());
    }
    return out;
}

Result<ChunkIndex> parse_index(std::string_view bytes) {
    if (bytes.size() < kIndexHeaderBytes || bytes.substr(0, kIndexMagic.size()) != kIndexMagic)
        return fail(std::string(kNotAnIndex));
    if (get<std::uint32_t>(bytes, 4) != kIndexVersion)
        return fail(std::string(kUnknownVersion));
    ChunkIndex index;
    index.file_size = get<std::uint64_t>(bytes, 8);
    const auto count = get<std::uint64_t>(bytes, 16);
    if (count > max_chunks(index.file_size) || (count == 0) != (index.file_size == 0))
        return fail(std::string(kWrongCount));
    if (bytes.size() - kIndexHeaderBytes != count * kIndexRecordBytes)
        return fail(std::string(kWrongLength));
    index.chunks.resize(count);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = kIndexHeaderBytes + i * kIndexRecordBytes;
        ChunkDigest& chunk = index.chunks[i];
        chunk.length = get<std::uint32_t>(bytes, at);
        if (chunk.length == 0 || chunk.length > kMaxChunk ||
            (i + 1 < count && chunk.length < kMinChunk))
            return fail(std::string(kBadChunkLength));
        std::memcpy(chunk.sha256.data(), bytes.data() + at + 4, chunk.sha256.size());
        total += chunk.length;
    }
    if (total != index.file_size)
        return fail(std::string(kWrongTotal));
    return index;
}

std::uint64_t max_index_bytes(std::uint64_t file_size) {
    return kIndexHeaderBytes + kIndexRecordBytes * max_chunks(file_size);
}

}  // namespace brenmoor::updater::delta
