#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::publish {

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
};

// Told the size of every chunk as it is read, from whichever thread reads it.
using ByteCounter = std::function<void(std::uint64_t bytes)>;

// Size and SHA-256 of a file's content, read through the caller's buffer.
Result<Digest> digest_file(platform::FileSystem& fs, const platform::Path& path,
                           std::span<char> buffer, const ByteCounter& counted = {});

// A name beside `target` that no other writer uses, for content that is renamed into place
// once complete, so a half-written file never carries the final name.
platform::Path temporary_sibling(const platform::Path& target);

enum class Stored {
    present,   // the right content was there already
    written,   // nothing was there
    replaced,  // something else was there under the name, and was overwritten
};

// What a file under a content name holds: `present` when it is a regular file whose size and
// SHA-256 are `digest`, `written` when there is nothing, `replaced` when anything else is
// there (the answer store_object would give). Nothing is written.
Result<Stored> check_object(platform::FileSystem& fs, const platform::Path& target,
                            const Digest& digest, std::span<char> buffer,
                            const ByteCounter& counted = {});

// Makes objects_dir/<digest.sha256> hold the source's content. An object already there is
// hashed and kept only when its content is the digest's: a damaged or cut short object would
// otherwise be served, and packed, as if it were the build's. The copy is hashed on the way
// and refused when the source no longer matches its digest, since an object's name must be
// the digest of what it holds.
Result<Stored> store_object(platform::FileSystem& fs, const platform::Path& objects_dir,
                            const platform::Path& source, const Digest& digest,
                            std::span<char> buffer, const ByteCounter& counted = {});

// The same for content held in memory (a chunk index): an object already there is kept only
// when it matches the digest.
Result<Stored> store_object_bytes(platform::FileSystem& fs, const platform::Path& objects_dir,
                                  std::string_view bytes, const Digest& digest,
                                  std::span<char> buffer);

}  // namespace brenmoor::publish
