#include "support/client_tree.hpp"

#include <algorithm>
#include <optional>

#include "metadata/file_digest.hpp"
#include "platform/path_text.hpp"
#include "platform/profile.hpp"
#include "support/links.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::testing {

namespace fs = std::filesystem;

Tree read_tree(const fs::path& root, std::initializer_list<std::string_view> skipped) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string relative = platform::generic_utf8_text(it->path().lexically_relative(root));
        bool skip = std::ranges::any_of(
            skipped, [&](std::string_view p) { return relative.starts_with(p); });
        const std::optional<std::string> link = link_target(it->path());
        // std::filesystem of mingw-w64 would walk into a linked folder.
        if (link && it->is_directory())
            it.disable_recursion_pending();
        if (skip) {
            if (it->is_directory() && !link)
                it.disable_recursion_pending();
            continue;
        }
        if (link)
            tree[relative] = "-> " + *link;
        else if (it->is_regular_file())
            tree[relative] = read_file(it->path());
    }
    return tree;
}

void write_tree(const fs::path& root, const Tree& tree) {
    for (const auto& [path, content] : tree) {
        fs::path target = root / platform::path_of_utf8(path);
        if (content.starts_with("-> ")) {
            fs::create_directories(target.parent_path());
            std::string why;
            if (!make_symlink(platform::path_of_utf8(content.substr(3)), target, LinkTo::file, why))
                GTEST_SKIP() << why;
        } else {
            write_file(target, content);
        }
    }
}

metadata::Manifest manifest_of(const Tree& tree, std::string version,
                               std::initializer_list<std::string_view> executables) {
    metadata::Manifest manifest;
    manifest.schema_version = 1;
    manifest.platform = std::string(platform::kProfile.key);
    manifest.version = std::move(version);
    for (const auto& [path, content] : tree) {
        metadata::FileEntry entry;
        entry.path = path;
        std::string_view bytes = content;
        if (bytes.starts_with("-> ")) {
            bytes.remove_prefix(3);
            entry.link = std::string(bytes);
        }
        entry.size = bytes.size();
        entry.sha256 = metadata::sha256_hex(bytes);
        entry.executable = std::ranges::find(executables, path) != executables.end();
        manifest.files.push_back(std::move(entry));
    }
    return manifest;
}

}  // namespace brenmoor::testing
