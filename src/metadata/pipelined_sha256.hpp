#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace brenmoor::metadata {

// SHA-256 computed on a second thread, so the caller reads, receives or writes the next chunk
// while the last one is hashed. Chunks are hashed in the order they are handed over. Without
// a second thread (the system refused one) it hashes on the caller's thread instead.
class PipelinedSha256 {
  public:
    PipelinedSha256();
    ~PipelinedSha256();
    PipelinedSha256(const PipelinedSha256&) = delete;
    PipelinedSha256& operator=(const PipelinedSha256&) = delete;

    // A buffer of platform::kChunkSize bytes to fill; waits while every buffer is in use. Valid
    // until the next acquire or update.
    std::span<char> acquire();
    // Hands over the first `count` bytes of the acquired buffer. They must stay unchanged until
    // the next acquire, update or hex_digest; reading them meanwhile is fine.
    void submit(std::size_t count);
    // Copies the bytes into buffers, handing each over once it is full.
    void update(std::span<const char> bytes);
    // 64 lower-case hexadecimal digits of everything handed over, once it is hashed; the next
    // chunk starts a new digest.
    std::string hex_digest();

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace brenmoor::metadata
