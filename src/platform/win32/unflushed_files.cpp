#include "platform/win32/unflushed_files.hpp"

namespace brenmoor::platform {

void UnflushedFiles::add(const std::wstring& path) {
    std::lock_guard hold(mutex_);
    paths_.insert(path);
}

void UnflushedFiles::forget(const std::wstring& path) {
    std::lock_guard hold(mutex_);
    paths_.erase(path);
}

void UnflushedFiles::forget_tree(const std::wstring& folder) {
    std::lock_guard hold(mutex_);
    for (auto it = paths_.lower_bound(folder); it != paths_.end() && it->starts_with(folder);) {
        if (it->size() == folder.size() || (*it)[folder.size()] == L'\\')
            it = paths_.erase(it);
        else
            ++it;
    }
}

// A renamed folder takes the files below it along.
void UnflushedFiles::renamed(const std::wstring& from, const std::wstring& to) {
    std::lock_guard hold(mutex_);
    std::vector<std::wstring> moved;
    for (auto it = paths_.lower_bound(from); it != paths_.end() && it->starts_with(from);) {
        if (it->size() == from.size() || (*it)[from.size()] == L'\\') {
            moved.push_back(to + it->substr(from.size()));
            it = paths_.erase(it);
        } else {
            ++it;
        }
    }
    paths_.insert(moved.begin(), moved.end());
}

std::vector<std::wstring> UnflushedFiles::take_all() {
    std::lock_guard hold(mutex_);
    std::vector<std::wstring> all(paths_.begin(), paths_.end());
    paths_.clear();
    return all;
}

}  // namespace brenmoor::platform
