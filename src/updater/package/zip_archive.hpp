#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

struct zip;
struct zip_file;

namespace brenmoor::updater {

class ZipFileSource;

// What the central directory says about one entry.
struct ZipEntryInfo {
    // The raw name when it is valid UTF-8, otherwise the raw name read as code page 437.
    std::string name;
    std::uint64_t size = 0;   // uncompressed
    std::uint8_t system = 0;  // the system that made the entry: 0 DOS, 3 Unix, ...
    std::uint32_t external_attributes = 0;
};

// The Unix mode (file type and permission bits) that an entry's attributes describe, or none.
std::optional<std::uint32_t> entry_unix_mode(std::uint8_t system,
                                             std::uint32_t external_attributes);

// The decompressed bytes of one entry. A stored entry is libzip's to read; a deflated one is
// read from the archive in large pieces and inflated here. Either way the CRC-32 is checked
// as libzip checks it, when the stream ends, so a damaged entry fails on the last read rather
// than ending quietly.
class ZipEntryReader {
  public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Reads up to buffer.size() bytes; 0 at the end of the entry.
    Result<std::size_t> read(std::span<char> buffer);

  private:
    friend class ZipArchive;
    struct Close {
        void operator()(zip_file* file) const;
    };
    struct Inflater;
    // `stored_piece`: how many stored bytes of a deflated entry one read takes.
    ZipEntryReader(zip_file* file, ZipFileSource* source, bool deflated, std::size_t stored_piece,
                   std::uint32_t crc);
    // What libzip reads: a stored entry's content, a deflated one's compressed bytes.
    Result<std::size_t> read_from_archive(std::span<char> buffer);
    Result<std::size_t> inflate_into(std::span<char> buffer);
    Status check_crc() const;

    std::unique_ptr<zip_file, Close> file_;
    ZipFileSource* source_;
    std::unique_ptr<Inflater> inflater_;  // for a deflated entry, made at its first read
    bool deflated_;
    std::size_t stored_piece_;
    std::uint32_t expected_crc_;
    std::uint32_t crc_;
    bool ended_ = false;
};

// A ZIP archive opened for reading. Only stored and deflate entries without encryption can be
// opened; libzip's own texts describe every refusal, and the file system's texts its errors.
class ZipArchive {
  public:
    static Result<ZipArchive> open(platform::FileSystem& fs, const platform::Path& path);

    std::uint64_t entry_count() const;
    Result<ZipEntryInfo> entry(std::uint64_t index) const;
    Result<ZipEntryReader> open_entry(std::uint64_t index);

  private:
    struct Discard {
        void operator()(zip* archive) const;
    };
    ZipArchive(zip* archive, ZipFileSource* source) : archive_(archive), source_(source) {}
    Error archive_error() const;
    std::unique_ptr<zip, Discard> archive_;
    ZipFileSource* source_;  // owned by libzip, freed with the archive
};

}  // namespace brenmoor::updater
