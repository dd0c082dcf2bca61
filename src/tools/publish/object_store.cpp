#include "tools/publish/object_store.hpp"

#include <atomic>
#include <charconv>
#include <chrono>

#include "metadata/file_digest.hpp"
#include "platform/clock.hpp"
#include "platform/path_text.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kChangedWhilePublished = ": changed while it was being published";

// Streams a file into an optional destination while hashing it.
Result<Digest> copy_and_hash(platform::FileSystem& fs, const platform::Path& source,
                             platform::File* destination, std::span<char> buffer,
                             const ByteCounter& counted) {
    auto file = fs.open(source, platform::OpenMode::read);
    if (!file)
        return fail(file.error());
    metadata::Sha256 sha;
    auto size = metadata::hash_chunks(**file, buffer, sha, [&](std::span<const char> chunk) {
        if (counted && !chunk.empty())
            counted(chunk.size());
        return destination && !chunk.empty() ? destination->write(chunk) : Status{};
    });
    if (!size)
        return fail(std::move(size.error()));
    Digest digest;
    digest.size = *size;
    if (auto s = (*file)->close(); !s)
        return fail(s.error());
    digest.sha256 = sha.hex_digest();
    return digest;
}

}  // namespace

Result<Digest> digest_file(platform::FileSystem& fs, const platform::Path& path,
                           std::span<char> buffer, const ByteCounter& counted) {
    return copy_and_hash(fs, path, nullptr, buffer, counted);
}

platform::Path temporary_sibling(const platform::Path& target) {
    static std::atomic<std::uint64_t> counter{0};
    auto now = platform::WallClock::now().time_since_epoch();
    auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, static_cast<std::uint64_t>(stamp), 16).ptr;
    *end++ = '-';
    end = std::to_chars(end, text + sizeof text, counter.fetch_add(1)).ptr;
    platform::Path temp = target;
    temp += ".tmp-";
    temp += std::string_view(text, end);
    return temp;
}

Result<Stored> check_object(platform::FileSystem& fs, const platform::Path& target,
                            const Digest& digest, std::span<char> buffer,
                            const ByteCounter& counted) {
    auto present = fs.attributes(target);
    if (!present) {
        if (present.error().not_found())
            return Stored::written;
        return fail(present.error());
    }
    if (!present->is_regular() || present->size != digest.size)
        return Stored::replaced;
    auto held = digest_file(fs, target, buffer, counted);
    if (!held)
        return fail(held.error());
    if (held->size != digest.size || held->sha256 != digest.sha256)
        return Stored::replaced;
    return Stored::present;
}

Result<Stored> store_object(platform::FileSystem& fs, const platform::Path& objects_dir,
                            const platform::Path& source, const Digest& digest,
                            std::span<char> buffer, const ByteCounter& counted) {
    platform::Path target = objects_dir / digest.sha256;
    auto found = check_object(fs, target, digest, buffer, counted);
    if (!found || *found == Stored::present)
        return found;

    platform::Path temp = temporary_sibling(target);
    auto out = fs.open(temp, platform::OpenMode::create_truncate);
    if (!out)
        return fail(out.error());
    auto copied = copy_and_hash(fs, source, out->get(), buffer, counted);
    Status closed = (*out)->close();
    auto discard = [&](Error error) -> Result<Stored> {
        (void)fs.remove(temp);
        return fail(std::move(error));
    };
    if (!copied)
        return discard(std::move(copied.error()));
    if (!closed)
        return discard(std::move(closed.error()));
    if (copied->size != digest.size || copied->sha256 != digest.sha256)
        return discard(Error{platform::utf8_text(source) + std::string(kChangedWhilePublished)});
    if (auto s = fs.rename(temp, target); !s)
        return discard(std::move(s.error()));
    return *found;
}

Result<Stored> store_object_bytes(platform::FileSystem& fs, const platform::Path& objects_dir,
                                  std::string_view bytes, const Digest& digest,
                                  std::span<char> buffer) {
    platform::Path target = objects_dir / digest.sha256;
    auto found = check_object(fs, target, digest, buffer);
    if (!found || *found == Stored::present)
        return found;
    platform::Path temp = temporary_sibling(target);
    auto out = fs.open(temp, platform::OpenMode::create_truncate);
    if (!out)
        return fail(out.error());
    Status written = (*out)->write(bytes);
    Status closed = (*out)->close();
    if (written && closed)
        written = fs.rename(temp, target);
    else if (written)
        written = closed;
    if (!written) {
        (void)fs.remove(temp);
        return fail(std::move(written.error()));
    }
    return *found;
}

}  // namespace brenmoor::publish
