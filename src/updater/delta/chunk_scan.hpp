#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "metadata/file_digest.hpp"
#include "platform/file_system.hpp"
#include "updater/stop_wait.hpp"

namespace brenmoor::updater::delta {

struct ChunkDigest {
    std::uint32_t length = 0;
    metadata::Sha256Digest sha256{};
    bool operator==(const ChunkDigest&) const = default;
};

struct ScannedFile {
    std::uint64_t size = 0;
    std::vector<ChunkDigest> chunks;  // in file order, cut by the cut rule
    std::string sha256;               // of the whole content, when asked for
};

struct ScanOptions {
    bool whole_digest = false;
    // Threads that hash chunks beside the one that reads and cuts (at least one).
    std::size_t hash_threads = 2;
    std::stop_token stop{};  // checked before each read
    // Told of each count of bytes read.
    std::function<void(std::uint64_t)> counted{};
};

// Cuts a file into chunks and hashes each one (and, when asked, the whole content). The file
// is read once, in large blocks, while other threads hash the blocks already cut; memory stays
// at a few blocks whatever the file's size.
Result<ScannedFile> scan_file(platform::FileSystem& fs, const platform::Path& path,
                              const ScanOptions& options = {});

}  // namespace brenmoor::updater::delta
