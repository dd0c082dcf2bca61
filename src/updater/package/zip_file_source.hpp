#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace brenmoor::updater {

// The bytes of an archive for libzip, read from an open file of known length. The file is read
// a whole chunk at a time however little libzip asks for. Its cache is left alone while it is
// read: a freshly downloaded package may not be on disk yet, and dropping its pages would
// first write them. The run drops them once the extraction is over.
class ZipFileSource {
  public:
    // A libzip source over the file, or null with `error` set. libzip owns the source and
    // frees it with the state that `state` points to, which stays valid until then.
    static zip_source_t* create(std::unique_ptr<platform::File> file, std::uint64_t length,
                                ZipFileSource*& state, zip_error_t* error);

    // The file system's error behind libzip's last read failure, if it was one; taken once.
    std::optional<Error> take_file_error();

  private:
    ZipFileSource(std::unique_ptr<platform::File> file, std::uint64_t length);
    ~ZipFileSource();

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command);
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t read(char* out, zip_uint64_t wanted);
    // Reads from the file at `offset` into `into`; the count read, 0 at its end.
    Result<std::size_t> read_file(std::uint64_t offset, std::span<char> into);
    zip_int64_t file_failed(Error error);

    std::unique_ptr<platform::File> file_;
    std::uint64_t length_;
    std::uint64_t position_ = 0;       // where libzip reads next
    std::uint64_t file_position_ = 0;  // where the file's own cursor stands
    std::vector<char> buffer_;
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    std::size_t buffered_ = 0;
    std::optional<Error> file_error_;
    zip_error_t error_;
};

}  // namespace brenmoor::updater
