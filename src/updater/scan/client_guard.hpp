#pragma once

#include <optional>
#include <set>
#include <string_view>

#include "platform/file_system.hpp"

namespace brenmoor::updater {

inline constexpr std::string_view kFolderNotPlainMessage =
    "Una carpeta del cliente es un enlace o no es un directorio";
inline constexpr std::string_view kLauncherTargetMessage =
    "El updater no puede reemplazar el launcher";

// Orders paths by their text, which is cheaper than component by component and may be
// searched with a plain string; the guard builds every folder path the same way.
struct NativePathLess {
    using is_transparent = void;
    using Text = std::basic_string_view<platform::Path::value_type>;
    bool operator()(const platform::Path& a, const platform::Path& b) const {
        return a.native() < b.native();
    }
    bool operator()(const platform::Path& a, Text b) const { return Text(a.native()) < b; }
    bool operator()(Text a, const platform::Path& b) const { return a < Text(b.native()); }
};

// Whether a failure of the guard is a folder on the way that is a file or a link; the apply
// may move such a file aside when the recorded build put it there.
inline bool is_folder_not_plain(const Error& error) {
    return error.code == std::errc::not_a_directory;
}

// Local folders the guard has already accepted during one run; only the guard fills it, and
// each folder after all its ancestors.
using CheckedFolders = std::set<platform::Path, NativePathLess>;

// The canonical path of the running launcher's executable, or nothing when it cannot be
// found; computed once per process.
const std::optional<platform::Path>& launcher_path();

// Turns a relative client path into a local path inside client_dir, refusing paths that
// break the path rules, pass through a link or a non-folder, or name the launcher itself.
Result<platform::Path> resolve_client_path(platform::FileSystem& fs,
                                           const platform::Path& client_dir,
                                           std::string_view relative, CheckedFolders& checked);

// The same with the launcher's executable given by the caller.
Result<platform::Path> resolve_client_path(platform::FileSystem& fs,
                                           const platform::Path& client_dir,
                                           std::string_view relative, CheckedFolders& checked,
                                           const std::optional<platform::Path>& launcher);

}  // namespace brenmoor::updater
