#include "metadata/manifest.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "metadata/client_path.hpp"
#include "metadata/file_digest.hpp"
#include "metadata/unicode_text.hpp"
#include "platform/profile.hpp"

namespace brenmoor::metadata {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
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
    if (key.starts_with("windows-"))
        return fail(std::string(kLinkOnWindowsMessage));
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

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A path or folder in its lower-case form, with the hash of that form. For ASCII text the
// form is its Unicode lower-case mapping, so such text is kept as it stands and folded while
// hashing and comparing; other text is mapped by ICU first, where ASCII folding changes
// nothing more.
struct LoweredKey {
    std::string_view text;
    std::size_t hash;
};

bool same_key(const LoweredKey& a, const LoweredKey& b) {
    if (a.hash != b.hash || a.text.size() != b.text.size())
        return false;
    for (std::size_t i = 0; i < a.text.size(); ++i) {
        if (ascii_lower(a.text[i]) != ascii_lower(b.text[i]))
            return false;
    }
    return true;
}

// A set of keys in one flat table (linear probing, at most half full). A node-based set
// allocates and scatters one node per key; for a list of 150,000 files that alone made
// validation a fifth slower and grow faster than the list. Slots are 8 bytes (where the key
// is, and part of its hash), so the table a long list probes at random stays small; the
// keys themselves are appended in order.
class LoweredSet {
  public:
    explicit LoweredSet(std::size_t expected = 0) {
        keys_.reserve(expected);
        rebuild(expected);
    }

    // False when an equal key is present already.
    bool insert(const LoweredKey& key) {
        if (2 * (keys_.size() + 1) > slots_.size())
            rebuild(keys_.size() + 1);
        Slot& slot = slots_[slot_of(key)];
        if (slot.key != 0)
            return false;
        keys_.push_back(key);
        slot = {static_cast<std::uint32_t>(keys_.size()), fragment(key.hash)};
        return true;
    }

    bool contains(const LoweredKey& key) const { return slots_[slot_of(key)].key != 0; }

  private:
    struct Slot {
        std::uint32_t key = 0;  // 1 + index into keys_; 0 marks an empty slot
        std::uint32_t hash = 0;
    };

    static std::uint32_t fragment(std::size_t hash) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
    }

    // The slot holding an equal key, or the empty slot where it belongs.
    std::size_t slot_of(const LoweredKey& key) const {
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t part = fragment(key.hash);
        std::size_t i = key.hash & mask;
        while (slots_[i].key != 0 &&
               !(slots_[i].hash == part && same_key(keys_[slots_[i].key - 1], key))) {
            i = (i + 1) & mask;
        }
        return i;
    }

