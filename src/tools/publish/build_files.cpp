#include "tools/publish/build_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "metadata/client_path.hpp"
#include "platform/path_text.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kNotAFolder = ": not a folder";
constexpr std::string_view kLinkRefused = ": symbolic links cannot be published";
constexpr std::string_view kKindRefused = ": neither a regular file nor a folder";

Error walk_error(const platform::Path& path, const std::error_code& ec) {
    return Error{platform::utf8_text(path) + ": " + ec.message(), ec};
}

}  // namespace

Result<std::vector<BuildFile>> list_build_files(platform::FileSystem& fs,
                                                const platform::Path& build_dir) {
    auto top = fs.attributes_following(build_dir);
    if (!top)
        return fail(top.error());
    if (!top->is_directory())
        return fail(platform::utf8_text(build_dir) + std::string(kNotAFolder));

    std::vector<BuildFile> files;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(build_dir, ec);
    for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
        const platform::Path& local = it->path();
        std::string relative = platform::generic_utf8_text(local.lexically_relative(build_dir));
        auto attributes = fs.attributes(local);
        if (!attributes)
            return fail(attributes.error());
        if (attributes->is_directory())
            continue;
        if (attributes->is_link())
            return fail(relative + std::string(kLinkRefused));
        if (!attributes->is_regular())
            return fail(relative + std::string(kKindRefused));
        if (auto checked = metadata::validate_client_path(relative); !checked)
            return fail(checked.error());
        files.push_back({std::move(relative), local, attributes->mode, attributes->size});
    }
    // A failed step leaves the iterator at its end, so the error is only seen here.
    if (ec)
        return fail(walk_error(build_dir, ec));
    std::ranges::sort(files, {}, &BuildFile::path);
    return files;
}

}  // namespace brenmoor::publish
