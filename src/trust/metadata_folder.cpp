#include "trust/metadata_folder.hpp"

#include "platform/path_text.hpp"
#include "trust/name_quoting.hpp"

namespace brenmoor::trust {

Status replace_file_atomically(platform::FileSystem& fs, const platform::Path& path,
                               std::string_view bytes) {
    const platform::Path folder = path.parent_path();
    if (auto made = fs.create_directories(folder); !made)
        return made;
    // A name no role or quoted target file can have: quoting turns every '#' into "%23".
    platform::Path temporary =
        folder / platform::path_of_utf8("#" + platform::utf8_text(path.filename()) + ".partial");
    if (auto written = platform::write_file_durably(fs, temporary, bytes); !written) {
        (void)platform::remove_if_present(fs, temporary);
        return written;
    }
    if (auto renamed = fs.rename(temporary, path); !renamed) {
        (void)platform::remove_if_present(fs, temporary);
        return renamed;
    }
    return fs.sync_directory(folder);
}

Result<std::optional<std::string>> read_regular_file(platform::FileSystem& fs,
                                                     const platform::Path& path,
                                                     std::uint64_t limit) {
    auto attributes = fs.attributes(path);
    if (!attributes) {
        if (attributes.error().not_found())
            return std::optional<std::string>{};
        return fail(std::move(attributes.error()));
    }
    if (attributes->is_link())
        return fail(platform::utf8_text(path) + " is a link, which trusted files never are");
    if (!attributes->is_regular())
        return fail(platform::utf8_text(path) + " is not a file");
    if (attributes->size > limit)
        return fail(platform::file_too_large(path));
    auto bytes = platform::read_whole_file(fs, path, attributes->size, limit,
                                           platform::file_too_large(path));
    if (!bytes)
        return fail(std::move(bytes.error()));
    return std::optional<std::string>{std::move(*bytes)};
}

platform::Path MetadataFolder::file_of(std::string_view role) const {
    return folder_ / (quote_name(role) + ".json");
}

Result<std::optional<std::string>> MetadataFolder::read(std::string_view role,
                                                        std::uint64_t limit) const {
    return read_regular_file(fs_, file_of(role), limit);
}

Status MetadataFolder::write(std::string_view role, std::string_view bytes) {
    return replace_file_atomically(fs_, file_of(role), bytes);
}

Status MetadataFolder::remove(std::string_view role) {
    auto removed = platform::remove_if_present(fs_, file_of(role));
    if (!removed)
        return removed;
    return fs_.sync_directory(folder_);
}

}  // namespace brenmoor::trust
