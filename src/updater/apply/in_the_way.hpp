#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "metadata/manifest.hpp"
#include "platform/file_system.hpp"

// A build may turn a file into a folder or a folder into a file. What the recorded build left
// at such a path may be moved aside by the apply; anything else there is someone's own and
// stops the update.
namespace brenmoor::updater {

// The paths of the recorded build, exactly as it writes them.
class RecordedPaths {
  public:
    explicit RecordedPaths(const std::optional<metadata::Manifest>& recorded);
    bool contains(std::string_view path) const { return paths_.contains(path); }
    // Whether some recorded path lies inside the folder.
    bool has_folder(std::string_view folder) const;
    bool empty() const { return paths_.empty(); }

  private:
    std::set<std::string_view, std::less<>> paths_;
};

// Whether the real folder at `local`, the client path `relative`, is a folder of the recorded
// build that holds nothing but files and links of that build and folders. Each such file must
// pass the client folder guard, as it would to be removed on its own: the launcher itself
// never goes aside.
Result<bool> folder_holds_only_recorded(platform::FileSystem& fs, const platform::Path& client_dir,
                                        const platform::Path& local, std::string_view relative,
                                        const RecordedPaths& recorded);

// The recorded file or link that stands where a folder on the way to `relative` belongs, as a
// client path; nothing when the first folder that is not a plain folder is something else, or
// when every folder is plain or missing.
Result<std::optional<std::string>> recorded_file_above(platform::FileSystem& fs,
                                                       const platform::Path& client_dir,
                                                       std::string_view relative,
                                                       const RecordedPaths& recorded);

}  // namespace brenmoor::updater
