#include "support/zip_builder.hpp"

#include <zip.h>

#include <stdexcept>

#include "platform/path_text.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor::testing {
namespace {

[[noreturn]] void throw_zip_error(zip_t* archive, std::string_view what) {
    throw std::runtime_error(std::string(what) + ": " + zip_strerror(archive));
}

zip_int32_t method_code(ZipMethod method) {
    switch (method) {
        case ZipMethod::store:
            return ZIP_CM_STORE;
        case ZipMethod::deflate:
            return ZIP_CM_DEFLATE;
        case ZipMethod::bzip2:
            return ZIP_CM_BZIP2;
    }
    return ZIP_CM_DEFAULT;
}

// The same entries make the same archive: a package published twice keeps its digest even
// when a second passes between the two.
void set_fixed_time(zip_t* archive, zip_uint64_t index) {
    constexpr time_t kFixedTime = 1'767'225'600;  // 2026-01-01T00:00:00Z
    if (zip_file_set_mtime(archive, index, kFixedTime, 0) != 0)
        throw_zip_error(archive, "zip_file_set_mtime");
}

}  // namespace

ZipBuilder& ZipBuilder::add(std::string name, std::string content, ZipMethod method) {
    entries_.push_back(Entry{std::move(name), std::move(content), method, std::nullopt, false});
    return *this;
}

ZipBuilder& ZipBuilder::add_directory(std::string name) {
    entries_.push_back(Entry{std::move(name), {}, ZipMethod::store, std::nullopt, false, true});
    return *this;
}

ZipBuilder& ZipBuilder::attributes(std::uint8_t system, std::uint32_t external_attributes) {
    entries_.back().attributes = std::pair{system, external_attributes};
    return *this;
}

ZipBuilder& ZipBuilder::encrypt() {
    entries_.back().encrypted = true;
    return *this;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
    int code = 0;
    zip_t* archive = zip_open(platform::utf8_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open failed with code " + std::to_string(code));
    for (const Entry& e : entries_) {
        if (e.directory) {
            zip_int64_t index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_GUESS);
            if (index < 0)
                throw_zip_error(archive, "zip_dir_add " + e.name);
            set_fixed_time(archive, static_cast<zip_uint64_t>(index));
            continue;
        }
        zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
        if (!source)
            throw_zip_error(archive, "zip_source_buffer");
        // Raw bytes: libzip keeps a name that is not UTF-8 as it is (code page 437).
        zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(source);
            throw_zip_error(archive, "zip_file_add " + e.name);
        }
        auto i = static_cast<zip_uint64_t>(index);
        set_fixed_time(archive, i);
        if (zip_set_file_compression(archive, i, method_code(e.method), 0) != 0)
            throw_zip_error(archive, "zip_set_file_compression");
        if (e.attributes && zip_file_set_external_attributes(archive, i, 0, e.attributes->first,
                                                             e.attributes->second) != 0)
            throw_zip_error(archive, "zip_file_set_external_attributes");
        if (e.encrypted && zip_file_set_encryption(archive, i, ZIP_EM_AES_256, "secret") != 0)
            throw_zip_error(archive, "zip_file_set_encryption");
    }
    if (zip_close(archive) != 0) {
        std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip_close: " + message);
    }
}

std::uint32_t recorded_crc(const std::filesystem::path& path, std::string_view name) {
    int code = 0;
    zip_t* archive = zip_open(platform::utf8_text(path).c_str(), ZIP_RDONLY, &code);
    if (!archive)
        throw std::runtime_error("zip_open failed with code " + std::to_string(code));
    zip_stat_t st;
    zip_stat_init(&st);
    int rc = zip_stat(archive, std::string(name).c_str(), ZIP_FL_ENC_RAW, &st);
    zip_discard(archive);
    if (rc != 0 || !(st.valid & ZIP_STAT_CRC))
        throw std::runtime_error("no CRC for entry");
    return st.crc;
}

int patch_bytes(const std::filesystem::path& file, std::string_view from, std::string_view to) {
    if (from.size() != to.size())
        throw std::invalid_argument("patch must keep the length");
    std::string bytes = read_file(file);
    int count = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    write_file(file, bytes);
    return count;
}

std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

}  // namespace brenmoor::testing
