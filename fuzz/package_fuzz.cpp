// Any bytes read as a ZIP archive through the file system give exactly what libzip's own
// file reader gives: the same entries, the same contents and the same refusals.
#include <unistd.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "updater/package/zip_archive.hpp"

namespace {

constexpr std::size_t kReadSize = 8192;

// What reading every entry through our reader shows.
std::string through_file_system(const std::string& path) {
    using namespace brenmoor;
    auto archive = updater::ZipArchive::open(platform::default_file_system(), path);
    if (!archive)
        return "open failed: " + archive.error().message;
    std::string seen = std::to_string(archive->entry_count()) + " entries\n";
    std::vector<char> buffer(kReadSize);
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        auto reader = archive->open_entry(i);
        if (!reader) {
            seen += "entry failed: " + reader.error().message + "\n";
            continue;
        }
        for (;;) {
            auto n = reader->read(buffer);
            if (!n) {
                seen += "read failed: " + n.error().message;
                break;
            }
            if (*n == 0)
                break;
            seen.append(buffer.data(), *n);
        }
        seen += "\n";
    }
    return seen;
}

// The same through libzip's own file source, with the same method and encryption checks.
std::string through_libzip(const std::string& path) {
    int code = ZIP_ER_OK;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = std::string("open failed: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        return text;
    }
    auto count = static_cast<std::uint64_t>(zip_get_num_entries(archive, 0));
    std::string seen = std::to_string(count) + " entries\n";
    std::vector<char> buffer(kReadSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        std::string refusal;
        if (zip_stat_index(archive, i, 0, &st) != 0)
            refusal = zip_strerror(archive);
        else if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_NONE)
            refusal = "Encryption method not supported";
        else if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
                 (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
            refusal = "Compression method not supported";
        zip_file_t* file = refusal.empty() ? zip_fopen_index(archive, i, 0) : nullptr;
        if (refusal.empty() && !file)
            refusal = zip_strerror(archive);
        if (!file) {
            seen += "entry failed: " + refusal + "\n";
            continue;
        }
        for (;;) {
            zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                seen += std::string("read failed: ") + zip_file_strerror(file);
                break;
            }
            if (n == 0)
                break;
            seen.append(buffer.data(), static_cast<std::size_t>(n));
        }
        zip_fclose(file);
        seen += "\n";
    }
    zip_discard(archive);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/brenmoor-package-fuzz-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (through_file_system(path) != through_libzip(path))
        __builtin_trap();
    return 0;
}
