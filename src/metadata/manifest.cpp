#include "metadata/manifest.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "metadata/client_path.hpp"
#include "metadata/file_digest.hpp"
#include "metadata/lowered_paths.hpp"
#include "metadata/unicode_text.hpp"
#include "platform/profile.hpp"

namespace brenmoor::metadata {
namespace {

// The path must equal the one built from the digest, so each digest has a single accepted
// location. The digest's form is tested first, so no path is built from malformed text.
Status check_package(const Package& package) {
    if (package.size == 0 || !is_sha256_hex(package.sha256) ||
        package.path != bootstrap_package_path(package.sha256)) {
        return fail(std::string(kInvalidPackageMessage));
    }
    return {};
}

Status check_link(const FileEntry& entry, std::string_view key) {
    const std::string& link = *entry.link;
    if (key.starts_with("windows-"))
        return fail(std::string(kLinkOnWindowsMessage));
    if (link.empty() || link.front() == '/' || link.find_first_of("\\:") != std::string::npos) {
        return fail(std::string(kInvalidLinkMessage));
    }
    if (auto target = resolve_link_target(entry.path, link); !target) {
        return fail(std::move(target.error()));
    }
    // For a link, size and digest cover the target text itself, not the file it points to:
    // "../lib/x.so" needs size 11.
    if (entry.size != link.size() || sha256_hex(link) != entry.sha256) {
        return fail(std::string(kBadLinkHashMessage));
    }
    return {};
}

Status check_entries(const Manifest& manifest, std::string_view key, LoweredPaths& lowered,
                     LoweredSet& seen) {
    for (const FileEntry& entry : manifest.files) {
        if (!is_valid_client_path(entry.path))
            return fail(invalid_path_error(entry.path));
        if (!is_sha256_hex(entry.sha256))
            return fail(std::string(kBadHashOrDuplicateMessage));
        if (!seen.insert(lowered.of(entry.path, is_ascii(entry.path)))) {
            return fail(std::string(kBadHashOrDuplicateMessage));
        }
        if (entry.link) {
            if (auto link = check_link(entry, key); !link)
                return link;
        }
        // A link has no chunks, and no index is empty.
        if (entry.chunks &&
            (entry.link || entry.chunks->size == 0 || !is_sha256_hex(entry.chunks->sha256))) {
            return fail(std::string(kBadChunkIndexMessage) + entry.path);
        }
    }
    return {};
}

Status check_files_and_folders(const Manifest& manifest, LoweredPaths& lowered,
                               const LoweredSet& seen) {
    // Folders already found not to be files, with all their ancestors. Entries mostly come
    // folder by folder, so the previous entry's folder settles most of them without a look-up.
    LoweredSet checked;
    LoweredKey previous{{}, 0};
    std::vector<LoweredKey> folders;
    for (const FileEntry& entry : manifest.files) {
        const std::string_view path = entry.path;
        const std::size_t end = path.rfind('/');
        if (end == std::string_view::npos)
            continue;
        lowered.folders_of(path.substr(0, end), is_ascii(path), folders);
        const LoweredKey nearest = folders.back();
        if (same_key(nearest, previous))
            continue;
        // Walks from the nearest folder outwards and stops at a checked one, whose ancestors were
        // checked with it. For "a/b/c.txt" it tests "a/b", then "a"; a file listed as "A" makes
        // the second test fail.
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
            if (checked.contains(*folder))
                break;
            if (seen.contains(*folder))
                return fail(std::string(kFileAndFolderMessage));
            checked.insert(*folder);
        }
        previous = nearest;
    }
    return {};
}

}  // namespace

std::string_view platform_key() {
    return platform::kProfile.key;
}

// A key with neither prefix, even an unknown one, gets the Linux name.
std::string_view client_executable_name(std::string_view key) {
    if (key.starts_with("windows-"))
        return platform::kWindowsClientExecutable;
    if (key.starts_with("macos-"))
        return platform::kMacosClientExecutable;
    return platform::kLinuxClientExecutable;
}

std::string bootstrap_package_path(std::string_view digest) {
    std::string path = "packages/";
    path.append(digest);
    path.append(".zip");
    return path;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64)
        return false;
    // Without a branch per character, so the loop runs over whole vectors.
    bool bad = false;
    for (char c : text)
        bad |= !((c >= '0' && c <= '9') | (c >= 'a' && c <= 'f'));
    return !bad;
}

// Keeps the path as a stack of components. Entry "lib/a/x.so" with link "../b/y.so" starts from
// lib, a; ".." leaves lib, and the rest gives "lib/b/y.so".
Result<std::string> resolve_link_target(std::string_view entry_path, std::string_view link) {
    std::vector<std::string_view> stack;
    auto split = [](std::string_view text, auto&& each) {
        std::size_t start = 0;
        for (;;) {
            std::size_t end = text.find('/', start);
            // For the last component `end` is npos, and substr cuts the huge length down to what
            // remains.
            each(text.substr(start, end - start));
            if (end == std::string_view::npos)
                return;
            start = end + 1;
        }
    };
    split(entry_path, [&](std::string_view component) { stack.push_back(component); });
    // Drops the entry's own name, since the link is relative to its folder. split calls back at
    // least once, even for empty text, so there is always an element to pop.
    stack.pop_back();
    bool escapes = false;
    split(link, [&](std::string_view component) {
        if (escapes || component.empty() || component == ".")
            return;
        if (component != "..") {
            stack.push_back(component);
        } else if (stack.empty()) {
            // Stays set, so later components cannot lead back inside: "../../bin/x" from "bin/y"
            // fails at the second "..".
            escapes = true;
        } else {
            stack.pop_back();
        }
    });
    if (escapes)
        return fail(std::string(kLinkEscapesMessage));
    std::string resolved;
    for (std::string_view component : stack) {
        if (!resolved.empty())
            resolved.push_back('/');
        resolved.append(component);
    }
    return validate_client_path(resolved);
}

Status validate_manifest(const Manifest& manifest, std::string_view key) {
    if (manifest.bootstrap) {
        if (auto package = check_package(*manifest.bootstrap); !package)
            return package;
    }
    if (manifest.schema_version != 1 || manifest.platform != key ||
        is_unicode_blank(manifest.version) || manifest.files.empty()) {
        return fail(std::string(kIncompatibleManifestMessage));
    }
    LoweredPaths lowered;
    LoweredSet seen(manifest.files.size());
    if (auto entries = check_entries(manifest, key, lowered, seen); !entries)
        return entries;
    if (auto layout = check_files_and_folders(manifest, lowered, seen); !layout)
        return layout;
    const std::string_view executable = client_executable_name(key);
    // The match is exact, case included, and a link under that name does not count.
    for (const FileEntry& entry : manifest.files) {
        if (entry.path == executable && !entry.link)
            return {};
    }
    return fail(std::string(kMissingExecutableMessage));
}

}  // namespace brenmoor::metadata
