#include "metadata/manifest.hpp"

#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "metadata/client_path.hpp"
#include "metadata/file_digest.hpp"
#include "metadata/unicode_text.hpp"
#include "platform/profile.hpp"

namespace brenmoor::metadata {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

Status check_package(const Package& package) {
    if (package.size == 0 || !is_sha256_hex(package.sha256) ||
        package.path != bootstrap_package_path(package.sha256)) {
        return fail(std::string(kInvalidPackageMessage));
    }
    return {};
}

Status check_link(const FileEntry& entry, std::string_view key) {
    const std::string& link = *entry.link;
    if (key.starts_with("windows-")) return fail(std::string(kLinkOnWindowsMessage));
    if (link.empty() || link.front() == '/' || link.find_first_of("\\:") != std::string::npos) {
        return fail(std::string(kInvalidLinkMessage));
    }
    if (auto target = resolve_link_target(entry.path, link); !target) {
        return fail(std::move(target.error()));
    }
    if (entry.size != link.size() || sha256_hex(link) != entry.sha256) {
        return fail(std::string(kBadLinkHashMessage));
    }
    return {};
}

// The lower-cased path of every entry, by position. A path that lower-casing leaves
// unchanged is viewed where it stands; only the others are stored, in `mapped`, whose
// elements never move.
struct SeenPaths {
    std::vector<std::string_view> lowered;
    std::deque<std::string> mapped;
    std::unordered_set<std::string_view> set;
};

bool is_ascii_lower(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

Status check_entries(const Manifest& manifest, std::string_view key, SeenPaths& seen) {
    seen.lowered.reserve(manifest.files.size());
    seen.set.reserve(manifest.files.size());
    for (const FileEntry& entry : manifest.files) {
        if (!is_valid_client_path(entry.path)) return fail(invalid_path_error(entry.path));
        if (!is_sha256_hex(entry.sha256)) return fail(std::string(kBadHashOrDuplicateMessage));
        seen.lowered.push_back(is_ascii_lower(entry.path)
                                   ? std::string_view(entry.path)
                                   : seen.mapped.emplace_back(to_unicode_lower(entry.path)));
        if (!seen.set.insert(seen.lowered.back()).second) {
            return fail(std::string(kBadHashOrDuplicateMessage));
        }
        if (entry.link) {
            if (auto link = check_link(entry, key); !link) return link;
        }
    }
    return {};
}

Status check_files_and_folders(const Manifest& manifest, const SeenPaths& seen) {
    // Folders already found not to be files, with all their ancestors: most entries share
    // their folder with the one before, so each folder is looked up about once. The views
    // point into the lower-cased paths, or into `mapped` for text that is not ASCII.
    std::unordered_set<std::string_view> checked_folders;
    std::deque<std::string> mapped;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const std::string& path = manifest.files[i].path;
        // For ASCII the lower-case form of a prefix is the prefix of the lower-case form;
        // other text is mapped again, ancestor by ancestor.
        const bool ascii = is_ascii(path);
        const std::string_view lowered = seen.lowered[i];
        for (std::size_t end = path.rfind('/'); end != std::string::npos && end > 0;
             end = path.rfind('/', end - 1)) {
            std::string_view folder = lowered.substr(0, end);
            if (!ascii) {
                folder = mapped.emplace_back(to_unicode_lower(std::string_view(path).substr(0, end)));
            }
            if (checked_folders.contains(folder)) break;
            if (seen.set.contains(folder)) return fail(std::string(kFileAndFolderMessage));
            checked_folders.insert(folder);
        }
    }
    return {};
}

}  // namespace

std::string_view platform_key() { return platform::kProfile.key; }

std::string_view client_executable_name(std::string_view key) {
    if (key.starts_with("windows-")) return "Tandril.exe";
    if (key.starts_with("macos-")) return "Tandril.app/Contents/MacOS/Tandril";
    return "Tandril.x86_64";
}

std::string bootstrap_package_path(std::string_view digest) {
    std::string path = "packages/";
    path.append(digest);
    path.append(".zip");
    return path;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Result<std::string> resolve_link_target(std::string_view entry_path, std::string_view link) {
    std::vector<std::string_view> stack;
    auto split = [](std::string_view text, auto&& each) {
        std::size_t start = 0;
        for (;;) {
            std::size_t end = text.find('/', start);
            each(text.substr(start, end - start));
            if (end == std::string_view::npos) return;
            start = end + 1;
        }
    };
    split(entry_path, [&](std::string_view component) { stack.push_back(component); });
    stack.pop_back();
    bool escapes = false;
    split(link, [&](std::string_view component) {
        if (escapes || component.empty() || component == ".") return;
        if (component != "..") {
            stack.push_back(component);
        } else if (stack.empty()) {
            escapes = true;
        } else {
            stack.pop_back();
        }
    });
    if (escapes) return fail(std::string(kLinkEscapesMessage));
    std::string resolved;
    for (std::string_view component : stack) {
        if (!resolved.empty()) resolved.push_back('/');
        resolved.append(component);
    }
    return validate_client_path(resolved);
}

Status validate_manifest(const Manifest& manifest, std::string_view key) {
    if (manifest.bootstrap) {
        if (auto package = check_package(*manifest.bootstrap); !package) return package;
    }
    if (manifest.schema_version != 1 || manifest.platform != key ||
        is_unicode_blank(manifest.version) || manifest.files.empty()) {
        return fail(std::string(kIncompatibleManifestMessage));
    }
    SeenPaths seen;
    if (auto entries = check_entries(manifest, key, seen); !entries) return entries;
    if (auto layout = check_files_and_folders(manifest, seen); !layout) return layout;
    const std::string_view executable = client_executable_name(key);
    for (const FileEntry& entry : manifest.files) {
        if (entry.path == executable && !entry.link) return {};
    }
    return fail(std::string(kMissingExecutableMessage));
}

}  // namespace brenmoor::metadata
