#include "updater/package/zip_archive.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "metadata/unicode_text.hpp"
#include "updater/package/cp437.hpp"
#include "updater/package/zip_file_source.hpp"

namespace brenmoor::updater {
namespace {

Error libzip_error(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    Error result{zip_error_strerror(&error)};
    zip_error_fini(&error);
    return result;
}

constexpr std::uint8_t kSystemDos = ZIP_OPSYS_DOS;
constexpr std::uint8_t kSystemUnix = ZIP_OPSYS_UNIX;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kDosReadOnly = 0x01;

// The stored bytes of a deflated entry are read in pieces this large at most; a smaller entry
// gets a piece of its own size, as most of a package's entries are small.
constexpr std::size_t kStoredPiece = 1u << 20;

Error zlib_error(int code) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, ZIP_ER_ZLIB, code);
    Error result{zip_error_strerror(&error)};
    zip_error_fini(&error);
    return result;
}

}  // namespace

std::optional<std::uint32_t> entry_unix_mode(std::uint8_t system,
                                             std::uint32_t external_attributes) {
    if (external_attributes == 0)
        return std::nullopt;
    const std::uint32_t high = external_attributes >> 16;
    if (system == kSystemUnix)
        return high;
    if (system == kSystemDos) {
        std::uint32_t mode = (external_attributes & kDosDirectory) ? 040775 : 0100664;
        if (external_attributes & kDosReadOnly)
            mode &= 0140555;
        return mode;
    }
    if (high != 0)
        return high;
    return std::nullopt;
}

struct ZipEntryReader::Inflater {
    explicit Inflater(std::size_t piece)
        : stored(std::make_unique_for_overwrite<char[]>(piece)), stored_size(piece) {}
    ~Inflater() {
        if (started)
            inflateEnd(&stream);
    }
    z_stream stream{};
    bool started = false;
    bool stored_ended = false;
    std::unique_ptr<char[]> stored;
    std::size_t stored_size;
};

void ZipEntryReader::Close::operator()(zip_file* file) const {
    zip_fclose(file);
}

ZipEntryReader::ZipEntryReader(zip_file* file, ZipFileSource* source, bool deflated,
                               std::size_t stored_piece, std::uint32_t crc)
    : file_(file),
      source_(source),
      deflated_(deflated),
      stored_piece_(stored_piece),
      expected_crc_(crc),
      crc_(static_cast<std::uint32_t>(crc32(0, nullptr, 0))) {}

ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read_from_archive(std::span<char> buffer) {
    zip_int64_t n = zip_fread(file_.get(), buffer.data(), buffer.size());
    if (n < 0) {
        if (auto file_error = source_->take_file_error())
            return fail(std::move(*file_error));
        return fail(zip_file_strerror(file_.get()));
    }
    return static_cast<std::size_t>(n);
}

