#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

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

// What a signal handler needs to give the terminal its echo back before the signal ends the
// process: plain data, set before the handlers are installed.
int quiet_terminal = -1;
termios echoing_state{};
constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kEndingSignals.size()> previous_actions{};

extern "C" void restore_and_end(int signal) {
    // tcsetattr, sigaction and raise are async-signal-safe.
    ::tcsetattr(quiet_terminal, TCSAFLUSH, &echoing_state);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        if (kEndingSignals[i] == signal)
            ::sigaction(signal, &previous_actions[i], nullptr);
    }
    ::raise(signal);
}

// Echo off for the lifetime of the object; the saved state comes back at its end and on any
// signal that would end the process meanwhile (Ctrl+C included).
class QuietTerminal {
  public:
    QuietTerminal(int fd, const termios& saved) {
        quiet_terminal = fd;
        echoing_state = saved;
        struct sigaction action {};
        action.sa_handler = restore_and_end;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], nullptr, &previous_actions[i]);
            // A signal the process ignores does not end it; it stays ignored.
            if (previous_actions[i].sa_handler != SIG_IGN)
                ::sigaction(kEndingSignals[i], &action, nullptr);
        }
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0)
            error_ = errno;
    }
    ~QuietTerminal() {
        ::tcsetattr(quiet_terminal, TCSAFLUSH, &echoing_state);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
            ::sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
        quiet_terminal = -1;
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    int error() const { return error_; }

  private:
    int error_ = 0;
};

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
    write_all(tty.get(), prompt);
    std::string line;
    int error = 0;
    {
        QuietTerminal quiet(tty.get(), saved);
        if (quiet.error() != 0)
            return fail(system_error(quiet.error(), kTerminal));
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
    }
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
