#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/cancel_signals.hpp"

namespace brenmoor::platform {
namespace {

// The handler only writes a byte here, which is safe in a signal handler.
std::atomic<int> signal_pipe_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_signal(int) {
    const int saved = errno;
    const char byte = 1;
    if (const int fd = signal_pipe_end.load(); fd >= 0)
        (void)::write(fd, &byte, 1);
    errno = saved;
}

// Requests the stop for every byte the handler writes; runs for the rest of the process.
void forward_signals(int read_end, std::stop_source source) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(read_end, &byte, 1);
        if (n > 0)
            source.request_stop();
        else if (n == 0 || errno != EINTR)
            return;
    }
}

}  // namespace

Status cancel_on_signals(std::stop_source source) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return fail(system_error(errno));
    // A flood of signals must never block the handler: one byte waiting is enough.
    if (::fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return fail(system_error(error));
    }
    try {
        std::thread(forward_signals, ends[0], std::move(source)).detach();
    } catch (const std::system_error& error) {
        ::close(ends[0]);
        ::close(ends[1]);
        return fail(Error{error.what(), error.code()});
    }
    signal_pipe_end.store(ends[1]);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM}) {
        if (::sigaction(signal_number, &action, nullptr) != 0)
            return fail(system_error(errno));
    }
    return {};
}

}  // namespace brenmoor::platform
