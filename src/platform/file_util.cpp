/*
 * Supplies the default folder operations of FileSystem and the helpers that read, write and remove
 * whole files through it. A folder opened here forwards each look-up to the file system it came
 * from. Reading and writing stop at the first failure, and the File's destructor then closes what
 * is still open.
 */
#include <algorithm>
#include <limits>
#include <span>
#include <system_error>

#include "platform/file_system.hpp"

namespace brenmoor::platform {

namespace {

class PathFolder final : public Folder {
  public:
    explicit PathFolder(FileSystem& fs) : fs_(fs) {}
    Result<FileAttributes> attributes(const Path& path) override { return fs_.attributes(path); }

  private:
    // Not owned: the file system must outlive the folder.
    FileSystem& fs_;
};

}  // namespace

Result<std::unique_ptr<Folder>> FileSystem::open_folder(const Path&) {
    // The path is not looked at, so a missing folder shows up only in later look-ups.
    return std::make_unique<PathFolder>(*this);
}

Result<std::vector<Path>> FileSystem::list_folder(const Path& path) {
    std::vector<Path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename());
    // An error while opening or advancing also ends the loop; the names gathered so far are
    // dropped.
    if (ec)
        return fail(Error{path.string() + ": " + ec.message(), ec});
    return names;
}

Result<std::string> read_whole_file(FileSystem& fs, const Path& path, std::uint64_t expected_size,
                                    std::uint64_t limit, const Error& too_large) {
    auto file = fs.open(path, OpenMode::read);
    if (!file)
        return fail(file.error());
    // Chunks are read straight into the text, which grows at most a few times.
    std::string content;
    // The extra chunk leaves room for the final read that returns 0: 200,000 expected bytes
    // reserve 331,072, just what that read needs.
    content.reserve(static_cast<std::size_t>(std::min(expected_size, limit)) + kChunkSize);
    for (;;) {
        const std::size_t used = content.size();
        Result<std::size_t> n = 0;
        content.resize_and_overwrite(used + kChunkSize, [&](char* data, std::size_t) {
            n = (*file)->read(std::span(data + used, kChunkSize));
            // A failed read keeps the old length; its error is returned after the resize.
            return used + (n ? *n : 0);
        });
        if (!n)
            return fail(n.error());
        if (*n == 0)
            break;
        // With a limit of 100, a file of 100 bytes passes and one of 101 fails.
        if (content.size() > limit)
            return fail(too_large);
    }
    if (auto closed = (*file)->close(); !closed)
        return fail(closed.error());
    return content;
}

Result<std::string> read_whole_file(FileSystem& fs, const Path& path, std::uint64_t expected_size) {
    return read_whole_file(fs, path, expected_size, std::numeric_limits<std::uint64_t>::max(),
                           Error{});
}

Error file_too_large(const Path& path) {
    auto code = std::make_error_code(std::errc::file_too_large);
    return Error{path.string() + ": " + code.message(), code};
}

Status write_file_durably(FileSystem& fs, const Path& path, std::string_view bytes) {
    auto file = fs.open(path, OpenMode::create_truncate);
    if (!file)
        return fail(file.error());
    if (auto s = (*file)->write(bytes); !s)
        return s;
    // Flushing covers the content; a newly created name becomes durable through sync_directory on
    // its folder.
    if (auto s = (*file)->flush(); !s)
        return s;
    return (*file)->close();
}

Status remove_if_present(FileSystem& fs, const Path& path) {
    auto removed = fs.remove(path);
    if (!removed && !removed.error().not_found())
        return removed;
    return {};
}

}  // namespace brenmoor::platform
