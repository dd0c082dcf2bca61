#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::metadata {

// A SHA-256 digest as its 32 bytes.
using Sha256Digest = std::array<unsigned char, 32>;

// Content whose SHA-256 is not the one named for it; the path follows.
inline constexpr std::string_view kDigestMismatchMessage = "Falló la verificación SHA-256: ";

// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const char> bytes);
    // 64 lower-case hexadecimal digits; call once (or digest() once).
    std::string hex_digest();
    Sha256Digest digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::span<const char> bytes);
Sha256Digest sha256_digest(std::span<const char> bytes);
std::string hex_text(const Sha256Digest& digest);

// Reads `source` (a file, an archive member: anything with `Result<std::size_t>
// read(std::span<char>)`) to its end through `buffer`, adding every chunk to `hash`; returns
// the number of bytes read. Before each read, `before_read` receives the chunk read last
// (empty at first): a stop request checked there is checked before every chunk, and an error
// it returns ends the reading.
template <typename Source, typename BeforeRead>
Result<std::uint64_t> hash_chunks(Source& source, std::span<char> buffer, Sha256& hash,
                                  BeforeRead&& before_read) {
    std::uint64_t total = 0;
    std::span<const char> chunk;
    for (;;) {
        if (Status s = before_read(chunk); !s)
            return fail(std::move(s.error()));
        auto n = source.read(buffer);
        if (!n)
            return fail(std::move(n.error()));
        if (*n == 0)
            return total;
        chunk = buffer.first(*n);
        hash.update(chunk);
        total += *n;
    }
}

// The SHA-256 of a file's content through one 131072-byte buffer.
Result<std::string> sha256_file(platform::FileSystem& fs, const platform::Path& path);
// The same, asking `before_chunk` before every chunk: its error (a stop request) ends the
// reading at once, however large the file.
Result<std::string> sha256_file(platform::FileSystem& fs, const platform::Path& path,
                                const std::function<Status()>& before_chunk);

}  // namespace brenmoor::metadata
