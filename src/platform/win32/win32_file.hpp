#pragma once

#include <string>

#include "platform/file_system.hpp"
#include "platform/win32/unflushed_files.hpp"
#include "platform/win32/unique_handle.hpp"

namespace brenmoor::platform {

// An open file. One that was written and closed unflushed is handed to `unflushed`, so that
// a volume flush without administrator rights still reaches it.
class Win32File final : public File {
  public:
    Win32File(UniqueHandle handle, Path path, std::wstring extended, UnflushedFiles& unflushed)
        : handle_(std::move(handle)),
          path_(std::move(path)),
          extended_(std::move(extended)),
          unflushed_(unflushed) {}
    ~Win32File() override;

    Result<std::size_t> read(std::span<char> buffer) override;
    Status write(std::span<const char> data) override;
    Status seek(std::uint64_t offset) override;
    Status set_length(std::uint64_t length) override;
    Status flush() override;
    Status close() override;

  private:
    UniqueHandle handle_;
    Path path_;
    std::wstring extended_;
    UnflushedFiles& unflushed_;
    bool dirty_ = false;
};

}  // namespace brenmoor::platform
