#include "platform/cancel_signals.hpp"

#include <windows.h>

#include <mutex>
#include <optional>

#include "platform/win32/win32_error.hpp"

namespace brenmoor::platform {
namespace {

// The system calls the handler on a thread of its own, where requesting the stop is safe.
std::mutex source_mutex;
std::optional<std::stop_source> stop_source;

BOOL WINAPI request_stop(DWORD event) {
    {
        std::lock_guard hold(source_mutex);
        if (!stop_source)
            return FALSE;
        stop_source->request_stop();
    }
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Returning would end the process at once; waiting here gives the run the few
            // seconds the system grants to stop and keep its downloads. The process ends when
            // main returns, or when that time is up.
            ::Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

Status cancel_on_signals(std::stop_source source) {
    {
        std::lock_guard hold(source_mutex);
        stop_source = std::move(source);
    }
    if (!::SetConsoleCtrlHandler(request_stop, TRUE))
        return fail(win32_error(::GetLastError()));
    return {};
}

}  // namespace brenmoor::platform
