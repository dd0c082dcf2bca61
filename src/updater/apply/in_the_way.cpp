#include "updater/apply/in_the_way.hpp"

#include <utility>
#include <vector>

#include "metadata/client_path.hpp"
#include "platform/path_text.hpp"
#include "updater/scan/client_guard.hpp"

namespace brenmoor::updater {

RecordedPaths::RecordedPaths(const std::optional<metadata::Manifest>& recorded) {
    if (!recorded)
        return;
    for (const auto& entry : recorded->files)
        paths_.insert(entry.path);
}

bool RecordedPaths::has_folder(std::string_view folder) const {
    const std::string prefix = std::string(folder) + "/";
    auto next = paths_.lower_bound(prefix);
    return next != paths_.end() && next->starts_with(prefix);
}

Result<bool> folder_holds_only_recorded(platform::FileSystem& fs, const platform::Path& client_dir,
                                        const platform::Path& local, std::string_view relative,
                                        const RecordedPaths& recorded) {
    if (!recorded.has_folder(relative))
        return false;
    // Walked without recursion: the depth of a folder tree is not ours to choose.
    std::vector<std::pair<platform::Path, std::string>> pending{{local, std::string(relative)}};
    while (!pending.empty()) {
        auto [folder, folder_relative] = std::move(pending.back());
        pending.pop_back();
        auto names = fs.list_folder(folder);
        if (!names)
            return fail(names.error());
        for (const auto& name : *names) {
            platform::Path child = folder / name;
            std::string child_relative = folder_relative + "/" + platform::utf8_text(name);
            auto attributes = fs.attributes(child);
            if (!attributes)
                return fail(attributes.error());
            if (attributes->is_directory()) {
                pending.emplace_back(std::move(child), std::move(child_relative));
                continue;
            }
            if (!(attributes->is_regular() || attributes->is_link()) ||
                !recorded.contains(child_relative))
                return false;
            CheckedFolders checked;
            if (auto guarded = resolve_client_path(fs, client_dir, child_relative, checked);
                !guarded)
                return fail(guarded.error());
        }
    }
    return true;
}

Result<std::optional<std::string>> recorded_file_above(platform::FileSystem& fs,
                                                       const platform::Path& client_dir,
                                                       std::string_view relative,
                                                       const RecordedPaths& recorded) {
    if (recorded.empty() || !metadata::is_valid_client_path(relative))
        return std::optional<std::string>();
    for (std::size_t slash = relative.find('/'); slash != relative.npos;
         slash = relative.find('/', slash + 1)) {
        std::string_view folder = relative.substr(0, slash);
        auto attributes = fs.attributes(client_dir / platform::path_of_utf8(folder));
        if (!attributes) {
            if (attributes.error().not_found())
                return std::optional<std::string>();
            return fail(attributes.error());
        }
        if (attributes->is_directory())
            continue;
        if ((attributes->is_regular() || attributes->is_link()) && recorded.contains(folder))
            return std::optional<std::string>(folder);
        return std::optional<std::string>();
    }
    return std::optional<std::string>();
}

}  // namespace brenmoor::updater
