#include "updater/package/zip_file_source.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace brenmoor::updater {
ZipFileSource::ZipFileSource(std::unique_ptr<platform::File> file, std::uint64_t length)
    : file_(std::move(file)), length_(length), buffer_(platform::kChunkSize) {
    zip_error_init(&error_);
}

ZipFileSource::~ZipFileSource() {
    zip_error_fini(&error_);
}

zip_source_t* ZipFileSource::create(std::unique_ptr<platform::File> file, std::uint64_t length,
                                    ZipFileSource*& state, zip_error_t* error) {
    auto* owned = new ZipFileSource(std::move(file), length);
    zip_source_t* source = zip_source_function_create(&ZipFileSource::callback, owned, error);
    if (!source) {
        delete owned;
        return nullptr;
    }
    state = owned;
    return source;
}

std::optional<Error> ZipFileSource::take_file_error() {
    return std::exchange(file_error_, std::nullopt);
}

zip_int64_t ZipFileSource::callback(void* self, void* data, zip_uint64_t length,
                                    zip_source_cmd_t command) {
    auto* source = static_cast<ZipFileSource*>(self);
    if (command == ZIP_SOURCE_FREE) {
        delete source;
        return 0;
    }
    return source->handle(data, length, command);
}

zip_int64_t ZipFileSource::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
        case ZIP_SOURCE_OPEN:
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->size = length_;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SEEK: {
            zip_int64_t to =
                zip_source_seek_compute_offset(position_, length_, data, length, &error_);
            if (to < 0)
                return -1;
            position_ = static_cast<std::uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0;  // an empty file is no archive, as libzip's own file reader says
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_int64_t ZipFileSource::read(char* out, zip_uint64_t wanted) {
    wanted = std::min(wanted, length_ - std::min(position_, length_));
    std::size_t done = 0;
    while (done < wanted) {
        std::size_t left = static_cast<std::size_t>(wanted - done);
        if (position_ >= buffer_offset_ && position_ < buffer_offset_ + buffered_) {
            std::size_t at = static_cast<std::size_t>(position_ - buffer_offset_);
            std::size_t n = std::min(left, buffered_ - at);
            std::memcpy(out + done, buffer_.data() + at, n);
            done += n;
            position_ += n;
            continue;
        }
        // A request of a whole chunk or more goes straight into libzip's own buffer.
        bool direct = left >= buffer_.size();
        auto n = direct ? read_file(position_, std::span(out + done, left))
                        : read_file(position_, buffer_);
        if (!n)
            return file_failed(std::move(n.error()));
        if (*n == 0)
            break;  // the file ended early; libzip reports the archive as damaged
        if (direct) {
            done += *n;
            position_ += *n;
        } else {
            buffer_offset_ = position_;
            buffered_ = *n;
        }
    }
    return static_cast<zip_int64_t>(done);
}

Result<std::size_t> ZipFileSource::read_file(std::uint64_t offset, std::span<char> into) {
    if (offset != file_position_) {
        if (auto moved = file_->seek(offset); !moved)
            return fail(moved.error());
        file_position_ = offset;
    }
    auto n = file_->read(into);
    if (!n) {
        file_position_ = std::numeric_limits<std::uint64_t>::max();  // unknown: seek next time
        return n;
    }
    file_position_ += *n;
    return n;
}

zip_int64_t ZipFileSource::file_failed(Error error) {
    zip_error_set(&error_, ZIP_ER_READ, error.code.value());
    file_error_ = std::move(error);
    return -1;
}

}  // namespace brenmoor::updater
