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
    // Threads that cut and hash parts of the file side by side (at least one); the whole
    // content's digest takes one more.
    std::size_t threads = 4;
    std::stop_token stop{};  // checked before each read
    // Told of each count of bytes read.
    std::function<void(std::uint64_t)> counted{};
};

// Cuts a file into chunks and hashes each one (and, when asked, the whole content, in a reading
// of its own). A large file is cut in parts side by side, each as though a chunk began at its
// start; where a part's chunks meet the chunks cut before it, they are the cut rule's from the
// file's start, and the few before that point are cut again in order. Memory stays at a block
// per thread whatever the file's size.
Result<ScannedFile> scan_file(platform::FileSystem& fs, const platform::Path& path,
                              const ScanOptions& options = {});

}  // namespace brenmoor::updater::delta
