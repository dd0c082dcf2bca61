#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.hpp"

namespace brenmoor::publish {

struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
};

// Size and SHA-256 of a file's content, read through the caller's buffer.
Result<Digest> digest_file(platform::FileSystem& fs, const platform::Path& path,
                           std::span<char> buffer);

// A name beside `target` that no other writer uses, for content that is renamed into place
// once complete, so a half-written file never carries the final name.
platform::Path temporary_sibling(const platform::Path& target);

enum class Stored { written, present };

// Makes objects_dir/<digest.sha256> hold the source's content. An object already there with
// the right size is kept. The copy is hashed on the way and refused when the source no longer
// matches its digest, since an object's name must be the digest of what it holds.
Result<Stored> store_object(platform::FileSystem& fs, const platform::Path& objects_dir,
                            const platform::Path& source, const Digest& digest,
                            std::span<char> buffer);

}  // namespace brenmoor::publish
