#pragma once

#include <optional>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"

namespace brenmoor::metadata {

// The record of the installed build, directly inside the client folder.
inline constexpr std::string_view kInstalledRecordName = ".brenmoor-installed.json";
inline constexpr std::string_view kInvalidInstallMetadataMessage =
    "Metadatos de instalación inválidos";

// Fails when the record's path is a link; a path that cannot be read passes.
Status check_installed_record_path(platform::FileSystem& fs, const platform::Path& client_dir);

// The recorded build's version as the log names it: read from the record's first bytes when
// they are in the form this launcher writes, else from the whole record as read_installed_record
// reads it. Nothing when there is no record.
Result<std::optional<std::string>> installed_version(platform::FileSystem& fs,
                                                     const platform::Path& client_dir,
                                                     std::string_view key);

// The recorded manifest, validated against the key; nothing when the file does not exist.
// Any other failure to read, parse or validate is returned.
Result<std::optional<Manifest>> read_installed_record(platform::FileSystem& fs,
                                                      const platform::Path& client_dir,
                                                      std::string_view key);

// What a run that has read and validated the served manifest learns of the record.
struct RecordReading {
    // The recorded manifest, unless it is the served one or there is no record.
    std::optional<Manifest> record;
    // The record holds exactly the bytes the served manifest was read from, so it is that
    // manifest; it was neither parsed nor validated again, nor copied.
    bool is_served = false;

    bool present() const { return is_served || record.has_value(); }
};

// read_installed_record for such a run, with the same failures.
Result<RecordReading> read_installed_record(platform::FileSystem& fs,
                                            const platform::Path& client_dir, std::string_view key,
                                            std::string_view served_bytes);

// True when both name the same build: equal version and the same entries in the same order.
// Schema version, platform and package are not compared.
bool same_installed_build(const Manifest& recorded, const Manifest& served);

// The writing half of staging the record: writes the served manifest's written form to
// `staged_file` and flushes it to disk, then tells whether the record exists now, following
// a link (the `had_original` of the journal operation that moves it into place). A failure to
// write, or to tell whether the record exists other than by its absence, is returned.
Result<bool> stage_installed_record(platform::FileSystem& fs, const platform::Path& client_dir,
                                    const Manifest& served, const platform::Path& staged_file);

}  // namespace brenmoor::metadata
