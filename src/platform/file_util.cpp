#include <vector>

#include "platform/file_system.hpp"

namespace brenmoor::platform {

Result<std::string> read_whole_file(FileSystem& fs, const Path& path) {
    auto file = fs.open(path, OpenMode::read);
    if (!file) return fail(file.error());
    std::string content;
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        auto n = (*file)->read(buffer);
        if (!n) return fail(n.error());
        if (*n == 0) break;
        content.append(buffer.data(), *n);
    }
    if (auto closed = (*file)->close(); !closed) return fail(closed.error());
    return content;
}

Status write_file_durably(FileSystem& fs, const Path& path, std::string_view bytes) {
    auto file = fs.open(path, OpenMode::create_truncate);
    if (!file) return fail(file.error());
    if (auto s = (*file)->write(bytes); !s) return s;
    if (auto s = (*file)->flush(); !s) return s;
    return (*file)->close();
}

}  // namespace brenmoor::platform
