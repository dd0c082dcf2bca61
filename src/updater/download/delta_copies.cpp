#include "updater/download/delta_copies.hpp"

#include <set>
#include <string_view>

namespace brenmoor::updater {

std::vector<std::optional<platform::Path>> find_delta_copies(
    platform::FileSystem& fs, const platform::Path& client_dir,
    const std::vector<metadata::FileEntry>& fetch_list,
    const std::vector<metadata::FileEntry>* recorded_files, bool repair, CheckedFolders& checked) {
    std::vector<std::optional<platform::Path>> copies(fetch_list.size());
    std::set<std::string_view> recorded;
    if (recorded_files) {
        for (const auto& entry : *recorded_files) {
            if (!entry.link)
                recorded.insert(entry.path);
        }
    }
    for (std::size_t i = 0; i < fetch_list.size(); ++i) {
        const metadata::FileEntry& entry = fetch_list[i];
        if (!entry.chunks || entry.link || (!repair && !recorded.contains(entry.path)))
            continue;
        auto path = resolve_client_path(fs, client_dir, entry.path, checked);
        if (!path)
            continue;
        auto attributes = fs.attributes(*path);
        if (attributes && attributes->is_regular() && attributes->size > 0)
            copies[i] = std::move(*path);
    }
    return copies;
}

}  // namespace brenmoor::updater
