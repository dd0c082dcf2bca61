#include "tools/publish/build_files.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "metadata/client_path.hpp"
#include "platform/path_text.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kNotAFolder = ": not a folder";
constexpr std::string_view kLinkRefused = ": symbolic links cannot be published";
constexpr std::string_view kKindRefused = ": neither a regular file nor a folder";

}  // namespace

Result<std::vector<BuildFile>> list_build_files(platform::FileSystem& fs,
                                                const platform::Path& build_dir) {
    auto top = fs.attributes_following(build_dir);
    if (!top)
        return fail(top.error());
    if (!top->is_directory())
        return fail(platform::utf8_text(build_dir) + std::string(kNotAFolder));

    std::vector<BuildFile> files;
    // Folders still to list, each with its path relative to the build ("" for the build
    // itself). They are listed through the file system, whose paths on Windows reach beyond
    // 260 characters, where std::filesystem's iterator stops.
    std::vector<std::pair<platform::Path, std::string>> folders{{build_dir, ""}};
    while (!folders.empty()) {
        auto [folder, prefix] = std::move(folders.back());
        folders.pop_back();
        auto names = fs.list_folder(folder);
        if (!names)
            return fail(names.error());
        for (const auto& name : *names) {
            platform::Path local = folder / name;
            std::string relative = prefix + platform::utf8_text(name);
            auto attributes = fs.attributes(local);
            if (!attributes)
                return fail(attributes.error());
            if (attributes->is_directory()) {
                folders.emplace_back(std::move(local), std::move(relative) + '/');
                continue;
            }
            if (attributes->is_link())
                return fail(relative + std::string(kLinkRefused));
            if (!attributes->is_regular())
                return fail(relative + std::string(kKindRefused));
            if (auto checked = metadata::validate_client_path(relative); !checked)
                return fail(checked.error());
            files.push_back(
                {std::move(relative), std::move(local), attributes->mode, attributes->size});
        }
    }
    std::ranges::sort(files, {}, &BuildFile::path);
    return files;
}

}  // namespace brenmoor::publish
