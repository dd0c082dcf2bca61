#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/win32/file_attributes.hpp"
#include "platform/win32/held_file_retry.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/owner_only.hpp"
#include "platform/win32/unflushed_files.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/wide_text.hpp"
#include "platform/win32/win32_error.hpp"
#include "platform/win32/win32_file.hpp"

namespace brenmoor::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::wstring_view kNtPrefix = L"\\??\\";
constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
// The longest path Windows handles, in UTF-16 units.
constexpr std::size_t kMaxPath = 32768;

// The layout of REPARSE_DATA_BUFFER, which the user-mode headers leave out: a header of 8
// bytes, then four name offsets and lengths in bytes (plus flags for a symbolic link), then
// the names.
constexpr std::size_t kReparseHeader = 8;
constexpr std::size_t kSymlinkNames = kReparseHeader + 12;
constexpr std::size_t kMountPointNames = kReparseHeader + 8;

Result<std::wstring> extended(const Path& path) {
    return extended_path(path);
}

bool is_directory_attribute(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Access to a folder opened as a file is denied on Windows; POSIX says what it is.
Error open_error(DWORD error, const std::wstring& path, const Path& shown) {
    if (error == ERROR_ACCESS_DENIED && is_directory_attribute(::GetFileAttributesW(path.c_str())))
        return errno_error(std::errc::is_a_directory, shown);
    return win32_error(error, shown);
}

// Removes a file, a folder or a link itself (a link to a folder is removed as a folder). The
// read-only flag does not stop it, as file modes do not stop unlink(). A held file is tried
// again for a moment.
Status remove_entry(const std::wstring& path, const Path& shown) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(last_error(shown));
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const DWORD error = retry_while_held(
        [&] { return folder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str()); });
    if (error != 0)
        return fail(win32_error(error, shown));
    return {};
}

// A file about to be written anew replaces whatever stands at its path: a link, or a file
// that another name shares, is removed rather than written through, so that no write meant
// for this folder lands in a file elsewhere.
Status clear_for_new_file(const std::wstring& path, const Path& shown) {
    auto handle = open_for_attributes(path, false, shown);
    if (!handle)
        return {};  // nothing there, or the open says why
    auto attributes = handle_attributes(handle->get(), shown);
    handle->reset();
    if (attributes &&
        (attributes->is_link() || (attributes->is_regular() && attributes->links > 1)))
        return remove_entry(path, shown);
    return {};
}

// Refuses a handle that reached a reparse point through FILE_FLAG_OPEN_REPARSE_POINT, as
// O_NOFOLLOW refuses a link.
Status refuse_reparse_point(HANDLE handle, const Path& shown) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)))
        return fail(last_error(shown));
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(errno_error(std::errc::too_many_symbolic_link_levels, shown));
    return {};
}

std::wstring name_at(const std::vector<char>& buffer, std::size_t names, std::size_t field) {
    USHORT offset = 0;
    USHORT length = 0;
    std::memcpy(&offset, buffer.data() + field, sizeof(offset));
    std::memcpy(&length, buffer.data() + field + 2, sizeof(length));
    if (names + offset + length > buffer.size())
        return {};
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buffer.data() + names + offset, name.size() * sizeof(wchar_t));
    return name;
}

// The link's target as the system shows it to people (its print name), else the name it
// substitutes, without the NT prefix.
std::wstring link_target(const std::vector<char>& buffer, std::size_t names) {
    std::wstring print = name_at(buffer, names, kReparseHeader + 4);
    if (!print.empty())
        return print;
    std::wstring substitute = name_at(buffer, names, kReparseHeader);
    if (substitute.starts_with(kNtPrefix))
        substitute.erase(0, kNtPrefix.size());
    return substitute;
}

class Win32Folder final : public Folder {
  public:
    explicit Win32Folder(FileSystem& fs) : fs_(fs) {}
    Result<FileAttributes> attributes(const Path& path) override { return fs_.attributes(path); }

  private:
    FileSystem& fs_;
};

// The device of the volume that holds the path, as CreateFileW opens it: "\\.\C:" or
// "\\?\Volume{...}"; nothing for a network share, which has no volume of this machine.
std::optional<std::wstring> volume_device(const std::wstring& root) {
    std::wstring device = root;
    while (!device.empty() && device.back() == L'\\')
        device.pop_back();
    if (device.starts_with(L"\\\\?\\UNC\\"))
        return std::nullopt;
    if (device.starts_with(kExtendedPrefix) && device.size() == kExtendedPrefix.size() + 2)
        device = L"\\\\.\\" + device.substr(kExtendedPrefix.size());
    return device;
}

