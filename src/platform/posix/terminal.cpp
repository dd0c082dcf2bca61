#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.hpp"
#include "platform/terminal.hpp"

namespace brenmoor::platform {
namespace {

constexpr const char* kTerminal = "/dev/tty";
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::string_view kPasswordTooLong = "the password is longer than 1024 bytes";

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void prepare_standard_streams() {}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

Result<std::string> read_password(std::string_view prompt) {
    UniqueFd tty(::open(kTerminal, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.valid())
        return fail(system_error(errno, kTerminal));
    termios saved{};
    if (::tcgetattr(tty.get(), &saved) != 0)
        return fail(system_error(errno, kTerminal));
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    write_all(tty.get(), prompt);
    if (::tcsetattr(tty.get(), TCSAFLUSH, &quiet) != 0)
        return fail(system_error(errno, kTerminal));
    std::string line;
    int error = 0;
    for (char c = 0; line.size() <= kMaxPasswordBytes;) {
        ssize_t n = ::read(tty.get(), &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0 || c == '\n')
            break;
        line += c;
    }
    ::tcsetattr(tty.get(), TCSAFLUSH, &saved);
    if (error != 0)
        return fail(system_error(error, kTerminal));
    if (line.size() > kMaxPasswordBytes)
        return fail(std::string(kPasswordTooLong));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<int> stderr_terminal_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return static_cast<int>(size.ws_col);
}

}  // namespace brenmoor::platform
