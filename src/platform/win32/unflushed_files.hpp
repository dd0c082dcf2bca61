#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace brenmoor::platform {

// The files this process wrote and closed without flushing them, by extended path. Flushing
// the whole volume needs administrator rights on Windows; without them, these files are what
// a volume flush has to make durable instead. Renames and removals keep the names current.
class UnflushedFiles {
  public:
    void add(const std::wstring& path);
    void forget(const std::wstring& path);
    // Everything at or below `folder`.
    void forget_tree(const std::wstring& folder);
    void renamed(const std::wstring& from, const std::wstring& to);
    std::vector<std::wstring> take_all();

  private:
    std::mutex mutex_;
    std::set<std::wstring> paths_;
};

}  // namespace brenmoor::platform
