#include "tools/publish/file_changes.hpp"

#include <string_view>
#include <unordered_map>

namespace brenmoor::publish {

FileChanges compare_files(const std::vector<metadata::FileEntry>& before,
                          const std::vector<metadata::FileEntry>& after) {
    std::unordered_map<std::string_view, const metadata::FileEntry*> old_entries;
    for (const auto& entry : before)
        old_entries.emplace(entry.path, &entry);
    FileChanges changes;
    for (const auto& entry : after) {
        auto found = old_entries.find(entry.path);
        if (found == old_entries.end()) {
            changes.added.push_back(entry.path);
            continue;
        }
        if (*found->second != entry)
            changes.replaced.push_back(entry.path);
        old_entries.erase(found);
    }
    for (const auto& entry : before) {
        if (old_entries.contains(entry.path))
            changes.removed.push_back(entry.path);
    }
    return changes;
}

}  // namespace brenmoor::publish
