/*
 * Turns SIGINT and SIGTERM into a store of true through one process-wide pointer to the caller's
 * flag.
 */
#include <signal.h>

#include <cerrno>

#include "platform/cancel_signals.hpp"

namespace brenmoor::platform {
namespace {

// A signal handler may touch nothing but lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free);

std::atomic<std::atomic<bool>*> signalled_flag{nullptr};

extern "C" void store_cancel(int) {
    if (auto* flag = signalled_flag.load())
        flag->store(true);
}

}  // namespace

Status cancel_on_signals(std::atomic<bool>& flag) {
    // Set before the handlers are installed, so a signal that arrives at once finds the flag.
    signalled_flag.store(&flag);
    struct sigaction action {};
    action.sa_handler = store_cancel;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM}) {
        if (::sigaction(signal_number, &action, nullptr) != 0)
            return fail(system_error(errno));
    }
    return {};
}

}  // namespace brenmoor::platform
