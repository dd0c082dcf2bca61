#include "support/links.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "platform/path_text.hpp"
#endif

namespace brenmoor::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::string system_failure(const char* step) {
    return std::string(step) + " failed with error " + std::to_string(::GetLastError());
}

// The layout of REPARSE_DATA_BUFFER, which the user-mode headers leave out: the tag, the
// data's length and a reserved word, then the substitute and print names' offsets and
// lengths in bytes (a symbolic link adds its flags), then the names.
constexpr std::size_t kReparseHeader = 8;
constexpr std::size_t kSymlinkNames = kReparseHeader + 12;
constexpr std::size_t kMountPointNames = kReparseHeader + 8;

std::wstring name_at(const std::vector<char>& data, std::size_t names, std::size_t field) {
    USHORT offset = 0;
    USHORT length = 0;
    std::memcpy(&offset, data.data() + field, sizeof(offset));
    std::memcpy(&length, data.data() + field + 2, sizeof(length));
    if (names + offset + length > data.size())
        return {};
    std::wstring name(length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), data.data() + names + offset, name.size() * sizeof(wchar_t));
    return name;
}

}  // namespace

bool make_symlink(const fs::path& target, const fs::path& link, LinkTo kind, std::string& why) {
    const fs::path text = fs::path(target).make_preferred();
    const fs::path at = fs::path(link).make_preferred();
    const DWORD folder = kind == LinkTo::folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    bool made = ::CreateSymbolicLinkW(at.c_str(), text.c_str(),
                                      folder | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Systems older than developer mode refuse the flag; an administrator makes links there.
    if (!made && ::GetLastError() == ERROR_INVALID_PARAMETER)
        made = ::CreateSymbolicLinkW(at.c_str(), text.c_str(), folder);
    if (!made) {
        why = std::string(kNoSymlinks) + " (" + system_failure("CreateSymbolicLinkW") + ")";
        return false;
    }
    // Wine's CreateSymbolicLinkW reports success and makes nothing.
    const DWORD attributes = ::GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        why = std::string(kNoSymlinks) + " (CreateSymbolicLinkW succeeded but made no link)";
        return false;
    }
    return true;
}

std::optional<std::string> link_target(const fs::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return std::nullopt;
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    const BOOL read = ::DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                        static_cast<DWORD>(data.size()), &got, nullptr);
    ::CloseHandle(handle);
    if (!read)
        return std::nullopt;
    data.resize(got);
    ULONG tag = 0;
    if (data.size() >= sizeof(tag))
        std::memcpy(&tag, data.data(), sizeof(tag));
    std::size_t names = 0;
    if (tag == IO_REPARSE_TAG_SYMLINK && data.size() >= kSymlinkNames)
        names = kSymlinkNames;
    else if (tag == IO_REPARSE_TAG_MOUNT_POINT && data.size() >= kMountPointNames)
        names = kMountPointNames;
    else
        return std::nullopt;
    std::wstring target = name_at(data, names, kReparseHeader + 4);  // the print name
    if (target.empty()) {
        target = name_at(data, names, kReparseHeader);
        if (target.starts_with(L"\\??\\"))
            target.erase(0, 4);
    }
    return platform::utf8_text(fs::path(target));
}

bool make_junction(const fs::path& link, const fs::path& target, std::string& why) {
    auto failed = [&](const char* step) {
        why = system_failure(step);
        return false;
    };
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return failed("CreateDirectoryW");
    HANDLE folder =
        ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return failed("opening the junction's folder");
    // A mount point's reparse data: the NT path, then the shown path, each ending in a null.
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<char> data(kMountPointNames + names, 0);
    const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    const USHORT length = static_cast<USHORT>(8 + names);
    const USHORT fields[4] = {0, static_cast<USHORT>(substitute.size() * sizeof(wchar_t)),
                              static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t)),
                              static_cast<USHORT>(print.size() * sizeof(wchar_t))};
    std::memcpy(data.data(), &tag, 4);
    std::memcpy(data.data() + 4, &length, 2);
    std::memcpy(data.data() + kReparseHeader, fields, 8);
    std::memcpy(data.data() + kMountPointNames, substitute.c_str(),
                (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data() + kMountPointNames + (substitute.size() + 1) * sizeof(wchar_t),
                print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL set =
        ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(),
                          static_cast<DWORD>(data.size()), nullptr, 0, &returned, nullptr);
    const DWORD error = ::GetLastError();
    ::CloseHandle(folder);
    if (!set) {
        ::RemoveDirectoryW(link.c_str());
        ::SetLastError(error);
        return failed("FSCTL_SET_REPARSE_POINT");
    }
    return true;
}

#else

bool make_symlink(const fs::path& target, const fs::path& link, LinkTo kind, std::string&) {
    if (kind == LinkTo::folder)
        fs::create_directory_symlink(target, link);
    else
        fs::create_symlink(target, link);
    return true;
}

std::optional<std::string> link_target(const fs::path& path) {
    if (!fs::is_symlink(fs::symlink_status(path)))
        return std::nullopt;
    return fs::read_symlink(path).string();
}

#endif

}  // namespace brenmoor::testing
