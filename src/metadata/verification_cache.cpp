#include "metadata/verification_cache.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include "metadata/compact_json.hpp"
#include "metadata/json_reading.hpp"
#include "platform/clock.hpp"

namespace brenmoor::metadata {
namespace {

class StampFrame final : public json::RecordFrame {
  public:
    explicit StampFrame(Stamp& out) : RecordFrame("struct Stamp"), out_(out) {
        use_fields(fields_);
    }

  private:
    void begin() override { out_ = Stamp{}; }

    Stamp& out_;
    json::U64Target size_{out_.size, "u64"};
    json::U128Target modified_{out_.modified, "u128"};
    json::U128Target created_{out_.created, "u128"};
    json::U128Target changed_{out_.changed, "u128"};
    // All required: an entry saved before the change time was kept fails to read, and the
    // cache with it, so it is never trusted.
    const std::array<json::Field, 4> fields_{{
        {"size", &size_, true},
        {"modified", &modified_, true},
        {"created", &created_, true},
        {"changed", &changed_, true},
    }};
};

// A member of `files`: stored under the member name when complete, replacing an earlier one.
class VerifiedFrame final : public json::RecordFrame {
  public:
    VerifiedFrame(VerifiedFiles& out, const std::string& name)
        : RecordFrame("struct Verified"), out_(out), name_(name) {
        use_fields(fields_);
    }

  private:
    void begin() override { current_ = Verified{}; }
    Status complete() override {
        out_.insert_or_assign(name_, std::move(current_));
        return {};
    }

    VerifiedFiles& out_;
    const std::string& name_;
    Verified current_;
    json::StringTarget sha256_{current_.sha256};
    StampFrame stamp_frame_{current_.stamp};
    json::RecordFrame::Slot stamp_{stamp_frame_, false};
    const std::array<json::Field, 2> fields_{{
        {"sha256", &sha256_, true},
        {"stamp", &stamp_, true},
    }};
};

class FilesFrame final : public json::Frame, public json::Target {
  public:
    explicit FilesFrame(VerifiedFiles& out) : verified_frame_(out, name_) {}

    Result<json::Frame*> take(const json::Value& value) override {
        if (value.kind != json::Value::Kind::object)
            return fail(json::invalid_type(value, "a map"));
        return this;
    }
    Result<json::Target*> member(std::string_view key) override {
        name_.assign(key);
        return &verified_;
    }

  private:
    std::string name_;
    VerifiedFrame verified_frame_;
    json::RecordFrame::Slot verified_{verified_frame_, false};
};

class CacheFrame final : public json::RecordFrame {
  public:
    explicit CacheFrame(Cache& out) : RecordFrame("struct Cache"), out_(out) {
        use_fields(fields_);
    }

    json::Target& root() { return root_; }
    void reserve(std::size_t members) { reserved_ = members; }

  private:
    void begin() override {
        out_ = Cache{};
        out_.files.reserve(reserved_);
    }

    Cache& out_;
    std::size_t reserved_ = 0;
    json::RecordFrame::Slot root_{*this, false};
    json::U64Target audited_{out_.audited, "u64"};
    FilesFrame files_{out_.files};
    const std::array<json::Field, 2> fields_{{
        {"audited", &audited_, true},
        {"files", &files_, true},
    }};
};

bool usable_for_save(platform::FileSystem& fs, const platform::Path& path) {
    auto attributes = fs.attributes(path);
    return !attributes || !(attributes->is_directory() || attributes->is_link());
}

// A saved member takes more bytes than this, so reading a saved cache never grows the table
// (a hand-written one may).
constexpr std::size_t kMemberBytesAtLeast = 120;

unsigned __int128 nanoseconds(const platform::FileTime& time) {
    return static_cast<unsigned __int128>(time.seconds) * 1'000'000'000u + time.nanoseconds;
}

}  // namespace

std::optional<Stamp> compute_stamp(const platform::FileAttributes& attributes) {
    if (attributes.is_directory() || attributes.is_link())
        return std::nullopt;
    if (attributes.modified.seconds < 0)
        return std::nullopt;
    Stamp stamp;
    stamp.size = attributes.size;
    stamp.modified = nanoseconds(attributes.modified);
    if (attributes.created && attributes.created->seconds >= 0) {
        stamp.created = nanoseconds(*attributes.created);
    }
    if (attributes.changed && attributes.changed->seconds >= 0)
        stamp.changed = nanoseconds(*attributes.changed);
    return stamp;
}

namespace {

// The text of a cache, seen through a window that a source refills as reading moves on, so
// that a large cache file is never held whole. A member is only read once the window holds
// kMemberRoom bytes past it or the rest of the text; a longer member fails the compact reading.
class CacheText {
  public:
    using Refill = std::function<Result<std::size_t>(std::string& window)>;

