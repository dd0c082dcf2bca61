#include "tools/publish/package_writer.hpp"

#include <zip.h>

#include <memory>

#include "platform/path_text.hpp"

namespace brenmoor::publish {
namespace {

// The file type bits of a regular file in a Unix mode.
constexpr std::uint32_t kRegularFileType = 0100000;
// The smallest change of the written fraction worth a progress report.
constexpr double kProgressPrecision = 0.001;

struct DiscardArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveOwner = std::unique_ptr<zip_t, DiscardArchive>;

Error archive_error(zip_t* archive, const std::string& what) {
    return Error{what + ": " + zip_strerror(archive)};
}

// libzip reads a file name as UTF-8 on Windows and as bytes elsewhere: utf8_text gives both.
Result<ArchiveOwner> create_archive(const platform::Path& path) {
    int code = 0;
    zip_t* archive = zip_open(platform::utf8_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive)
        return ArchiveOwner(archive);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error result{platform::utf8_text(path) + ": " + zip_error_strerror(&error)};
    zip_error_fini(&error);
    return fail(std::move(result));
}

Status add_member(zip_t* archive, const PackageMember& member) {
    zip_source_t* source =
        zip_source_file(archive, platform::utf8_text(member.source).c_str(), 0, 0);
    if (!source)
        return fail(archive_error(archive, platform::utf8_text(member.source)));
    zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return fail(archive_error(archive, member.name));
    }
    auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                         (kRegularFileType | (member.mode & 07777)) << 16) != 0)
        return fail(archive_error(archive, member.name));
    return {};
}

}  // namespace

Status write_package(const platform::Path& archive_path, std::span<const PackageMember> members,
                     const PackingProgress& progress) {
    auto archive = create_archive(archive_path);
    if (!archive)
        return fail(archive.error());
    if (progress) {
        auto report = [](zip_t*, double fraction, void* state) {
            (*static_cast<const PackingProgress*>(state))(fraction);
        };
        zip_register_progress_callback_with_state(archive->get(), kProgressPrecision, report,
                                                  nullptr, const_cast<PackingProgress*>(&progress));
    }
    for (const auto& member : members) {
        if (auto s = add_member(archive->get(), member); !s)
            return s;
    }
    // Compression happens here; libzip writes beside the archive and renames when done.
    if (zip_close(archive->get()) != 0)
        return fail(archive_error(archive->get(), platform::utf8_text(archive_path)));
    (void)archive->release();
    return {};
}

}  // namespace brenmoor::publish
