#include "metadata/installed_record.hpp"

namespace brenmoor::metadata {

Status check_installed_record_path(platform::FileSystem& fs, const platform::Path& client_dir) {
    auto attributes = fs.attributes(client_dir / kInstalledRecordName);
    if (attributes && attributes->is_link()) {
        return fail(std::string(kInvalidInstallMetadataMessage));
    }
    return {};
}

namespace {

// The served manifest with the bytes it was read from, when the caller has one.
struct Served {
    const Manifest& manifest;
    std::string_view bytes;
};

Result<std::optional<Manifest>> read_record(platform::FileSystem& fs,
                                            const platform::Path& client_dir, std::string_view key,
                                            const Served* served) {
    // A record normally holds the served bytes, which size the buffer.
    auto bytes = platform::read_whole_file(fs, client_dir / kInstalledRecordName,
                                           served ? served->bytes.size() : 0);
    if (!bytes) {
        if (bytes.error().not_found())
            return std::nullopt;
        return fail(std::move(bytes.error()));
    }
    // Reading is a function of the bytes and the key alone.
    if (served && *bytes == served->bytes)
        return served->manifest;
    auto record = parse_manifest(*bytes);
    if (!record)
        return fail(std::move(record.error()));
    if (auto valid = validate_manifest(*record, key); !valid)
        return fail(std::move(valid.error()));
    return std::move(*record);
}

}  // namespace

Result<std::optional<Manifest>> read_installed_record(platform::FileSystem& fs,
                                                      const platform::Path& client_dir,
                                                      std::string_view key) {
    return read_record(fs, client_dir, key, nullptr);
}

Result<std::optional<Manifest>> read_installed_record(platform::FileSystem& fs,
                                                      const platform::Path& client_dir,
                                                      std::string_view key, const Manifest& served,
                                                      std::string_view served_bytes) {
    const Served known{served, served_bytes};
    return read_record(fs, client_dir, key, &known);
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
