#include "platform/single_instance.hpp"

#include <windows.h>
// Needs the types of windows.h.
#include <aclapi.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/install_lock.hpp"
#include "platform/win32/file_attributes.hpp"
#include "platform/win32/instance_pipe.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/owner_only.hpp"
#include "platform/win32/unique_handle.hpp"
#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "lock";
constexpr char kComeForward = 'f';
// The first launcher takes its lock a moment before its pipe exists; a later one waits this
// long at most for it to answer.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr DWORD kRetryStepMs = 50;
// A later launcher sends its request as soon as it connects. A peer that has said nothing by
// then is let go, and while it waits others are served all the same.
constexpr auto kRequestWait = std::chrono::seconds(2);
// Beyond this many silent peers the one that came first is let go.
constexpr std::size_t kMaxWaiting = 16;
constexpr std::string_view kLinkedFolder = ": a link where a private folder belongs";
constexpr std::string_view kOthersFolder = ": the folder belongs to another user";
constexpr std::string_view kOthersPipe = "the launcher's pipe belongs to another user";

// Makes the folder that holds the lock, private to the user when it is new, and refuses a
// link or another user's folder. Unlike the socket of POSIX, the pipe lives outside it, and a
// later launcher asks the pipe's own process who runs it, so a folder that others may enter
// cannot put anyone in the first launcher's place.
Status make_private_folder(const Path& path, const std::wstring& extended) {
    auto security = OwnerOnlySecurity::make();
    if (!security)
        return fail(security.error());
    if (!::CreateDirectoryW(extended.c_str(), security->attributes()) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(last_error(path));
    // The owner is read through the same handle: what was checked is what is used.
    UniqueHandle handle(::CreateFileW(
        extended.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid())
        return fail(last_error(path));
    auto attributes = handle_attributes(handle.get(), path);
    if (!attributes)
        return fail(attributes.error());
    if (attributes->is_link())
        return fail(path.string() + std::string(kLinkedFolder));
    if (!attributes->is_directory())
        return fail(errno_error(std::errc::not_a_directory, path));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                          &owner, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return fail(win32_error(error, path));
    auto mine = current_user_sid();
    const bool same = mine && ::EqualSid(owner, mine->data());
    ::LocalFree(descriptor);
    if (!mine)
        return fail(mine.error());
    if (!same)
        return fail(path.string() + std::string(kOthersFolder));
    return {};
}

Result<UniqueHandle> new_instance(const std::wstring& name, bool first) {
    // Only this user may connect, and a pipe of that name made first by anyone else (who could
    // then take the requests) makes the first creation fail.
    auto security = OwnerOnlySecurity::make();
    if (!security)
        return fail(security.error());
    UniqueHandle pipe(::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 16, 16, 0, security->attributes()));
    if (!pipe.valid())
        return fail(win32_error(::GetLastError(), Path(name)));
    return pipe;
}

// One instance of the pipe: waiting for a launcher to connect, then for its request.
struct Instance {
    UniqueHandle pipe;
    UniqueHandle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped{};
    char request = 0;
    bool reading = false;
    Clock::time_point deadline{};

    explicit Instance(UniqueHandle handle) : pipe(std::move(handle)) {
        overlapped.hEvent = event.get();
    }
    // What is still under way ends before the OVERLAPPED goes.
    ~Instance() {
        DWORD ignored = 0;
        if (::CancelIoEx(pipe.get(), &overlapped) || ::GetLastError() != ERROR_NOT_FOUND)
            ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
        ::DisconnectNamedPipe(pipe.get());
    }

    // False when the pipe can take no launcher any more.
    bool listen() {
        reading = false;
        if (::ConnectNamedPipe(pipe.get(), &overlapped))
            return ::SetEvent(event.get()) != FALSE;
        switch (::GetLastError()) {
            case ERROR_IO_PENDING:
                return true;
            // A launcher connected before this call, or even wrote and went: its byte waits.
            case ERROR_PIPE_CONNECTED:
            case ERROR_NO_DATA:
                return ::SetEvent(event.get()) != FALSE;
            default:
                return false;
        }
    }

    void read() {
        reading = true;
        deadline = Clock::now() + kRequestWait;
        ::ResetEvent(event.get());
        if (!::ReadFile(pipe.get(), &request, 1, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING)
            ::SetEvent(event.get());  // failed at once: the result says so
    }

    bool asked_forward() {
        DWORD got = 0;
        return ::GetOverlappedResult(pipe.get(), &overlapped, &got, FALSE) && got == 1 &&
               request == kComeForward;
    }
};

bool peer_is_current_user(HANDLE pipe) {
    ULONG peer = 0;
    if (!::GetNamedPipeClientProcessId(pipe, &peer))
        return false;
    auto same = runs_as_current_user(peer);
    return same && *same;
}

// Serves on one listening instance and any number of waiting ones, for the rest of the
// process; a silent or foreign peer costs one instance for a moment and nothing else.
void serve_launchers(const std::wstring& name, UniqueHandle first,
                     const std::function<void()>& on_request) {
    std::vector<std::unique_ptr<Instance>> instances;
    instances.push_back(std::make_unique<Instance>(std::move(first)));
    if (!instances.back()->listen())
        return;
    for (;;) {
        std::vector<HANDLE> events;
        auto wake = Clock::time_point::max();
        for (const auto& instance : instances) {
            events.push_back(instance->event.get());
            if (instance->reading)
                wake = std::min(wake, instance->deadline);
        }
        DWORD timeout = INFINITE;
        if (wake != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
            timeout = static_cast<DWORD>(std::max<std::int64_t>(left.count(), 0));
        }
        const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                    events.data(), FALSE, timeout);
        if (woke == WAIT_TIMEOUT) {
            const auto now = Clock::now();
            std::erase_if(instances, [&](const auto& instance) {
                return instance->reading && instance->deadline <= now;
            });
            continue;
        }
        if (woke >= WAIT_OBJECT_0 + events.size())
            return;
        const std::size_t index = woke - WAIT_OBJECT_0;
        Instance& woken = *instances[index];
        if (woken.reading) {
            const bool asked = woken.asked_forward();
            instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(index));
            if (asked)
                on_request();
            continue;
        }
        // A launcher connected: the next one gets an instance of its own.
        if (peer_is_current_user(woken.pipe.get()))
            woken.read();
        else
            instances.erase(instances.begin() + static_cast<std::ptrdiff_t>(index));
        const auto waiting = std::count_if(instances.begin(), instances.end(),
                                           [](const auto& instance) { return instance->reading; });
        if (static_cast<std::size_t>(waiting) > kMaxWaiting) {
            auto oldest = std::min_element(
                instances.begin(), instances.end(), [](const auto& a, const auto& b) {
                    return a->reading && (!b->reading || a->deadline < b->deadline);
                });
            instances.erase(oldest);
        }
        auto next = new_instance(name, false);
        if (!next)
            return;
        instances.push_back(std::make_unique<Instance>(std::move(*next)));
        if (!instances.back()->listen())
            return;
    }
}

