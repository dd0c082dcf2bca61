#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "app/tuf_root.hpp"
#include "platform/clock.hpp"
#include "platform/file_system.hpp"
#include "trust/public_key.hpp"

namespace brenmoor::app {

inline constexpr std::string_view kSupportLogName = "launcher.log";
// Past this size the log moves to "launcher.log.1", the older ones one number up.
inline constexpr std::uint64_t kSupportLogLimit = 1024 * 1024;
inline constexpr int kSupportLogOldFiles = 3;
// Only the user may read the log and its folder.
inline constexpr std::uint32_t kSupportLogFolderMode = 0700;
inline constexpr std::uint32_t kSupportLogFileMode = 0600;
// A line's text, once escaped, is cut to this many bytes.
inline constexpr std::size_t kSupportLogTextLimit = 4000;

// The log for support: the state folder's "BrenmoorGarden/launcher.log", or nothing when
// there is no state folder.
std::optional<platform::Path> support_log_path(const SettingsEnvironment& env);

// Timestamped lines that the launcher and brenmoor-update append to one file, so support can
// ask a player what happened. Writing it never fails a run: a line that cannot be written is
// dropped. Lines may come from several threads.
class SupportLog {
  public:
    // `program` names the writer in every line; without a path nothing is written.
    SupportLog(platform::FileSystem& fs, std::optional<platform::Path> path, std::string program);
    SupportLog(const SupportLog&) = delete;
    SupportLog& operator=(const SupportLog&) = delete;

    // Appends "2026-12-21T10:02:03.123Z program[pid] text", the text with its control
    // characters escaped, after moving a full log aside.
    void write(std::string_view text);
    void write(std::string_view text, platform::WallClock::time_point now);
    const std::string& program() const { return program_; }

  private:
    void rotate(std::uint64_t adding);
    bool append(std::string_view line);

    platform::FileSystem& fs_;
    std::optional<platform::Path> path_;
    std::string program_;
    std::mutex mutex_;
    bool private_ = false;  // the file and its folder have been made private
};

// The text as a log line holds it: backslashes doubled, control characters and bytes that are
// not UTF-8 escaped, and cut with "…" past kSupportLogTextLimit bytes.
std::string log_text(std::string_view text);

// The settings as a log's start names them: the update URL (or local mode), the client
// folder and the trust mode in force: TUF with its root's version and origin, minisign with
// the trusted keys by id, none, or why the keys or the root were refused.
// The URL with any user name and password before its host replaced by "…".
std::string without_credentials(std::string_view url);

std::string settings_text(const std::optional<std::string>& update_url,
                          const platform::Path& game_dir, const Result<trust::TrustedKeys>& trusted,
                          const Result<std::optional<TufRoot>>& tuf_root);

// "2026-12-21T10:02:03.123Z": UTC, milliseconds.
std::string utc_timestamp(platform::WallClock::time_point time);

}  // namespace brenmoor::app
