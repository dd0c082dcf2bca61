#include "platform/cancel_signals.hpp"

#include <windows.h>

#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

std::atomic<std::atomic<bool>*> signalled_flag{nullptr};

// Runs on a thread the system starts for the event.
BOOL WINAPI store_cancel(DWORD event) {
    auto* flag = signalled_flag.load();
    if (flag == nullptr)
        return FALSE;
    flag->store(true);
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Returning lets the system end the process at once; waiting here gives the run
            // the few seconds the system grants to stop and keep its downloads. The process
            // ends when main returns, or when that time is up.
            ::Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

Status cancel_on_signals(std::atomic<bool>& flag) {
    signalled_flag.store(&flag);
    if (!::SetConsoleCtrlHandler(store_cancel, TRUE))
        return fail(win32_error(::GetLastError()));
    return {};
}

}  // namespace brenmoor::platform