Result<std::size_t> ZipEntryReader::inflate_into(std::span<char> buffer) {
    if (!inflater_) {
        inflater_ = std::make_unique<Inflater>(stored_piece_);
        if (int started = inflateInit2(&inflater_->stream, -MAX_WBITS); started != Z_OK)
            return fail(zlib_error(started));
        inflater_->started = true;
    }
    z_stream& stream = inflater_->stream;
    const auto room =
        static_cast<uInt>(std::min<std::size_t>(buffer.size(), std::numeric_limits<uInt>::max()));
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = room;
    while (stream.avail_out == room) {
        if (stream.avail_in == 0 && !inflater_->stored_ended) {
            auto n = read_from_archive(std::span(inflater_->stored.get(), inflater_->stored_size));
            if (!n)
                return fail(std::move(n.error()));
            inflater_->stored_ended = *n == 0;
            stream.next_in = reinterpret_cast<Bytef*>(inflater_->stored.get());
            stream.avail_in = static_cast<uInt>(*n);
        }
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        // A stream cut short ends with what it gave, as in libzip; the CRC-32 then tells.
        if (status == Z_BUF_ERROR && inflater_->stored_ended) {
            ended_ = true;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            return fail(zlib_error(status));
    }
    return room - stream.avail_out;
}

Result<std::size_t> ZipEntryReader::read(std::span<char> buffer) {
    if (!deflated_)
        return read_from_archive(buffer);
    // As in libzip, the read that finds the end with nothing left checks the CRC-32.
    if (ended_) {
        if (auto checked = check_crc(); !checked)
            return fail(std::move(checked.error()));
        return 0;
    }
    if (buffer.empty())
        return 0;
    auto n = inflate_into(buffer);
    if (!n)
        return n;
    if (*n == 0) {
        ended_ = true;
        return read(buffer);
    }
    crc_ = static_cast<std::uint32_t>(
        crc32_z(crc_, reinterpret_cast<const Bytef*>(buffer.data()), *n));
    return n;
}

// Only the CRC-32, as libzip checks a deflated entry: a length other than the recorded one is
// the caller's to judge.
Status ZipEntryReader::check_crc() const {
    if (crc_ != expected_crc_)
        return fail(libzip_error(ZIP_ER_CRC));
    return {};
}

void ZipArchive::Discard::operator()(zip* archive) const {
    zip_discard(archive);
}

Result<ZipArchive> ZipArchive::open(platform::FileSystem& fs, const platform::Path& path) {
    auto attributes = fs.attributes(path);
    if (!attributes)
        return fail(attributes.error());
    auto file = fs.open(path, platform::OpenMode::read);
    if (!file)
        return fail(file.error());

    zip_error_t error;
    zip_error_init(&error);
    ZipFileSource* state = nullptr;
    zip_source_t* source = ZipFileSource::create(std::move(*file), attributes->size, state, &error);
    zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        std::optional<Error> file_error = state ? state->take_file_error() : std::nullopt;
        Error result = file_error ? std::move(*file_error) : Error{zip_error_strerror(&error)};
        zip_source_free(source);  // the archive did not take it; null is allowed
        zip_error_fini(&error);
        return fail(std::move(result));
    }
    zip_error_fini(&error);
    return ZipArchive(archive, state);
}

Error ZipArchive::archive_error() const {
    if (auto file_error = source_->take_file_error())
        return std::move(*file_error);
    return Error{zip_strerror(archive_.get())};
}

std::uint64_t ZipArchive::entry_count() const {
    // Never negative for an open archive.
    return static_cast<std::uint64_t>(zip_get_num_entries(archive_.get(), 0));
}

Result<ZipEntryInfo> ZipArchive::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), index, ZIP_FL_ENC_RAW, &st) != 0)
        return fail(archive_error());
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
        return fail(libzip_error(ZIP_ER_INCONS));
    ZipEntryInfo info;
    std::string_view raw(st.name);
    // Not libzip's own decoding: its guess reads the control bytes of a code page 437 name as
    // the glyphs a DOS screen drew (U+263A, U+2302), which the path rules would let through, and
    // its strict reading takes an unflagged UTF-8 name for code page 437.
    info.name = metadata::is_valid_utf8(raw) ? std::string(raw) : cp437_to_utf8(raw);
    info.size = st.size;
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &info.system,
                                         &info.external_attributes) != 0)
        return fail(archive_error());
    return info;
}

Result<ZipEntryReader> ZipArchive::open_entry(std::uint64_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_.get(), index, 0, &st) != 0)
        return fail(archive_error());
    // libzip would also open an entry with a password set by default or a method it happens
    // to be built with (bzip2, xz); the package may only use these two.
    if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method != ZIP_EM_NONE)
        return fail(libzip_error(ZIP_ER_ENCRNOTSUPP));
    if (!(st.valid & ZIP_STAT_COMP_METHOD) ||
        (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
        return fail(libzip_error(ZIP_ER_COMPNOTSUPP));
    // libzip reads an entry without stored bytes as empty, whatever its method; so does this.
    const bool deflated =
        st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size > 0;
    if (deflated && !(st.valid & ZIP_STAT_CRC))
        return fail(libzip_error(ZIP_ER_INCONS));
    zip_file* file = zip_fopen_index(archive_.get(), index, deflated ? ZIP_FL_COMPRESSED : 0);
    if (!file)
        return fail(archive_error());
    const std::size_t piece =
        deflated ? static_cast<std::size_t>(std::min<std::uint64_t>(st.comp_size, kStoredPiece))
                 : 0;
    return ZipEntryReader(file, source_, deflated, piece, st.crc);
}

}  // namespace brenmoor::updater