    // The whole text at once.
    explicit CacheText(std::string_view text) : window_(text), complete_(true) {}
    // Text that `refill` appends to the window, a few chunks at a time; 0 at its end.
    explicit CacheText(Refill refill) : refill_(std::move(refill)) {}

    // The unread text, at least kMemberRoom bytes of it unless less is left; nothing when the
    // source failed.
    std::optional<std::string_view> ahead() {
        if (!complete_ && window_.size() - at_ < kMemberRoom) {
            owned_.erase(0, at_);
            at_ = 0;
            while (!complete_ && owned_.size() < 2 * kMemberRoom) {
                auto n = refill_(owned_);
                if (!n)
                    return std::nullopt;
                complete_ = *n == 0;
            }
            window_ = owned_;
        }
        return window_.substr(at_);
    }
    void consume(std::size_t n) { at_ += n; }
    bool complete() const { return complete_; }

  private:
    static constexpr std::size_t kMemberRoom = 65'536;

    Refill refill_;
    std::string owned_;
    std::string_view window_;
    std::size_t at_ = 0;
    bool complete_ = false;
};

std::optional<Cache> read_compact(CacheText& text, std::size_t expected_members) {
    Cache cache;
    auto head = text.ahead();
    if (!head)
        return std::nullopt;
    json::CompactCursor start(*head);
    if (!start.literal(R"({"audited":)") || !start.unsigned_number(cache.audited) ||
        !start.literal(R"(,"files":{)")) {
        return std::nullopt;
    }
    text.consume(start.position());
    cache.files.reserve(expected_members);
    for (bool first = true;; first = false) {
        auto ahead = text.ahead();
        if (!ahead)
            return std::nullopt;
        json::CompactCursor in(*ahead);
        if (in.literal("}")) {
            if (!in.literal("}") || !in.at_end() || !text.complete())
                return std::nullopt;
            return cache;
        }
        std::string_view path;
        std::string_view sha256;
        Stamp stamp;
        if ((!first && !in.literal(",")) || !in.plain_string(path) ||
            !in.literal(R"(:{"sha256":)") || !in.plain_string(sha256) ||
            !in.literal(R"(,"stamp":{"size":)") || !in.unsigned_number(stamp.size) ||
            !in.literal(R"(,"modified":)") || !in.unsigned_number(stamp.modified) ||
            !in.literal(R"(,"created":)") || !in.unsigned_number(stamp.created) ||
            !in.literal(R"(,"changed":)") || !in.unsigned_number(stamp.changed) ||
            !in.literal("}}")) {
            return std::nullopt;
        }
        // A name given twice keeps the later value, as in the strict reading.
        cache.files.insert_or_assign(std::string(path), Verified{std::string(sha256), stamp});
        text.consume(in.position());
    }
}

}  // namespace

std::optional<Cache> read_compact_verification_cache(std::string_view bytes) {
    CacheText text(bytes);
    return read_compact(text, bytes.size() / kMemberBytesAtLeast);
}

Result<Cache> parse_verification_cache(std::string_view bytes) {
    if (auto compact = read_compact_verification_cache(bytes))
        return std::move(*compact);
    return parse_verification_cache_strictly(bytes);
}

Result<Cache> parse_verification_cache_strictly(std::string_view bytes) {
    Cache cache;
    CacheFrame reader(cache);
    reader.reserve(bytes.size() / kMemberBytesAtLeast);
    if (auto read = json::read(bytes, reader.root()); !read)
        return fail(std::move(read.error()));
    return cache;
}

namespace {

using Member = VerifiedFiles::value_type;

// Feeds the written form to a file one chunk at a time, so that a large cache is never held
// in memory a second time as text. The first write error is kept and stops further writes.
class ChunkedFileStream {
  public:
    using Ch = char;

