#include "platform/single_instance.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/install_lock.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/owner_only.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\";
constexpr char kComeForward = 'f';
// The first launcher takes its lock a moment before its pipe exists; a later one waits this
// long at most for it to answer.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr DWORD kRetryStepMs = 50;
constexpr std::string_view kOtherUser = "the launcher's pipe belongs to another user";

// Pipes have one namespace for the whole machine: the name carries the folder's (a user's
// own) so that each user's launchers meet only each other. FNV-1a of the full path, folded
// to upper case as the file system compares names.
std::wstring pipe_name(const std::wstring& folder, std::string_view name) {
    std::wstring upper = folder;
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : upper) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    wchar_t suffix[24];
    std::swprintf(suffix, 24, L"-%016llx", static_cast<unsigned long long>(hash));
    return std::wstring(kPipePrefix) + std::wstring(name.begin(), name.end()) + suffix;
}

class Win32InstanceServer final : public InstanceServer {
  public:
    Win32InstanceServer(InstallLock lock, UniqueHandle pipe)
        : lock_(std::move(lock)), pipe_(std::move(pipe)) {}

    void serve(std::function<void()> on_request) override {
        // The thread only borrows the pipe, which lives as long as this server, and so (being
        // the process's claim) as long as the process. One instance answers launchers in turn;
        // one that finds it busy waits for it.
        std::thread([pipe = pipe_.get(), on_request = std::move(on_request)] {
            for (;;) {
                // A launcher that connected before this call, or even wrote and closed
                // already, has its byte waiting all the same.
                if (!::ConnectNamedPipe(pipe, nullptr) &&
                    ::GetLastError() != ERROR_PIPE_CONNECTED && ::GetLastError() != ERROR_NO_DATA)
                    return;
                char request = 0;
                DWORD got = 0;
                if (::ReadFile(pipe, &request, 1, &got, nullptr) && got == 1 &&
                    request == kComeForward)
                    on_request();
                ::DisconnectNamedPipe(pipe);
            }
        }).detach();
    }

  private:
    InstallLock lock_;
    UniqueHandle pipe_;
};

Result<std::unique_ptr<InstanceServer>> listen_as_first(InstallLock lock,
                                                        const std::wstring& name) {
    // Only this user may connect; a pipe of that name made first by anyone else (who could
    // then take the requests) makes the creation fail instead.
    auto security = OwnerOnlySecurity::make();
    if (!security)
        return fail(security.error());
    UniqueHandle pipe(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 16, 0,
        security->attributes()));
    if (!pipe.valid())
        return fail(win32_error(::GetLastError(), Path(name)));
    return std::make_unique<Win32InstanceServer>(std::move(lock), std::move(pipe));
}

Status ask_first(const std::wstring& name) {
    const auto give_up = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        UniqueHandle pipe(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe.valid()) {
            ULONG server = 0;
            if (!::GetNamedPipeServerProcessId(pipe.get(), &server))
                return fail(win32_error(::GetLastError(), Path(name)));
            auto same_user = runs_as_current_user(server);
            if (!same_user)
                return fail(same_user.error());
            if (!*same_user)
                return fail(std::string(kOtherUser));
            // Windows lets only the foreground process hand the foreground on.
            ::AllowSetForegroundWindow(server);
            DWORD put = 0;
            if (!::WriteFile(pipe.get(), &kComeForward, 1, &put, nullptr) || put != 1)
                return fail(win32_error(::GetLastError(), Path(name)));
            return {};
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
            std::chrono::steady_clock::now() >= give_up)
            return fail(win32_error(error, Path(name)));
        if (error == ERROR_PIPE_BUSY)
            ::WaitNamedPipeW(name.c_str(), kRetryStepMs);
        else
            ::Sleep(kRetryStepMs);
    }
}

}  // namespace

Result<std::unique_ptr<InstanceServer>> claim_instance(const Path& folder, std::string_view name) {
    if (auto made = default_file_system().create_directories(folder); !made)
        return fail(made.error());
    auto extended = extended_path(folder);
    if (!extended)
        return fail(extended.error());
    Path lock_path = folder / name;
    lock_path += kLockSuffix;

    auto file = LockFile::open(lock_path);
    if (!file)
        return fail(file.error());
    auto lock = LockFile::lock(std::move(*file));
    const std::wstring pipe = pipe_name(*extended, name);
    if (lock)
        return listen_as_first(std::move(*lock), pipe);
    if (lock.error().code != std::error_code(ERROR_LOCK_VIOLATION, std::system_category()))
        return fail(Error{lock_path.string() + ": " + lock.error().message, lock.error().code});
    if (auto asked = ask_first(pipe); !asked)
        return fail(asked.error());
    return std::unique_ptr<InstanceServer>();
}

}  // namespace brenmoor::platform
