#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>

#include "platform/file_system.hpp"

namespace brenmoor::metadata {

// Incremental SHA-256 (OpenSSL EVP).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const char> bytes);
    // 64 lower-case hexadecimal digits; call once.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::span<const char> bytes);

// The SHA-256 of a file's content through one 131072-byte buffer.
Result<std::string> sha256_file(platform::FileSystem& fs, const platform::Path& path);

}  // namespace brenmoor::metadata
