#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "metadata/file_digest.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::updater {

// Bodies at least this large are written and hashed beside their reception, in chunks of
// kPipelinedChunkBytes: larger chunks than a small body's, so the threads hand over less often.
inline constexpr std::uint64_t kPipelinedBodyBytes = 32ull << 20;
inline constexpr std::size_t kPipelinedChunkBytes = 1u << 20;

// Writes a body's chunks to its file and adds them to its digest, in order. A body of
// kPipelinedBodyBytes or more is written and hashed on two threads of its own, side by side,
// while the caller gathers the next chunks; a smaller one is gathered in the caller's buffer
// and written and hashed on the caller's thread.
class ChunkSink {
  public:
    ChunkSink(platform::File& file, metadata::Sha256& digest, std::uint64_t body_size,
              std::span<char> buffer);
    ~ChunkSink();
    ChunkSink(const ChunkSink&) = delete;
    ChunkSink& operator=(const ChunkSink&) = delete;

    // Where the next chunk is gathered: the caller's buffer for a small body, a slot of
    // kPipelinedChunkBytes for a large one.
    std::span<char> space();
    // Hands over the first `size` bytes of space(). Fails with the first write error, after
    // which nothing more is written.
    Status put(std::size_t size);
    // Waits until everything handed over is written and hashed; the first write error, if any.
    Status finish();

  private:
    static constexpr std::size_t kSlots = 8;
    // A large body's writeback is started every this many chunks: whatever is written must
    // reach the disk before the apply's volume sync, and started early it goes out while the
    // rest of the body (or the rest of the package) is still being received and extracted.
    static constexpr std::uint64_t kWritebackStrideChunks = 16;

    struct Slot {
        std::span<char> bytes;
        std::size_t size = 0;
    };

    Status write_now(std::span<const char> chunk);
    // The loop of the writer (writes) or of the hasher: takes each slot handed over, in turn,
    // and counts it in `done`.
    void follow(std::uint64_t& done, bool writes);
    // Waits for slot n (counted from the start) to be handed over, or for the end.
    bool wait_for_slot(std::uint64_t n, std::unique_lock<std::mutex>& lock);

    platform::File& file_;
    metadata::Sha256& digest_;
    std::vector<std::vector<char>> owned_;  // the slots of a pipelined sink
    std::vector<Slot> slots_;
    std::optional<Error> failure_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t handed_ = 0;  // slots handed over so far
    std::uint64_t written_ = 0;
    std::uint64_t hashed_ = 0;
    bool closing_ = false;
    std::thread writer_;
    std::thread hasher_;
};

}  // namespace brenmoor::updater
