#include "updater/bootstrap.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "metadata/client_path.hpp"
#include "metadata/file_digest.hpp"
#include "updater/link_entries.hpp"
#include "updater/staging.hpp"
#include "updater/stop_flags.hpp"
#include "updater/transfer.hpp"
#include "updater/zip_archive.hpp"

namespace brenmoor::updater {
namespace {

constexpr std::string_view kIncompleteMessage = "El paquete inicial está incompleto";
constexpr std::string_view kForeignFileMessage = "Archivo ajeno al manifiesto en el paquete";
constexpr std::string_view kDuplicateOrSizeMessage =
    "Ruta duplicada o tamaño inválido en el paquete";
constexpr std::string_view kUnexpectedLinkMessage = "Enlace inesperado en el paquete";
constexpr std::string_view kTooLargeMessage = "Contenido descomprimido demasiado grande";
constexpr std::string_view kWrongLinkMessage = "Enlace incorrecto en el paquete";
constexpr std::string_view kProgressDetail = "Verificando instalación inicial";

constexpr std::string_view kPackagePrefix = "BrenmoorGarden/";
constexpr std::uint64_t kMaxExtraEntries = 64;
constexpr std::uint64_t kProgressEvery = 100;

constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymlinkType = 0120000;

// The launcher's own files travel in the same package but are never part of the client.
bool never_extracted(std::string_view name) {
    return name == "tandril-launcher.exe" || name == "LEEME.txt" ||
           name.starts_with("Brenmoor Garden.app/");
}

struct Target {
    std::size_t position;
    const metadata::FileEntry* entry;
};

class Extraction {
  public:
    Extraction(platform::FileSystem& fs, const platform::Path& staging_dir,
               const std::vector<metadata::FileEntry>& files, const std::atomic<bool>& cancel,
               const ProgressSink& progress)
        : fs_(fs),
          staging_dir_(staging_dir),
          files_(files),
          cancel_(cancel),
          progress_(progress),
          buffer_(platform::kChunkSize) {
        targets_.reserve(files.size());
        for (std::size_t k = 0; k < files.size(); ++k)
            targets_.emplace(files[k].path, Target{k, &files[k]});
    }

    Status run(ZipArchive& archive) {
        const std::uint64_t count = archive.entry_count();
        if (count < files_.size() || count > files_.size() + kMaxExtraEntries)
            return fail(std::string(kIncompleteMessage));
        for (std::uint64_t i = 0; i < count; ++i) {
            if (auto s = extract_entry(archive, i); !s)
                return s;
        }
        if (extracted_.size() != files_.size())
            return fail(std::string(kIncompleteMessage));
        return {};
    }

  private:
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    Status extract_entry(ZipArchive& archive, std::uint64_t index) {
        if (cancelled())
            return fail(std::string(kCancelledMessage));
        auto info = archive.entry(index);
        if (!info)
            return fail(info.error());
        auto reader = archive.open_entry(index);
        if (!reader)
            return fail(reader.error());

        if (auto valid = metadata::validate_client_path(info->name); !valid)
            return fail(valid.error());
        std::string_view name = info->name;
        if (name.starts_with(kPackagePrefix))
            name.remove_prefix(kPackagePrefix.size());
        if (never_extracted(name))
            return {};

        auto found = targets_.find(std::string(name));
        if (found == targets_.end())
            return fail(std::string(kForeignFileMessage));
        const Target& target = found->second;
        if (!extracted_.insert(target.entry->path).second || info->size != target.entry->size)
            return fail(std::string(kDuplicateOrSizeMessage));

        if (target.entry->link)
            return check_link(*reader, *target.entry);
        auto mode = entry_unix_mode(info->system, info->external_attributes);
        if (mode && (*mode & kFileTypeMask) == kSymlinkType)
            return fail(std::string(kUnexpectedLinkMessage));
        if (auto s = write_file(*reader, target); !s)
            return s;
        if (index % kProgressEvery == 0)
            progress_(ProgressUpdate{std::string(kProgressDetail), RunPhase::installing, index,
                                     files_.size()});
        return {};
    }

    Status write_file(ZipEntryReader& reader, const Target& target) {
        const metadata::FileEntry& entry = *target.entry;
        auto file = fs_.open(staged_file(staging_dir_, target.position),
                             platform::OpenMode::create_truncate);
        if (!file)
            return fail(file.error());
        metadata::Sha256 digest;
        std::uint64_t sum = 0;
        auto read =
            metadata::hash_chunks(reader, buffer_, digest, [&](std::span<const char> bytes) {
                sum += bytes.size();
                if (sum > entry.size)
                    return Status(fail(std::string(kTooLargeMessage)));
                if (auto s = bytes.empty() ? Status{} : (*file)->write(bytes); !s)
                    return s;
                if (cancelled())
                    return Status(fail(std::string(kCancelledMessage)));
                return Status{};
            });
        if (!read)
            return fail(std::move(read.error()));
        if (sum != entry.size || digest.hex_digest() != entry.sha256)
            return fail(std::string(kDigestMismatchMessage) + entry.path);
        return (*file)->close();
    }

    // Links cannot be made here; the package still has to agree with the manifest about them.
    Status check_link(ZipEntryReader& reader, const metadata::FileEntry& entry) {
        const std::string& link = *entry.link;
        std::string content;
        const std::uint64_t limit = entry.size + 1;
        while (content.size() < limit) {
            if (cancelled())
                return fail(std::string(kCancelledMessage));
            std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer_.size(), limit - content.size()));
            auto n = reader.read(std::span<char>(buffer_.data(), want));
            if (!n)
                return fail(n.error());
            if (*n == 0)
                break;
            content.append(buffer_.data(), *n);
        }
        if (content == link)
            return fail(std::string(kLinkNotSupportedMessage));
        return fail(std::string(kWrongLinkMessage));
    }

    platform::FileSystem& fs_;
    const platform::Path& staging_dir_;
    const std::vector<metadata::FileEntry>& files_;
    const std::atomic<bool>& cancel_;
    const ProgressSink& progress_;
    std::unordered_map<std::string, Target> targets_;
    std::unordered_set<std::string> extracted_;
    std::vector<char> buffer_;
};

}  // namespace

bool package_entry_keeps_its_name(std::string_view name) {
    return !name.starts_with(kPackagePrefix) && !never_extracted(name);
}

Status install_bootstrap(platform::FileSystem& fs, const platform::Path& package_file,
                         const platform::Path& staging_dir,
                         const std::vector<metadata::FileEntry>& manifest_files,
                         const std::atomic<bool>& cancel, const ProgressSink& progress) {
    auto archive = ZipArchive::open(fs, package_file);
    if (!archive)
        return fail(archive.error());
    Extraction extraction(fs, staging_dir, manifest_files, cancel, progress);
    return extraction.run(*archive);
}

}  // namespace brenmoor::updater