    explicit ChunkedFileStream(platform::File& file) : file_(file) {
        buffer_.reserve(platform::kChunkSize);
    }

    void Put(char c) {
        buffer_.push_back(c);
        if (buffer_.size() == platform::kChunkSize)
            Flush();
    }
    void Flush() {
        if (status_ && !buffer_.empty())
            status_ = file_.write(buffer_);
        buffer_.clear();
    }
    const Status& status() const { return status_; }

  private:
    platform::File& file_;
    std::vector<char> buffer_;
    Status status_;
};

template <typename OutputStream>
void write_members(OutputStream& out, std::uint64_t audited,
                   std::span<const Member* const> members) {
    rapidjson::Writer<OutputStream> writer(out);
    auto string = [&](std::string_view text) {
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    };
    auto u128 = [&](unsigned __int128 value) {
        const std::string digits = json::to_decimal(value);
        writer.RawValue(digits.data(), digits.size(), rapidjson::kNumberType);
    };
    writer.StartObject();
    writer.Key("audited");
    writer.Uint64(audited);
    writer.Key("files");
    writer.StartObject();
    for (const Member* member : members) {
        const auto& [path, verified] = *member;
        writer.Key(path.data(), static_cast<rapidjson::SizeType>(path.size()));
        writer.StartObject();
        writer.Key("sha256");
        string(verified.sha256);
        writer.Key("stamp");
        writer.StartObject();
        writer.Key("size");
        writer.Uint64(verified.stamp.size);
        writer.Key("modified");
        u128(verified.stamp.modified);
        writer.Key("created");
        u128(verified.stamp.created);
        writer.Key("changed");
        u128(verified.stamp.changed);
        writer.EndObject();
        writer.EndObject();
    }
    writer.EndObject();
    writer.EndObject();  // the writer flushes the stream at the end of the root
}

std::string serialize_members(std::uint64_t audited, std::span<const Member* const> members) {
    rapidjson::StringBuffer buffer;
    write_members(buffer, audited, members);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Creates the file, writes the cache into it, flushes it to disk and closes it.
Status write_cache_file(platform::FileSystem& fs, const platform::Path& path, std::uint64_t audited,
                        std::span<const Member* const> members) {
    auto file = fs.open(path, platform::OpenMode::create_truncate);
    if (!file)
        return fail(file.error());
    ChunkedFileStream out(**file);
    write_members(out, audited, members);
    if (!out.status())
        return out.status();
    if (auto flushed = (*file)->flush(); !flushed)
        return flushed;
    return (*file)->close();
}

}  // namespace

std::string serialize_verification_cache(const Cache& cache) {
    std::vector<const Member*> members;
    members.reserve(cache.files.size());
    for (const Member& member : cache.files)
        members.push_back(&member);
    return serialize_members(cache.audited, members);
}

std::uint64_t verification_cache_size_limit(std::span<const FileEntry> files) {
    // {"audited":U64,"files":{ ... }} and, per member, ,"PATH":{"sha256":"HEX","stamp":
    // {"size":U64,"modified":U128,"created":U128,"changed":U128}}
    constexpr std::uint64_t kU64Digits = 20;
    constexpr std::uint64_t kU128Digits = 39;
    constexpr std::uint64_t kFrame =
        std::string_view(R"({"audited":,"files":{}})").size() + kU64Digits;
    constexpr std::uint64_t kMember =
        std::string_view(R"(,"":{"sha256":"","stamp":{"size":,"modified":,"created":,"changed":}})")
            .size() +
        64 + kU64Digits + 3 * kU128Digits;
    std::uint64_t bound = kFrame;
    for (const FileEntry& entry : files) {
        bound += kMember;
        for (const char c : entry.path) {
            const auto byte = static_cast<unsigned char>(c);
            bound += byte < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
        }
    }
    return std::max(bound, kMaxCacheFileSize);
}

Cache load_verification_cache(platform::FileSystem& fs, const platform::Path& client_dir,
                              bool repair, std::uint64_t size_limit, std::uint64_t now) {
    if (repair)
        return {};
    const platform::Path path = client_dir / kVerificationCacheName;
    auto attributes = fs.attributes(path);
    // Only a plain file is read: a pipe or device could block the run forever.
    if (!attributes || !attributes->is_regular() || attributes->size > size_limit) {
        return {};
    }
    // Read the compact form as saved a window at a time; any other spelling is read whole by
    // the strict reader. The file may have grown since its size was read: the limit holds for
    // what is read.
    std::optional<Cache> cache;
    if (auto file = fs.open(path, platform::OpenMode::read)) {
        std::uint64_t read = 0;
        CacheText text([&](std::string& window) -> Result<std::size_t> {
            const std::size_t used = window.size();
            Result<std::size_t> n = 0;
            window.resize_and_overwrite(used + platform::kChunkSize, [&](char* data, std::size_t) {
                n = (*file)->read(std::span(data + used, platform::kChunkSize));
                return used + (n ? *n : 0);
            });
            if (n && (read += *n) > size_limit)
                return fail(Error{});
            return n;
        });
        cache =
            read_compact(text, static_cast<std::size_t>(attributes->size / kMemberBytesAtLeast));
    }
    if (!cache) {
        auto bytes = platform::read_whole_file(fs, path, attributes->size, size_limit, Error{});
        if (!bytes)
            return {};
        auto strict = parse_verification_cache_strictly(*bytes);
        if (!strict)
            return {};
        cache = std::move(*strict);
    }
    if (cache->audited == 0 || cache->audited > now ||
        now - cache->audited >= kCacheLifetimeSeconds) {
        return {};
    }
    cache->dirty = false;
    return std::move(*cache);
}

Cache load_verification_cache(platform::FileSystem& fs, const platform::Path& client_dir,
                              bool repair, std::uint64_t now) {
    return load_verification_cache(fs, client_dir, repair, kMaxCacheFileSize, now);
}

Cache load_verification_cache(platform::FileSystem& fs, const platform::Path& client_dir,
                              bool repair) {
    return load_verification_cache(fs, client_dir, repair, kMaxCacheFileSize,
                                   platform::unix_seconds_now());
}

bool is_verified(const Cache& cache, const FileEntry& entry,
                 const platform::FileAttributes& attributes) {
    const Verified* member = cache.files.find(entry.path);
    if (member == nullptr || member->sha256 != entry.sha256)
        return false;
    auto stamp = compute_stamp(attributes);
    return stamp && *stamp == member->stamp;
}

void record_verified(Cache& cache, const FileEntry& entry,
                     const platform::FileAttributes& attributes) {
    auto stamp = compute_stamp(attributes);
    if (!stamp || is_verified(cache, entry, attributes))
        return;
    cache.files.insert_or_assign(entry.path, Verified{entry.sha256, *stamp});
    cache.dirty = true;
}

Status save_verification_cache(platform::FileSystem& fs, Cache& cache,
                               const platform::Path& client_dir,
                               std::span<const FileEntry> served_files, std::uint64_t now) {
    if (cache.audited == 0) {
        cache.audited = now;
        cache.dirty = true;
    }
    if (!cache.dirty)
        return {};
    std::unordered_map<std::string_view, std::size_t> served;
    served.reserve(served_files.size());
    for (std::size_t i = 0; i < served_files.size(); ++i)
        served.emplace(served_files[i].path, i);
    // Members are written in the order of the served files, which the next run looks them
    // up in: neighbours in the file end up near each other in memory.
    cache.files.erase_if([&](const Member& member) { return !served.contains(member.first); });
    std::vector<const Member*> in_served_order(served_files.size(), nullptr);
    for (const Member& member : cache.files)
        in_served_order[served.find(member.first)->second] = &member;
    std::erase(in_served_order, nullptr);

    const platform::Path target = client_dir / kVerificationCacheName;
    const platform::Path temporary = client_dir / kVerificationTempName;
    if (!usable_for_save(fs, target) || !usable_for_save(fs, temporary)) {
        return fail(std::string(kInvalidCacheMessage));
    }
    if (auto written = write_cache_file(fs, temporary, cache.audited, in_served_order); !written)
        return written;
    if (auto renamed = fs.rename(temporary, target); !renamed)
        return renamed;
    cache.dirty = false;
    return {};
}

Status save_verification_cache(platform::FileSystem& fs, Cache& cache,
                               const platform::Path& client_dir,
                               std::span<const FileEntry> served_files) {
    return save_verification_cache(fs, cache, client_dir, served_files,
                                   platform::unix_seconds_now());
}

}  // namespace brenmoor::metadata
