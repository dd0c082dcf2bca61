#include "updater/client_guard.hpp"

#include <mutex>

#include "metadata/client_path.hpp"
#include "metadata/installed_record.hpp"
#include "platform/environment.hpp"

namespace brenmoor::updater {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

bool is_launcher(platform::FileSystem& fs, const platform::Path& path,
                 const std::optional<platform::Path>& launcher) {
    if (!launcher)
        return false;
    if (!equal_ascii_ignoring_case(path.filename().native(), launcher->filename().native()))
        return false;
    auto canonical = fs.canonical(path);
    return canonical && *canonical == *launcher;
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
        if (auto valid = metadata::validate_client_path(relative); !valid)
            return fail(valid.error());
    }

    platform::Path folder = client_dir;
    for (std::size_t start = 0, slash; (slash = relative.find('/', start)) != relative.npos;
         start = slash + 1) {
        folder /= relative.substr(start, slash - start);
        if (checked.contains(folder))
            continue;
        auto attributes = fs.attributes(folder);
        // A missing folder is accepted: the apply creates it.
        if (!attributes && !attributes.error().not_found())
            return fail(attributes.error());
        if (attributes && !attributes->is_directory())
            return fail(std::string(kFolderNotPlainMessage));
        checked.insert(folder);
    }

    platform::Path path = client_dir / relative;
    if (is_launcher(fs, path, launcher))
        return fail(std::string(kLauncherTargetMessage));
    return path;
}

}  // namespace brenmoor::updater
