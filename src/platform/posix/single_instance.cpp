#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.hpp"
#include "platform/posix/unique_fd.hpp"
#include "platform/single_instance.hpp"

namespace brenmoor::platform {
namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kSocketSuffix = ".socket";
constexpr char kComeForward = 'f';
// The first launcher takes its lock a moment before it listens; a later one waits this long
// at most for it to answer.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(50);

Result<sockaddr_un> socket_address(const Path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return fail(system_error(ENAMETOOLONG, text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<UniqueFd> new_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return fail(system_error(errno));
    return fd;
}

class PosixInstanceServer final : public InstanceServer {
  public:
    PosixInstanceServer(UniqueFd lock, UniqueFd listener)
        : lock_(std::move(lock)), listener_(std::move(listener)) {}

    void serve(std::function<void()> on_request) override {
        // The thread only borrows the descriptor, which lives as long as this server, and so
        // (being the process's claim) as long as the process.
        std::thread([fd = listener_.get(), on_request = std::move(on_request)] {
            for (;;) {
                UniqueFd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
                if (!peer.valid()) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    return;
                }
                char request = 0;
                if (::read(peer.get(), &request, 1) == 1 && request == kComeForward)
                    on_request();
            }
        }).detach();
    }

  private:
    UniqueFd lock_;
    UniqueFd listener_;
};

Result<std::unique_ptr<InstanceServer>> listen_as_first(UniqueFd lock, const Path& socket_path) {
    auto address = socket_address(socket_path);
    if (!address)
        return fail(address.error());
    // Holding the lock, whatever socket is there was left by a launcher that has ended.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
        return fail(system_error(errno, socket_path.string()));
    auto listener = new_socket();
    if (!listener)
        return fail(listener.error());
    if (::bind(listener->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
            0 ||
        ::listen(listener->get(), 4) != 0)
        return fail(system_error(errno, socket_path.string()));
    return std::make_unique<PosixInstanceServer>(std::move(lock), std::move(*listener));
}

Status ask_first(const Path& socket_path) {
    auto address = socket_address(socket_path);
    if (!address)
        return fail(address.error());
    const auto give_up = Clock::now() + kAnswerWait;
    for (;;) {
        auto fd = new_socket();
        if (!fd)
            return fail(fd.error());
        if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) ==
            0) {
            // A first launcher ending at this moment must not end this one with SIGPIPE.
            if (::send(fd->get(), &kComeForward, 1, MSG_NOSIGNAL) != 1)
                return fail(system_error(errno, socket_path.string()));
            return {};
        }
        const int error = errno;
        if ((error != ENOENT && error != ECONNREFUSED) || Clock::now() >= give_up)
            return fail(system_error(error, socket_path.string()));
        std::this_thread::sleep_for(kRetryStep);
    }
}

}  // namespace

Result<std::unique_ptr<InstanceServer>> claim_instance(const Path& folder, std::string_view name) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(system_error(error.value(), folder.string()));
    Path lock_path = folder / name;
    lock_path += kLockSuffix;
    Path socket_path = folder / name;
    socket_path += kSocketSuffix;

    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid())
        return fail(system_error(errno, lock_path.string()));
    int rc;
    do {
        rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return listen_as_first(std::move(lock), socket_path);
    if (errno != EWOULDBLOCK)
        return fail(system_error(errno, lock_path.string()));
    if (auto asked = ask_first(socket_path); !asked)
        return fail(asked.error());
    return std::unique_ptr<InstanceServer>();
}

}  // namespace brenmoor::platform
