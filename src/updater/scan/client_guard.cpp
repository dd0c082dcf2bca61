#include "updater/scan/client_guard.hpp"

#include <mutex>

#include "metadata/client_path.hpp"
#include "metadata/installed_record.hpp"
#include "metadata/unicode_text.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"

namespace brenmoor::updater {
namespace {

// `name` is the last component of `path`.
bool is_launcher(platform::FileSystem& fs, const platform::Path& path, std::string_view name,
                 const std::optional<platform::Path>& launcher) {
    if (!launcher)
        return false;
    if (!metadata::same_unicode_lower(name, platform::utf8_text(launcher->filename())))
        return false;
    auto canonical = fs.canonical(path);
    return canonical && *canonical == *launcher;
}

// The resolved path, unless it names the launcher.
Result<platform::Path> finish(platform::FileSystem& fs, platform::Path::string_type text,
                              std::string_view relative,
                              const std::optional<platform::Path>& launcher) {
    platform::Path path(std::move(text));
    const std::string_view name = relative.substr(relative.rfind('/') + 1);
    if (is_launcher(fs, path, name, launcher))
        return fail(std::string(kLauncherTargetMessage));
    return path;
}

}  // namespace

const std::optional<platform::Path>& launcher_path() {
    static std::once_flag once;
    static std::optional<platform::Path> path;
    std::call_once(once, [] {
        auto executable = platform::executable_path();
        if (!executable)
            return;
        auto canonical = platform::default_file_system().canonical(*executable);
        if (canonical)
            path = std::move(*canonical);
    });
    return path;
}

Result<platform::Path> resolve_client_path(platform::FileSystem& fs,
                                           const platform::Path& client_dir,
                                           std::string_view relative, CheckedFolders& checked) {
    return resolve_client_path(fs, client_dir, relative, checked, launcher_path());
}

Result<platform::Path> resolve_client_path(platform::FileSystem& fs,
                                           const platform::Path& client_dir,
                                           std::string_view relative, CheckedFolders& checked,
                                           const std::optional<platform::Path>& launcher) {
    // The installed record is the one launcher file that travels through the journal.
    if (relative != metadata::kInstalledRecordName) {
        if (!metadata::is_valid_client_path(relative))
            return fail(metadata::invalid_path_error(relative));
    }

    // The text `client_dir / a / b ...` would have: the components are plain names, so the
    // folders are prefixes of one string.
    platform::Path::string_type text = client_dir.native();
    if (client_dir.has_filename())
        text.push_back(platform::Path::preferred_separator);
    // Folders enter the set after all their ancestors, so a known parent vouches for the
    // whole chain; files of one folder then cost a single look-up.
    const std::size_t last_slash = relative.rfind('/');
    if (last_slash != relative.npos) {
        const std::size_t prefix = text.size();
        platform::append_utf8(text, relative.substr(0, last_slash));
        const bool known = checked.contains(NativePathLess::Text(text));
        if (known) {
            text.push_back(platform::Path::preferred_separator);
            platform::append_utf8(text, relative.substr(last_slash + 1));
            return finish(fs, std::move(text), relative, launcher);
        }
        text.resize(prefix);
    }
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        platform::append_utf8(
            text, relative.substr(start, slash == relative.npos ? slash : slash - start));
        if (slash == relative.npos)
            break;
        start = slash + 1;
        if (!checked.contains(NativePathLess::Text(text))) {
            platform::Path folder(text);
            auto attributes = fs.attributes(folder);
            // A missing folder is accepted: the apply creates it.
            if (!attributes && !attributes.error().not_found())
                return fail(attributes.error());
            if (attributes && !attributes->is_directory())
                return fail(Error{std::string(kFolderNotPlainMessage),
                                  std::make_error_code(std::errc::not_a_directory)});
            checked.insert(std::move(folder));
        }
        text.push_back(platform::Path::preferred_separator);
    }

    return finish(fs, std::move(text), relative, launcher);
}

}  // namespace brenmoor::updater