    // Room for at least twice `count` keys, keeping those held.
    void rebuild(std::size_t count) {
        slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            std::size_t i = keys_[k].hash & mask;
            while (slots_[i].key != 0)
                i = (i + 1) & mask;
            slots_[i] = {static_cast<std::uint32_t>(k + 1), fragment(keys_[k].hash)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<LoweredKey> keys_;
};

// The hash of a key: its ASCII-folded text mixed in eight bytes at a time, then finished with
// its partial last word and its length. A prefix shares the whole words before its end, so
// one pass over a folder gives the hash of every folder above it as well, at each "/".
constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Up to 8 bytes as one word, the first byte lowest, ASCII letters turned to lower case.
std::uint64_t folded_word(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    if (count != 0)
        std::memcpy(&word, bytes, count);
    if constexpr (std::endian::native == std::endian::big)
        word = std::byteswap(word);
    // Per byte without carries between bytes: the high bit of `upper` marks "A" to "Z".
    const std::uint64_t low = word & (0x7F * kEveryByte);
    const std::uint64_t upper = (low + (0x80 - 'A') * kEveryByte) &
                                ~(low + (0x80 - 'Z' - 1) * kEveryByte) & ~word &
                                (0x80 * kEveryByte);
    return word | (upper >> 2);
}

// The high bit of each byte of the word that is "/".
std::uint64_t separators_in(std::uint64_t word) {
    const std::uint64_t other = word ^ ('/' * kEveryByte);
    const std::uint64_t low = 0x7F * kEveryByte;
    return ~(((other & low) + low) | other | low);
}

std::uint64_t mixed(std::uint64_t state, std::uint64_t word) {
    state = (state ^ word) * 0x9E3779B97F4A7C15;
    return state ^ (state >> 32);
}

// The slot comes from the low bits and the fragment from the top ones, so every bit must
// depend on every byte: the finalizer of MurmurHash3.
std::size_t finished(std::uint64_t state, std::uint64_t tail, std::size_t length) {
    std::uint64_t hash = mixed(state, tail) ^ length;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCD;
    hash ^= hash >> 33;
    hash *= 0xC4CEB9FE1A85EC53;
    hash ^= hash >> 33;
    return static_cast<std::size_t>(hash);
}

// The hash of `text`; `at_separator(end, hash)` receives the hash of text[0, end) for the
// "/" at each `end`, in order.
template <typename AtSeparator>
std::size_t key_hash(std::string_view text, AtSeparator&& at_separator) {
    std::uint64_t state = 0;
    std::size_t start = 0;
    for (;; start += 8) {
        const std::size_t count = std::min<std::size_t>(8, text.size() - start);
        const std::uint64_t word = folded_word(text.data() + start, count);
        for (std::uint64_t marks = separators_in(word); marks != 0; marks &= marks - 1) {
            const int bytes = std::countr_zero(marks) / 8;
            const std::uint64_t kept =
                bytes == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * bytes));
            at_separator(start + bytes, finished(state, kept, start + bytes));
        }
        if (count < 8)
            return finished(state, word, text.size());
        state = mixed(state, word);
    }
}

// Makes keys; ICU mappings live in `mapped_`, whose elements never move.
class LoweredPaths {
  public:
    LoweredKey of(std::string_view text, bool ascii) {
        text = lowered(text, ascii);
        return {text, key_hash(text, [](std::size_t, std::size_t) {})};
    }

    // The keys of `folder` and of every folder above it, outermost first. The lower-case
    // mapping neither makes nor reaches across a "/" (final sigma, its only context, stops at
    // one), so each folder above is a prefix of the one mapping of the whole.
    void folders_of(std::string_view folder, bool ascii, std::vector<LoweredKey>& keys) {
        folder = lowered(folder, ascii);
        keys.clear();
        const std::size_t hash = key_hash(folder, [&](std::size_t end, std::size_t above) {
            keys.push_back({folder.substr(0, end), above});
        });
        keys.push_back({folder, hash});
    }

  private:
    std::string_view lowered(std::string_view text, bool ascii) {
        if (ascii)
            return text;
        return mapped_.emplace_back(to_unicode_lower(text));
    }

    std::deque<std::string> mapped_;
};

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

std::string_view client_executable_name(std::string_view key) {
    if (key.starts_with("windows-"))
        return "Tandril.exe";
    if (key.starts_with("macos-"))
        return "Tandril.app/Contents/MacOS/Tandril";
    return "Tandril.x86_64";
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

Result<std::string> resolve_link_target(std::string_view entry_path, std::string_view link) {
    std::vector<std::string_view> stack;
    auto split = [](std::string_view text, auto&& each) {
        std::size_t start = 0;
        for (;;) {
            std::size_t end = text.find('/', start);
            each(text.substr(start, end - start));
            if (end == std::string_view::npos)
                return;
            start = end + 1;
        }
    };
    split(entry_path, [&](std::string_view component) { stack.push_back(component); });
    stack.pop_back();
    bool escapes = false;
    split(link, [&](std::string_view component) {
        if (escapes || component.empty() || component == ".")
            return;
        if (component != "..") {
            stack.push_back(component);
        } else if (stack.empty()) {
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
    for (const FileEntry& entry : manifest.files) {
        if (entry.path == executable && !entry.link)
            return {};
    }
    return fail(std::string(kMissingExecutableMessage));
}

}  // namespace brenmoor::metadata
