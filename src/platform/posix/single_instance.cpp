#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/posix/unique_fd.hpp"
#include "platform/single_instance.hpp"

namespace brenmoor::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "lock";
constexpr const char* kSocketName = "socket";
constexpr char kComeForward = 'f';
// The first launcher takes its lock a moment before it listens; a later one waits this long
// at most for it to answer.
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr auto kRetryStep = std::chrono::milliseconds(50);
// A later launcher sends its request as soon as it connects. A peer that has said nothing by
// then is let go, and while it waits others are served all the same.
constexpr auto kRequestWait = std::chrono::seconds(2);
// Beyond this many silent peers the one that came first is let go.
constexpr std::size_t kMaxWaiting = 16;

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Opens the folder that holds the lock and the socket, made when missing. Whoever may write
// in it could answer in the first launcher's place or take its place, so a link, another
// user's folder or one open to others is refused.
Result<UniqueFd> open_private_folder(const Path& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(system_error(errno, path.string()));
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        const int error = errno;
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return fail(path.string() + ": a link where a private folder belongs");
        return fail(system_error(error, path.string()));
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0)
        return fail(system_error(errno, path.string()));
    if (status.st_uid != ::geteuid())
        return fail(path.string() + ": the folder belongs to another user");
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(path.string() + ": the folder is open to other users (mode " +
                    octal_mode(status.st_mode) + ", 0700 wanted)");
    return folder;
}

Result<sockaddr_un> socket_address(const Path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero needs room too: with the 108 bytes Linux gives sun_path, 107 characters
    // fit and 108 are refused.
    if (text.size() >= sizeof(address.sun_path))
        return fail(system_error(ENAMETOOLONG, text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<UniqueFd> new_socket(int flags) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    if (!fd.valid())
        return fail(system_error(errno));
    return fd;
}

bool same_user(int peer) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// The peers that connected and have not yet sent their request, each until its deadline.
struct Waiting {
    UniqueFd fd;
    Clock::time_point deadline;
};

// Takes one connection off the listener, if there is one. False when the listener is gone.
bool take_peer(int listener, std::vector<Waiting>& waiting) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer.valid()) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return true;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory for now: free what waits, and pause rather than spin.
            waiting.clear();
            std::this_thread::sleep_for(kRetryStep);
            return true;
        }
        return false;
    }
    if (!same_user(peer.get()))
        return true;  // another user's launcher has nothing to ask of this one
    if (waiting.size() >= kMaxWaiting)
        waiting.erase(waiting.begin());
    waiting.push_back({std::move(peer), Clock::now() + kRequestWait});
    return true;
}

void serve_requests(int listener, const std::function<void()>& on_request) {
    std::vector<Waiting> waiting;
    std::vector<pollfd> polled;
    for (;;) {
        const auto now = Clock::now();
        std::erase_if(waiting, [&](const Waiting& peer) { return peer.deadline <= now; });
        polled.assign(1, pollfd{listener, POLLIN, 0});
        auto first_deadline = Clock::time_point::max();
        for (const Waiting& peer : waiting) {
            polled.push_back(pollfd{peer.fd.get(), POLLIN, 0});
            first_deadline = std::min(first_deadline, peer.deadline);
        }
        const int timeout =
            waiting.empty()
                ? -1
                : static_cast<int>(
                      std::chrono::ceil<std::chrono::milliseconds>(first_deadline - now).count());
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // From the back, so that letting a peer go leaves the places of those before it.
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (polled[i + 1].revents == 0)
                continue;
            char request = 0;
            const ssize_t got = ::recv(waiting[i].fd.get(), &request, 1, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got == 1 && request == kComeForward)
                on_request();
            waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if ((polled[0].revents & (POLLERR | POLLNVAL)) != 0 ||
            ((polled[0].revents & POLLIN) != 0 && !take_peer(listener, waiting)))
            return;
    }
}

class PosixInstanceServer final : public InstanceServer {
  public:
    PosixInstanceServer(UniqueFd lock, UniqueFd listener)
        : lock_(std::move(lock)), listener_(std::move(listener)) {}

    void serve(std::function<void()> on_request) override {
        // The thread only borrows the descriptor, which lives as long as this server, and so
        // (being the process's claim) as long as the process.
        std::thread([fd = listener_.get(), on_request = std::move(on_request)] {
            serve_requests(fd, on_request);
        }).detach();
    }

  private:
    // Not used after construction: keeping this descriptor open is what keeps the flock held.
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
    // Never blocking, so a peer that connects and goes before it is taken stalls nothing.
    auto listener = new_socket(SOCK_NONBLOCK);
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
        auto fd = new_socket(0);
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
    const Path private_path = folder / name;
    auto private_folder = open_private_folder(private_path);
    if (!private_folder)
        return fail(private_folder.error());
    const Path lock_path = private_path / kLockName;
    const Path socket_path = private_path / kSocketName;

    UniqueFd lock(::openat(private_folder->get(), kLockName,
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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
