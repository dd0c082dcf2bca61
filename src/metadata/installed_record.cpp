#include "metadata/installed_record.hpp"

#include <vector>

#include "metadata/compact_json.hpp"

namespace brenmoor::metadata {

Status check_installed_record_path(platform::FileSystem& fs, const platform::Path& client_dir) {
    auto attributes = fs.attributes(client_dir / kInstalledRecordName);
    if (attributes && attributes->is_link()) {
        return fail(std::string(kInvalidInstallMetadataMessage));
    }
    return {};
}

namespace {

// The record is the written form of a manifest that a client read whole, so twice that is
// plenty; a damaged or foreign file must fail the run, not take all memory.
constexpr std::uint64_t kMaxRecordBytes = 67'108'864;

// The record's bytes, or nothing when there is no record. A record normally holds the
// served bytes, whose size sizes the buffer.
Result<std::optional<std::string>> read_record_bytes(platform::FileSystem& fs,
                                                     const platform::Path& client_dir,
                                                     std::size_t expected_size) {
    const platform::Path path = client_dir / kInstalledRecordName;
    auto bytes = platform::read_whole_file(fs, path, expected_size, kMaxRecordBytes,
                                           platform::file_too_large(path));
    if (!bytes) {
        if (bytes.error().not_found())
            return std::nullopt;
        return fail(std::move(bytes.error()));
    }
    return std::move(*bytes);
}

Result<Manifest> read_record(std::string_view bytes, std::string_view key) {
    auto record = parse_manifest(bytes);
    if (!record)
        return fail(std::move(record.error()));
    if (auto valid = validate_manifest(*record, key); !valid)
        return fail(std::move(valid.error()));
    return std::move(*record);
}

// Whether the record holds exactly `bytes`, or nothing when there is no record. It is read
// chunk by chunk, so a record that is the served manifest takes no memory of its own.
Result<std::optional<bool>> record_holds(platform::FileSystem& fs, const platform::Path& client_dir,
                                         std::string_view bytes) {
    auto file = fs.open(client_dir / kInstalledRecordName, platform::OpenMode::read);
    if (!file) {
        if (file.error().not_found())
            return std::nullopt;
        return fail(std::move(file.error()));
    }
    std::vector<char> buffer(platform::kChunkSize);
    for (std::size_t offset = 0;;) {
        auto n = (*file)->read(buffer);
        if (!n)
            return fail(std::move(n.error()));
        if (*n == 0)
            return offset == bytes.size();
        if (bytes.substr(offset, *n) != std::string_view(buffer.data(), *n))
            return false;
        offset += *n;
    }
}

// The version in a record's opening bytes, when they have the compact form.
std::optional<std::string> compact_version(std::string_view head, std::string_view key) {
    json::CompactCursor in(head);
    std::uint32_t schema = 0;
    std::string_view platform;
    std::string_view version;
    if (!in.literal(R"({"schema_version":)") || !in.unsigned_number(schema) ||
        !in.literal(R"(,"platform":)") || !in.plain_string(platform) ||
        !in.literal(R"(,"version":)") || !in.plain_string(version) || platform != key)
        return std::nullopt;
    return std::string(version);
}

}  // namespace

Result<std::optional<std::string>> installed_version(platform::FileSystem& fs,
                                                     const platform::Path& client_dir,
                                                     std::string_view key) {
    // A record can hold a whole build's entries; its version comes before them.
    constexpr std::size_t kHeadBytes = 4096;
    auto file = fs.open(client_dir / kInstalledRecordName, platform::OpenMode::read);
    if (!file) {
        if (file.error().not_found())
            return std::nullopt;
        return fail(std::move(file.error()));
    }
    std::vector<char> head(kHeadBytes);
    auto n = (*file)->read(head);
    if (!n)
        return fail(std::move(n.error()));
    if (auto version = compact_version(std::string_view(head.data(), *n), key))
        return version;
    auto recorded = read_installed_record(fs, client_dir, key);
    if (!recorded)
        return fail(std::move(recorded.error()));
    return recorded->transform([](const Manifest& manifest) { return manifest.version; });
}

Result<std::optional<Manifest>> read_installed_record(platform::FileSystem& fs,
                                                      const platform::Path& client_dir,
                                                      std::string_view key) {
    auto bytes = read_record_bytes(fs, client_dir, 0);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!*bytes)
        return std::nullopt;
    return read_record(**bytes, key);
}

Result<RecordReading> read_installed_record(platform::FileSystem& fs,
                                            const platform::Path& client_dir, std::string_view key,
                                            std::string_view served_bytes) {
    RecordReading reading;
    // Reading is a function of the bytes and the key alone.
    auto holds = record_holds(fs, client_dir, served_bytes);
    if (!holds)
        return fail(std::move(holds.error()));
    if (!*holds || **holds) {
        reading.is_served = holds->has_value();
        return reading;
    }
    auto bytes = read_record_bytes(fs, client_dir, served_bytes.size());
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!*bytes)
        return reading;  // deleted since it was compared
    auto record = read_record(**bytes, key);
    if (!record)
        return fail(std::move(record.error()));
    reading.record = std::move(*record);
    return reading;
}

bool same_installed_build(const Manifest& recorded, const Manifest& served) {
    // FileEntry equality compares exactly path, size, sha256, executable and link.
    return recorded.version == served.version && recorded.files == served.files;
}

Result<bool> stage_installed_record(platform::FileSystem& fs, const platform::Path& client_dir,
                                    const Manifest& served, const platform::Path& staged_file) {
    if (auto written = platform::write_file_durably(fs, staged_file, serialize_manifest(served));
        !written) {
        return fail(std::move(written.error()));
    }
    // Taking an unreadable record for an absent one would let a roll-back delete it.
    auto existing = fs.attributes_following(client_dir / kInstalledRecordName);
    if (existing)
        return true;
    if (existing.error().not_found())
        return false;
    return fail(std::move(existing.error()));
}

}  // namespace brenmoor::metadata
