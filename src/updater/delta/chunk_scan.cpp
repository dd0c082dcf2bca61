#include "updater/delta/chunk_scan.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "updater/delta/cut_rule.hpp"
#include "updater/parallel_work.hpp"

namespace brenmoor::updater::delta {
namespace {

// Fresh bytes read at a time; the chunk cut short at the end of what was read moves to the
// front of the buffer first.
constexpr std::size_t kBlockBytes = 2u << 20;
// Each thread cuts a part of the file of at least this size; a smaller file is one part.
constexpr std::uint64_t kMinPartBytes = 32ull << 20;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// A part of the file cut as though a chunk began at `begin`.
struct Part {
    std::uint64_t begin = 0;
    std::uint64_t until = 0;  // it ends with the first chunk that reaches this far
    std::uint64_t end = 0;    // where its last chunk ends
    std::vector<ChunkDigest> chunks;
    std::vector<std::uint64_t> starts;  // of each chunk
};

// Cuts and hashes chunks from part.begin until one ends at or past part.until or the file
// ends, reading at most one longest chunk beyond part.until. `counted` hears of the bytes read
// below part.until.
Status cut_part(platform::File& file, Part& part, std::vector<unsigned char>& buffer,
                const ScanOptions& options, bool count) {
    if (auto moved = file.seek(part.begin); !moved)
        return moved;
    const std::uint64_t read_limit =
        part.until > kNoLimit - kMaxChunk ? kNoLimit : part.until + kMaxChunk;
    std::uint64_t at = part.begin;  // the file offset of buffer[0]
    std::uint64_t read_to = part.begin;
    std::uint64_t start = part.begin;
    bool ended = false;
    while (start < part.until) {
        std::uint64_t available = read_to - start;
        if (available < kMaxChunk && !ended && read_to < read_limit) {
            std::memmove(buffer.data(), buffer.data() + (start - at), available);
            at = start;
            std::size_t held = available;
            while (held < buffer.size() && read_to < read_limit) {
                if (options.stop.stop_requested())
                    return cancelled();
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(buffer.size() - held, read_limit - read_to));
                auto n = file.read({reinterpret_cast<char*>(buffer.data()) + held, want});
                if (!n)
                    return fail(std::move(n.error()));
                if (*n == 0) {
                    ended = true;
                    break;
                }
                if (count && options.counted && read_to < part.until)
                    options.counted(std::min<std::uint64_t>(*n, part.until - read_to));
                held += *n;
                read_to += *n;
            }
            continue;
        }
        if (available == 0)
            break;  // the file ended
        const unsigned char* bytes = buffer.data() + (start - at);
        const std::size_t length = cut_length(
            {bytes, static_cast<std::size_t>(std::min<std::uint64_t>(available, kMaxChunk))});
        part.starts.push_back(start);
        part.chunks.push_back(
            {static_cast<std::uint32_t>(length),
             metadata::sha256_digest({reinterpret_cast<const char*>(bytes), length})});
        start += length;
    }
    part.end = start;
    return {};
}

// The chunks of the whole file from its parts: each part's chunks count from the first of
// them at which the chunks cut so far end, the cut rule being the same from any chunk's start
// on; until they meet, the chunks are cut one by one.
Result<std::vector<ChunkDigest>> join_parts(platform::File& file, std::vector<Part>& parts,
                                            std::vector<unsigned char>& buffer,
                                            const ScanOptions& options) {
    std::vector<ChunkDigest> chunks = std::move(parts.front().chunks);
    std::uint64_t at = parts.front().end;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const Part& part = parts[k];
        while (at < part.end) {
            auto met = std::lower_bound(part.starts.begin(), part.starts.end(), at);
            if (met != part.starts.end() && *met == at) {
                chunks.insert(chunks.end(), part.chunks.begin() + (met - part.starts.begin()),
                              part.chunks.end());
                at = part.end;
                break;
            }
            Part one{at, at + 1, 0, {}, {}};
            if (auto cut = cut_part(file, one, buffer, options, false); !cut)
                return fail(cut.error());
            if (one.chunks.empty())
                break;  // the file has become shorter
            chunks.push_back(one.chunks.front());
            at = one.end;
        }
    }
    return chunks;
}

Result<std::string> whole_digest(platform::FileSystem& fs, const platform::Path& path,
                                 std::vector<unsigned char>& buffer, std::stop_token stop) {
    auto file = fs.open(path, platform::OpenMode::read);
    if (!file)
        return fail(file.error());
    metadata::Sha256 digest;
    auto read =
        metadata::hash_chunks(**file, {reinterpret_cast<char*>(buffer.data()), buffer.size()},
                              digest, [&](std::span<const char>) {
                                  return stop.stop_requested() ? Status(cancelled()) : Status{};
                              });
    if (!read)
        return fail(std::move(read.error()));
    return digest.hex_digest();
}

}  // namespace

Result<ScannedFile> scan_file(platform::FileSystem& fs, const platform::Path& path,
                              const ScanOptions& options) {
    auto attributes = fs.attributes(path);
    if (!attributes)
        return fail(attributes.error());
    const std::uint64_t size = attributes->size;
    const std::size_t threads = std::max<std::size_t>(options.threads, 1);
    const std::uint64_t part_bytes =
        std::max(kMinPartBytes, (size + threads - 1) / std::max<std::uint64_t>(threads, 1));
    std::vector<Part> parts(std::max<std::uint64_t>(1, (size + part_bytes - 1) / part_bytes));
    for (std::size_t k = 0; k < parts.size(); ++k) {
        parts[k].begin = k * part_bytes;
        parts[k].until = k + 1 == parts.size() ? kNoLimit : (k + 1) * part_bytes;
    }
    // The whole content's digest, when asked for, is one more task beside the parts.
    const std::size_t items = parts.size() + (options.whole_digest ? 1 : 0);
    ScannedFile scanned;
    const std::vector<std::size_t> order = in_order(items);
    ParallelOutcome ran = run_in_parallel(ParallelWork{
        .order = order,
        .threads = threads + (options.whole_digest ? 1 : 0),
        .stop = options.stop,
        .task = [&](std::size_t item, std::span<char>, std::stop_token stop) -> Status {
            std::vector<unsigned char> buffer(kMaxChunk + kBlockBytes);
            if (item == parts.size()) {
                auto digest = whole_digest(fs, path, buffer, stop);
                if (!digest)
                    return fail(digest.error());
                scanned.sha256 = std::move(*digest);
                return {};
            }
            auto file = fs.open(path, platform::OpenMode::read);
            if (!file)
                return fail(file.error());
            ScanOptions own = options;
            own.stop = stop;
            return cut_part(**file, parts[item], buffer, own, true);
        },
    });
    if (options.stop.stop_requested())
        return cancelled();
    if (ran.failure)
        return fail(std::move(*ran.failure));
    auto file = fs.open(path, platform::OpenMode::read);
    if (!file)
        return fail(file.error());
    std::vector<unsigned char> buffer(kMaxChunk + kBlockBytes);
    auto chunks = join_parts(**file, parts, buffer, options);
    if (!chunks)
        return fail(chunks.error());
    scanned.chunks = std::move(*chunks);
    for (const auto& chunk : scanned.chunks)
        scanned.size += chunk.length;
    return scanned;
}

}  // namespace brenmoor::updater::delta
