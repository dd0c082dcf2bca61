#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::metadata {

// What the launcher remembers of its last verified look at the server, directly inside the
// client folder: when it was, and the highest manifest sequence a signature has vouched for.
// The sequence is the floor below which no manifest is taken again, also when the installed
// build stays as it is (a rollback that serves it under a higher sequence).
inline constexpr std::string_view kLastCheckName = ".brenmoor-checked.json";
inline constexpr std::string_view kLastCheckTempName = ".brenmoor-checked.tmp";

struct LastCheck {
    std::uint64_t checked = 0;  // seconds since 1970
    std::optional<std::uint64_t> sequence;

    bool operator==(const LastCheck&) const = default;
};

// The record, or nothing when it is missing, a link, not a plain file, too long or malformed:
// it only ever narrows what a run accepts, so a record that cannot be read narrows nothing.
std::optional<LastCheck> read_last_check(platform::FileSystem& fs,
                                         const platform::Path& client_dir);

// Replaces the record through a temporary file that is made durable, renamed over it, and
// the folder synced: a verified fetch is remembered before anything else of the run.
Status save_last_check(platform::FileSystem& fs, const platform::Path& client_dir,
                       const LastCheck& check);

std::string serialize_last_check(const LastCheck& check);
Result<LastCheck> parse_last_check(std::string_view bytes);

}  // namespace brenmoor::metadata
