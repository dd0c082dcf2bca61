#include "platform/win32/held_file_retry.hpp"

#include <array>

namespace brenmoor::platform {
namespace {

// A scanner usually lets go within a few tens of milliseconds; 1030 ms in all.
constexpr std::array<DWORD, 7> kWaitsMs = {10, 20, 40, 80, 160, 320, 400};

}  // namespace

bool held_by_another_program(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

DWORD retry_while_held(const std::function<BOOL()>& call) {
    for (std::size_t attempt = 0;; ++attempt) {
        if (call())
            return 0;
        const DWORD error = ::GetLastError();
        if (!held_by_another_program(error) || attempt == kWaitsMs.size())
            return error;
        ::Sleep(kWaitsMs[attempt]);
    }
}

}  // namespace brenmoor::platform
