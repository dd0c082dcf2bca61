#include "platform/win32/file_attributes.hpp"

#include "platform/win32/long_path.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

// 100-nanosecond ticks from 1601-01-01, the Windows epoch, to 1970-01-01.
constexpr std::int64_t kTicksTo1970 = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

FileTime file_time(std::int64_t ticks) {
    const std::int64_t since_1970 = ticks - kTicksTo1970;
    std::int64_t seconds = since_1970 / kTicksPerSecond;
    std::int64_t rest = since_1970 % kTicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += kTicksPerSecond;
    }
    return FileTime{seconds, static_cast<std::uint32_t>(rest * 100)};
}

std::int64_t ticks(FILETIME time) {
    return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                     time.dwLowDateTime);
}

// Windows keeps one read-only flag and no execute bits: every file reads as executable, so that
// an entry the manifest marks executable is never taken for one that lost its bit.
std::uint32_t mode_of(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0555 : 0777;
}

}  // namespace

Result<UniqueHandle> open_for_attributes(const std::wstring& path, bool follow, const Path& shown) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    UniqueHandle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle.valid())
        return fail(last_error(shown));
    return handle;
}

Result<FileAttributes> handle_attributes(HANDLE handle, const Path& shown) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        return fail(last_error(shown));
    FileAttributes a;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)))
            return fail(last_error(shown));
        a.kind = IsReparseTagNameSurrogate(tag.ReparseTag) ? FileKind::symlink : FileKind::other;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        a.kind = FileKind::directory;
    } else {
        // A console or a pipe opened by name is no file to keep in step.
        a.kind = ::GetFileType(handle) == FILE_TYPE_DISK ? FileKind::regular : FileKind::other;
    }
    if (a.kind != FileKind::directory)
        a.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    a.mode = mode_of(info.dwFileAttributes);
    a.links = info.nNumberOfLinks;
    a.modified = file_time(ticks(info.ftLastWriteTime));
    a.created = file_time(ticks(info.ftCreationTime));
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)) &&
        basic.ChangeTime.QuadPart != 0)
        a.changed = file_time(basic.ChangeTime.QuadPart);
    a.identity = FileIdentity{info.dwVolumeSerialNumber,
                              (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return a;
}

Result<FileAttributes> read_attributes(const Path& path, bool follow) {
    auto extended = extended_path(path);
    if (!extended)
        return fail(extended.error());
    auto handle = open_for_attributes(*extended, follow, path);
    if (!handle)
        return fail(handle.error());
    return handle_attributes(handle->get(), path);
}

}  // namespace brenmoor::platform