Result<std::wstring> volume_root(const std::wstring& path, const Path& shown) {
    // A root is short: "\\?\C:\" or a volume's GUID path, or a mounted folder's path.
    std::wstring root(MAX_PATH + 1, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size())))
        return fail(last_error(shown));
    root.resize(std::wcslen(root.c_str()));
    return root;
}

class Win32FileSystem final : public FileSystem {
  public:
    Result<FileAttributes> attributes(const Path& path) override {
        return read_attributes(path, false);
    }

    Result<FileAttributes> attributes_following(const Path& path) override {
        return read_attributes(path, true);
    }

    Result<std::unique_ptr<Folder>> open_folder(const Path& path) override {
        auto attributes = read_attributes(path, true);
        if (!attributes)
            return fail(attributes.error());
        if (!attributes->is_directory())
            return fail(errno_error(std::errc::not_a_directory, path));
        return std::make_unique<Win32Folder>(*this);
    }

    Result<std::vector<Path>> list_folder(const Path& path) override {
        auto folder = extended(path);
        if (!folder)
            return fail(folder.error());
        std::wstring pattern = *folder;
        if (pattern.back() != L'\\')
            pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW found{};
        HANDLE search =
            ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                               nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE)
            return fail(last_error(path));
        std::vector<Path> names;
        DWORD error = 0;
        do {
            std::wstring_view name(found.cFileName);
            if (name != L"." && name != L"..")
                names.emplace_back(std::wstring(name));
        } while (::FindNextFileW(search, &found));
        error = ::GetLastError();
        ::FindClose(search);
        if (error != ERROR_NO_MORE_FILES)
            return fail(win32_error(error, path));
        return names;
    }

    Result<std::string> read_link(const Path& path) override {
        auto link = extended(path);
        if (!link)
            return fail(link.error());
        auto handle = open_for_attributes(*link, false, path);
        if (!handle)
            return fail(handle.error());
        std::vector<char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
        DWORD got = 0;
        if (!::DeviceIoControl(handle->get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &got, nullptr))
            return fail(last_error(path));
        buffer.resize(got);
        ULONG tag = 0;
        if (buffer.size() >= sizeof(tag))
            std::memcpy(&tag, buffer.data(), sizeof(tag));
        if (tag == IO_REPARSE_TAG_SYMLINK && buffer.size() >= kSymlinkNames)
            return narrow(link_target(buffer, kSymlinkNames));
        if (tag == IO_REPARSE_TAG_MOUNT_POINT && buffer.size() >= kMountPointNames)
            return narrow(link_target(buffer, kMountPointNames));
        return fail(errno_error(std::errc::invalid_argument, path));
    }

    Status create_directories(const Path& path) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        // Walks up to the first folder that exists, then creates the rest downwards.
        std::vector<std::wstring> missing;
        std::wstring current = *target;
        const std::size_t root = extended_root_length(current);
        for (;;) {
            const DWORD attributes = ::GetFileAttributesW(current.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES) {
                if (!is_directory_attribute(attributes))
                    return fail(errno_error(std::errc::not_a_directory, path));
                break;
            }
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                return fail(win32_error(error, path));
            missing.push_back(current);
            const std::size_t cut = current.rfind(L'\\');
            if (cut == std::wstring::npos || cut < root)
                break;
            current.resize(std::max(cut, root));
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::CreateDirectoryW(it->c_str(), nullptr))
                continue;
            const DWORD error = ::GetLastError();
            // Made by someone else meanwhile: fine, when it is a folder.
            if (error == ERROR_ALREADY_EXISTS &&
                is_directory_attribute(::GetFileAttributesW(it->c_str())))
                continue;
            return fail(win32_error(error, path));
        }
        return {};
    }

    Result<std::unique_ptr<File>> open(const Path& path, OpenMode mode) override {
        auto file = extended(path);
        if (!file)
            return fail(file.error());
        DWORD access = 0;
        DWORD disposition = OPEN_EXISTING;
        DWORD flags = FILE_ATTRIBUTE_NORMAL;
        bool no_follow = true;
        std::optional<OwnerOnlySecurity> security;
        switch (mode) {
            case OpenMode::read:
                access = GENERIC_READ;
                // Opens a folder too, so that it is reported as one rather than as denied.
                flags |= FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
                no_follow = false;
                break;
            case OpenMode::create_truncate:
                access = GENERIC_WRITE;
                disposition = CREATE_ALWAYS;
                break;
            case OpenMode::read_write:
                access = GENERIC_READ | GENERIC_WRITE;
                disposition = OPEN_ALWAYS;
                no_follow = false;
                break;
            case OpenMode::create_private: {
                access = GENERIC_WRITE;
                disposition = CREATE_NEW;
                auto owner_only = OwnerOnlySecurity::make();
                if (!owner_only)
                    return fail(owner_only.error());
                security.emplace(std::move(*owner_only));
                break;
            }
            case OpenMode::append:
                // Append access alone: each write lands at the end, also when another process
                // appends meanwhile.
                access = FILE_APPEND_DATA | SYNCHRONIZE;
                disposition = OPEN_ALWAYS;
                break;
        }
        if (no_follow)
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        if (mode == OpenMode::create_truncate) {
            if (auto cleared = clear_for_new_file(*file, path); !cleared)
                return fail(cleared.error());
        }
        // Shared every way, as POSIX knows no share modes: renaming or removing a file this
        // process has open never fails for that.
        UniqueHandle handle(::CreateFileW(file->c_str(), access, kShareAll,
                                          security ? security->attributes() : nullptr, disposition,
                                          flags, nullptr));
        if (!handle.valid())
            return fail(open_error(::GetLastError(), *file, path));
        if (no_follow) {
            if (auto refused = refuse_reparse_point(handle.get(), path); !refused)
                return fail(refused.error());
        }
        if (mode == OpenMode::read) {
            auto attributes = handle_attributes(handle.get(), path);
            if (attributes && attributes->is_directory())
                return fail(errno_error(std::errc::is_a_directory, path));
        }
        return std::make_unique<Win32File>(std::move(handle), path, std::move(*file), unflushed_);
    }

    // MoveFileExW, not the POSIX-semantics rename of FileRenameInfoEx, which older systems and
    // Wine refuse. A read-only destination is replaced as rename() replaces any file; a file
    // that another program holds for a moment is tried again.
    Status rename(const Path& from, const Path& to) override {
        auto source = extended(from);
        if (!source)
            return fail(source.error());
        auto target = extended(to);
        if (!target)
            return fail(target.error());
        auto move = [&] {
            return ::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING);
        };
        if (move()) {
            unflushed_.renamed(*source, *target);
            return {};
        }
        DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD existing = ::GetFileAttributesW(target->c_str());
            const DWORD moving = ::GetFileAttributesW(source->c_str());
            if (is_directory_attribute(existing) && !is_directory_attribute(moving) &&
                (existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
                return fail(errno_error(std::errc::is_a_directory, from));
            if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0)
                ::SetFileAttributesW(target->c_str(), existing & ~DWORD{FILE_ATTRIBUTE_READONLY});
        }
        if (held_by_another_program(error))
            error = retry_while_held(move);
        if (error == 0) {
            unflushed_.renamed(*source, *target);
            return {};
        }
        Error failed = win32_error(error, from);
        if (held_by_another_program(error))
            failed.message = from.string() + " -> " + to.string() + ": " +
                             win32_error(error).message + " (still in use after 1 s)";
        return fail(failed);
    }

    // CopyFileExW copies the read-only flag with the content, as the POSIX copy takes the mode.
    Status copy_file(const Path& from, const Path& to) override {
        auto source = extended(from);
        if (!source)
            return fail(source.error());
        auto target = extended(to);
        if (!target)
            return fail(target.error());
        auto attributes = read_attributes(from, true);
        if (!attributes)
            return fail(attributes.error());
        if (!attributes->is_regular())
            return fail(errno_error(attributes->is_directory() ? std::errc::is_a_directory
                                                               : std::errc::operation_not_supported,
                                    from));
        if (auto cleared = clear_for_new_file(*target, to); !cleared)
            return fail(cleared.error());
        auto existing = read_attributes(to, true);
        if (existing && existing->identity && existing->identity == attributes->identity)
            return fail(errno_error(std::errc::file_exists, to));  // it would empty the source
        if (existing && !existing->is_regular())
            return fail(errno_error(existing->is_directory() ? std::errc::is_a_directory
                                                             : std::errc::operation_not_supported,
                                    to));
        if (existing && (existing->mode & 0200) == 0)
            static_cast<void>(set_permissions(to, 0666));
        if (!::CopyFileExW(source->c_str(), target->c_str(), nullptr, nullptr, nullptr, 0)) {
            const DWORD error = ::GetLastError();
            // The source was there a moment ago: whatever went wrong concerns the copy.
            if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
                ::GetFileAttributesW(source->c_str()) == INVALID_FILE_ATTRIBUTES)
                return fail(win32_error(error, from));
            return fail(win32_error(error, to));
        }
        unflushed_.add(*target);
        return {};
    }

    Status remove(const Path& path) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        if (auto removed = remove_entry(*target, path); !removed)
            return removed;
        unflushed_.forget(*target);
        return {};
    }

    Status remove_tree(const Path& path) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        if (auto removed = remove_below(*target, path); !removed)
            return removed;
        unflushed_.forget_tree(*target);
        return {};
    }

    // The final path of what the path reaches, links followed, in the extended form.
    Result<Path> canonical(const Path& path) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        auto handle = open_for_attributes(*target, true, path);
        if (!handle)
            return fail(handle.error());
        std::wstring final_path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = ::GetFinalPathNameByHandleW(handle->get(), final_path.data(),
                                                        static_cast<DWORD>(final_path.size()),
                                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            // Windows returns the size it needs; Wine fails with ERROR_MORE_DATA instead (and
            // for any path longer than 260 characters, whatever the buffer).
            if (n == 0 && ::GetLastError() == ERROR_MORE_DATA && final_path.size() < kMaxPath) {
                final_path.resize(final_path.size() * 2);
                continue;
            }
            if (n == 0)
                return fail(last_error(path));
            if (n < final_path.size()) {
                final_path.resize(n);
                return Path(final_path);
            }
            final_path.resize(n);
        }
    }

    Result<std::uint64_t> free_space(const Path& path) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        auto root = volume_root(*target, path);
        if (!root)
            return fail(root.error());
        ULARGE_INTEGER available{};
        if (!::GetDiskFreeSpaceExW(root->c_str(), &available, nullptr, nullptr))
            return fail(last_error(path));
        return available.QuadPart;
    }

    // Only the read-only flag follows the mode: it is set when the owner may not write.
    Status set_permissions(const Path& path, std::uint32_t mode) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        const DWORD attributes = ::GetFileAttributesW(target->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return fail(last_error(path));
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return {};
        const DWORD wanted = (mode & 0200) == 0 ? attributes | FILE_ATTRIBUTE_READONLY
                                                : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (wanted != attributes && !::SetFileAttributesW(target->c_str(), wanted))
            return fail(last_error(path));
        return {};
    }

    // NTFS journals every rename and creation, and flushing any file of the volume commits that
    // journal; a folder's own flush is only tried. Where the system refuses it (a folder opened
    // for writing may be denied; some file systems do not flush folders), the volume flush
    // that ends every apply makes the names durable.
    Status sync_directory(const Path& path) override {
        auto folder = extended(path);
        if (!folder)
            return fail(folder.error());
        UniqueHandle handle(::CreateFileW(folder->c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        DWORD error = handle.valid() ? 0 : ::GetLastError();
        if (handle.valid() && !::FlushFileBuffers(handle.get()))
            error = ::GetLastError();
        if (error == 0 || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
            error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED)
            return {};
        return fail(win32_error(error, path));
    }

    // One flush of the volume. Opening the volume for it needs administrator rights; without
    // them, each file this process wrote and left unflushed is flushed instead, which is all
    // the seam knows of what the volume still holds for us (the files' names and renames are
    // committed with them).
    Status sync_file_system(const Path& path) override {
        auto target = extended(path);
        if (!target)
            return fail(target.error());
        auto root = volume_root(*target, path);
        if (!root)
            return fail(root.error());
        if (auto device = volume_device(*root)) {
            UniqueHandle volume(::CreateFileW(device->c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
            if (volume.valid() && ::FlushFileBuffers(volume.get())) {
                unflushed_.take_all();
                return {};
            }
        }
        return flush_each_unflushed();
    }

  private:
    Status remove_below(const std::wstring& folder, const Path& shown) {
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return {};
            return fail(win32_error(error, shown));
        }
        // A link is removed, never what it points to.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            auto names = list_folder(Path(folder));
            if (!names)
                return fail(names.error());
            for (const auto& name : *names) {
                const std::wstring inner = folder + L'\\' + name.native();
                if (auto removed = remove_below(inner, shown / name); !removed)
                    return removed;
            }
        }
        return remove_entry(folder, shown);
    }

    Status flush_each_unflushed() {
        std::vector<std::wstring> files = unflushed_.take_all();
        for (std::size_t i = 0; i < files.size(); ++i) {
            UniqueHandle handle(::CreateFileW(files[i].c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                              nullptr));
            DWORD error = handle.valid() ? 0 : ::GetLastError();
            if (handle.valid() && !::FlushFileBuffers(handle.get()))
                error = ::GetLastError();
            // Gone since: nothing of it is left to keep.
            if (error == 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                continue;
            for (std::size_t j = i; j < files.size(); ++j)
                unflushed_.add(files[j]);
            return fail(win32_error(error, Path(files[i])));
        }
        return {};
    }

    UnflushedFiles unflushed_;
};

}  // namespace

FileSystem& default_file_system() {
    static Win32FileSystem instance;
    return instance;
}

}  // namespace brenmoor::platform
