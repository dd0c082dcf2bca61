#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor::testing {

enum class ZipMethod { store, deflate, bzip2 };

// Writes test archives with libzip. Names are written byte for byte, so a name that is not
// valid UTF-8 lands in the archive as code page 437 text would.
class ZipBuilder {
  public:
    ZipBuilder& add(std::string name, std::string content, ZipMethod method = ZipMethod::deflate);
    // A folder entry as ZIP tools write one: the name with a trailing "/".
    ZipBuilder& add_directory(std::string name);
    // The "made by" system and external attributes of the entry added last.
    ZipBuilder& attributes(std::uint8_t system, std::uint32_t external_attributes);
    // Encrypts the entry added last with AES-256.
    ZipBuilder& encrypt();
    // Throws std::runtime_error with libzip's text when writing fails.
    void write(const std::filesystem::path& path) const;

  private:
    struct Entry {
        std::string name;
        std::string content;
        ZipMethod method;
        std::optional<std::pair<std::uint8_t, std::uint32_t>> attributes;
        bool encrypted = false;
        bool directory = false;
    };
    std::vector<Entry> entries_;
};

// Unix external attributes for a mode: the mode in the high 16 bits.
constexpr std::uint32_t unix_attributes(std::uint32_t mode) {
    return mode << 16;
}

// The CRC-32 libzip recorded for the entry of that name.
std::uint32_t recorded_crc(const std::filesystem::path& archive, std::string_view name);

// Replaces every occurrence of `from` in the file with `to` (same length); returns the count.
int patch_bytes(const std::filesystem::path& file, std::string_view from, std::string_view to);

// The four little-endian bytes of a 32-bit header field.
std::string le32(std::uint32_t value);

}  // namespace brenmoor::testing
