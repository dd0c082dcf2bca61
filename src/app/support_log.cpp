#include "app/support_log.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "updater/text/shown_text.hpp"

namespace brenmoor::app {
namespace {

constexpr std::string_view kCutMark = "…";

platform::Path old_file(const platform::Path& path, int number) {
    platform::Path old = path;
    old += '.' + std::to_string(number);
    return old;
}

}  // namespace

std::optional<platform::Path> support_log_path(const SettingsEnvironment& env) {
    return app_state_dir(env).transform(
        [](const platform::Path& dir) { return dir / kSupportLogName; });
}

SupportLog::SupportLog(platform::FileSystem& fs, std::optional<platform::Path> path,
                       std::string program)
    : fs_(fs), path_(std::move(path)), program_(std::move(program)) {}

void SupportLog::write(std::string_view text) {
    write(text, platform::WallClock::now());
}

std::string log_text(std::string_view text) {
    // A backslash of the text is doubled first, so that no text can pass for an escape.
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            doubled += '\\';
        doubled += c;
    }
    std::string shown = text::escape_control_characters(doubled);
    if (shown.size() <= kSupportLogTextLimit)
        return shown;
    // Cut between characters: escapes are ASCII, and a UTF-8 sequence is not split.
    std::size_t cut = kSupportLogTextLimit - kCutMark.size();
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
        --cut;
    shown.resize(cut);
    return shown.append(kCutMark);
}

void SupportLog::write(std::string_view text, platform::WallClock::time_point now) {
    if (!path_)
        return;
    std::string line = utc_timestamp(now) + ' ' + program_ + '[' +
                       std::to_string(platform::process_id()) + "] " + log_text(text) + '\n';
    std::lock_guard hold(mutex_);
    rotate(line.size());
    if (!append(line)) {
        // The first line of a new user has no folder yet.
        if (fs_.create_directories(path_->parent_path()))
            append(line);
    }
}

void SupportLog::rotate(std::uint64_t adding) {
    auto attributes = fs_.attributes(*path_);
    if (!attributes || attributes->size == 0 || attributes->size + adding <= kSupportLogLimit)
        return;
    // Each step may fail (another process rotating at the same moment, say): the log goes on.
    static_cast<void>(fs_.remove(old_file(*path_, kSupportLogOldFiles)));
    for (int number = kSupportLogOldFiles - 1; number >= 1; --number)
        static_cast<void>(fs_.rename(old_file(*path_, number), old_file(*path_, number + 1)));
    static_cast<void>(fs_.rename(*path_, old_file(*path_, 1)));
}

bool SupportLog::append(std::string_view line) {
    // The log names this user's folders and servers: a new one is created private, and an
    // older one, or its folder, made private once.
    if (auto created = fs_.open(*path_, platform::OpenMode::create_private); created)
        (void)(*created)->close();
    auto file = fs_.open(*path_, platform::OpenMode::append);
    if (!file)
        return false;
    if (!private_) {
        private_ = fs_.set_permissions(path_->parent_path(), kSupportLogFolderMode) &&
                   fs_.set_permissions(*path_, kSupportLogFileMode);
    }
    // One write, so the lines of two processes appending at once never interleave.
    if (!(*file)->write(line))
        return false;
    return static_cast<bool>((*file)->close());
}

std::string without_credentials(std::string_view url) {
    // A URL may carry a user name and password before its host; the log must not keep them,
    // even though a run refuses such a URL.
    const std::size_t scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority)
        return std::string(url);
    return std::string(url.substr(0, authority)) + "…@" + std::string(url.substr(at + 1));
}

std::string settings_text(const std::optional<std::string>& update_url,
                          const platform::Path& game_dir, const Result<trust::TrustedKeys>& trusted,
                          const Result<std::optional<TufRoot>>& tuf_root) {
    std::string text = "update URL ";
    text += update_url ? '"' + without_credentials(*update_url) + '"'
                       : std::string("none (local mode)");
    text += ", client folder \"" + platform::utf8_text(game_dir) + "\", trust mode ";
    if (!trusted) {
        text += "refused: " + trusted.error().message;
    } else if (!tuf_root) {
        text += "refused: " + tuf_root.error().message;
    } else if (*tuf_root) {
        text += "TUF (root version " + std::to_string((*tuf_root)->version) +
                ((*tuf_root)->from_environment ? " from " + std::string(kTufRootVariable)
                                               : std::string(", built in")) +
                ")";
    } else if (trusted->empty()) {
        text += "none (manifests unchecked)";
    } else {
        text += "minisign (trusted keys ";
        for (std::size_t i = 0; i < trusted->size(); ++i)
            text += (i ? ", " : "") + trust::key_id_text((*trusted)[i].id);
        text += ")";
    }
    return text;
}

std::string utc_timestamp(platform::WallClock::time_point time) {
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date(day);
    const hh_mm_ss clock(millis - day);
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text.data();
}

}  // namespace brenmoor::app
