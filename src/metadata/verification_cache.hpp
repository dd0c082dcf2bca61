#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "metadata/verified_files.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::metadata {

inline constexpr std::string_view kVerificationCacheName = ".brenmoor-verified.json";
inline constexpr std::string_view kVerificationTempName = ".brenmoor-verified.tmp";
inline constexpr std::string_view kInvalidCacheMessage = "Caché de verificación inválida";
// A larger cache file is not read, unless the client's files can fill a larger one (see
// verification_cache_size_limit); one of exactly the limit is read.
inline constexpr std::uint64_t kMaxCacheFileSize = 33'554'432;
// A cache generation is trusted for less than one day after its first save.
inline constexpr std::uint64_t kCacheLifetimeSeconds = 86'400;

struct Cache {
    std::uint64_t audited = 0;  // seconds since 1970 of this generation's first save; 0 unsaved
    VerifiedFiles files;        // by the entry's path
    bool dirty = false;         // never written
};

// No stamp for a folder, a link, or a last-write time before 1970; a creation or change time
// that is absent or before 1970 counts as 0.
std::optional<Stamp> compute_stamp(const platform::FileAttributes& attributes);

// The most bytes a save can write for these files: each member at its longest (escaped path,
// digest, widest numbers), so that a cache a run saves for its build is never too large for
// the next run's reading. Never below kMaxCacheFileSize.
std::uint64_t verification_cache_size_limit(std::span<const FileEntry> files);

// The cache of the client folder, or an empty one (repair run, missing, unreadable, not a
// plain file, larger than `size_limit`, malformed, expired or from the future). Never fails.
Cache load_verification_cache(platform::FileSystem& fs, const platform::Path& client_dir,
                              bool repair, std::uint64_t size_limit, std::uint64_t now);
Cache load_verification_cache(platform::FileSystem& fs, const platform::Path& client_dir,
                              bool repair, std::uint64_t now);
Cache load_verification_cache(platform::FileSystem& fs, const platform::Path& client_dir,
                              bool repair);

// True when the file, whose size already matched, may count as verified without hashing.
bool is_verified(const Cache& cache, const FileEntry& entry,
                 const platform::FileAttributes& attributes);

// Remembers the file as matching the entry's digest; does nothing without a stamp.
void record_verified(Cache& cache, const FileEntry& entry,
                     const platform::FileAttributes& attributes);

// Drops members the served files no longer list and writes the cache through a flushed
// temporary file, when anything changed (a first save always writes, setting `audited`).
Status save_verification_cache(platform::FileSystem& fs, Cache& cache,
                               const platform::Path& client_dir,
                               std::span<const FileEntry> served_files, std::uint64_t now);
Status save_verification_cache(platform::FileSystem& fs, Cache& cache,
                               const platform::Path& client_dir,
                               std::span<const FileEntry> served_files);

// The written form: compact JSON, members of `files` in no defined order.
std::string serialize_verification_cache(const Cache& cache);
// Strict reading of the written form; a member name given twice keeps the later value.
Result<Cache> parse_verification_cache(std::string_view bytes);

// The two ways parse_verification_cache reads: the compact form exactly as saved (nothing
// for any other spelling, which the strict reader then takes), and the strict reader.
std::optional<Cache> read_compact_verification_cache(std::string_view bytes);
Result<Cache> parse_verification_cache_strictly(std::string_view bytes);

}  // namespace brenmoor::metadata