class Win32InstanceServer final : public InstanceServer {
  public:
    Win32InstanceServer(InstallLock lock, std::wstring name, UniqueHandle pipe)
        : lock_(std::move(lock)), name_(std::move(name)), pipe_(std::move(pipe)) {}

    // The thread takes the pipe; the lock stays with this server, and so (being the process's
    // claim) as long as the process.
    void serve(std::function<void()> on_request) override {
        std::thread([name = name_, pipe = std::move(pipe_),
                     on_request = std::move(on_request)]() mutable {
            serve_launchers(name, std::move(pipe), on_request);
        }).detach();
    }

  private:
    InstallLock lock_;
    std::wstring name_;
    UniqueHandle pipe_;
};

Status ask_first(const std::wstring& name) {
    const auto give_up = Clock::now() + kAnswerWait;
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
                return fail(std::string(kOthersPipe));
            // Windows lets only the foreground process hand the foreground on.
            ::AllowSetForegroundWindow(server);
            DWORD put = 0;
            if (!::WriteFile(pipe.get(), &kComeForward, 1, &put, nullptr) || put != 1)
                return fail(win32_error(::GetLastError(), Path(name)));
            return {};
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) || Clock::now() >= give_up)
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
    const Path private_path = folder / name;
    auto extended = extended_path(private_path);
    if (!extended)
        return fail(extended.error());
    if (auto made = make_private_folder(private_path, *extended); !made)
        return fail(made.error());
    const Path lock_path = private_path / kLockName;
    auto file = LockFile::open(lock_path);
    if (!file)
        return fail(file.error());
    auto lock = LockFile::lock(std::move(*file));
    const std::wstring pipe = instance_pipe_name(*extended);
    if (lock) {
        auto first = new_instance(pipe, true);
        if (!first)
            return fail(first.error());
        return std::make_unique<Win32InstanceServer>(std::move(*lock), pipe, std::move(*first));
    }
    if (lock.error().code != std::error_code(ERROR_LOCK_VIOLATION, std::system_category()))
        return fail(Error{lock_path.string() + ": " + lock.error().message, lock.error().code});
    if (auto asked = ask_first(pipe); !asked)
        return fail(asked.error());
    return std::unique_ptr<InstanceServer>();
}

}  // namespace brenmoor::platform
