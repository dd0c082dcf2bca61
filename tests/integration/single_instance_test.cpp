#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace brenmoor::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "brenmoor-launcher";
// Longer than any wait of the code under test: it only keeps a lost answer from hanging.
constexpr int kGuardMs = 30'000;

// Counts the requests a server took; waits for the next one (the guard only keeps a lost
// request from hanging the test).
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add() {
        std::lock_guard hold(mutex);
        ++count;
        changed.notify_all();
    }
    bool wait_for(int wanted) {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(kGuardMs),
                                [&] { return count >= wanted; });
    }
    int seen() {
        std::lock_guard hold(mutex);
        return count;
    }
};

#ifndef _WIN32
// Unix sockets and permission bits, as the POSIX claim has them.
sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A raw connection to the socket, as any process of the user could make; -1 on failure.
int connect_to(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(socket_path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// True when the other end closes the connection (or resets it, having left a request
// unread) before the guard runs out.
bool hung_up(int fd) {
    pollfd polled{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&polled, 1, kGuardMs) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
}

fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

#endif

TEST(SingleInstance, the_first_claim_serves_and_each_later_one_asks_it_forward) {
    testing::TempDir dir;
    auto first = claim_instance(dir / "run", kName);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(*first);
#ifndef _WIN32
    EXPECT_EQ(mode_of(dir / "run/brenmoor-launcher"), fs::perms::owner_all);
#endif
    Requests requests;
    (*first)->serve([&] { requests.add(); });

    for (int later = 1; later <= 2; ++later) {
        auto second = claim_instance(dir / "run", kName);
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_FALSE(*second) << "a later claim gets no server";
        EXPECT_TRUE(requests.wait_for(later));
    }

    // Once the first has gone, the next claim is the first again.
    first->reset();
    auto next = claim_instance(dir / "run", kName);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_TRUE(*next);
}

#ifndef _WIN32
TEST(SingleInstance, a_socket_left_by_an_ended_launcher_is_replaced) {
    testing::TempDir dir;
    fs::create_directories(dir / "run/brenmoor-launcher");
    fs::permissions(dir / "run/brenmoor-launcher", fs::perms::owner_all);
    // A socket bound and closed: its file stays, nobody listens.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_un address = address_of(dir / "run/brenmoor-launcher/socket");
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);

    auto first = claim_instance(dir / "run", kName);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(*first);
    Requests requests;
    (*first)->serve([&] { requests.add(); });
    auto second = claim_instance(dir / "run", kName);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second);
    EXPECT_TRUE(requests.wait_for(1));
}

TEST(SingleInstance, silent_peers_hold_up_no_later_launcher_and_are_let_go) {
    testing::TempDir dir;
    auto first = claim_instance(dir / "run", kName);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(*first);
    Requests requests;
    (*first)->serve([&] { requests.add(); });

    // More peers than the server keeps waiting, each connected and saying nothing, and one
    // that has begun a request of the wrong kind and says no more.
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(connect_to(dir / "run/brenmoor-launcher/socket"));
        ASSERT_GE(silent.back(), 0) << std::strerror(errno);
    }
    ASSERT_EQ(::send(silent.back(), "x", 1, MSG_NOSIGNAL), 1);

    auto second = claim_instance(dir / "run", kName);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second);
    EXPECT_TRUE(requests.wait_for(1)) << "the later launcher's request was held up";
    EXPECT_TRUE(hung_up(silent.front())) << "the first silent peer is still held";
    EXPECT_TRUE(hung_up(silent[silent.size() - 2])) << "the last silent peer is still held";
    for (int fd : silent)
        ::close(fd);
    EXPECT_EQ(requests.seen(), 1);
}

TEST(SingleInstance, a_link_or_a_folder_open_to_others_is_not_used) {
    struct Case {
        const char* what;
        fs::perms mode;  // of the folder, or of the link's target
        bool link;
        const char* error;
    };
    for (const Case& c : {
             Case{"open to all", fs::perms(0755), false, "open to other users (mode 0755"},
             Case{"open to the group", fs::perms(0770), false, "open to other users (mode 0770"},
             Case{"passable by others", fs::perms(0701), false, "open to other users"},
             Case{"a link to a private folder", fs::perms(0700), true, "a link"},
         }) {
        testing::TempDir dir;
        const fs::path target = dir / (c.link ? "elsewhere" : "run/brenmoor-launcher");
        fs::create_directories(target);
        fs::permissions(target, c.mode);
        if (c.link) {
            fs::create_directories(dir / "run");
            fs::create_directory_symlink(target, dir / "run/brenmoor-launcher");
        }
        auto claimed = claim_instance(dir / "run", kName);
        ASSERT_FALSE(claimed) << c.what;
        EXPECT_NE(claimed.error().message.find(c.error), std::string::npos)
            << c.what << ": " << claimed.error().message;
        EXPECT_TRUE(fs::is_empty(target)) << c.what << ": nothing is made in it";
        EXPECT_EQ(mode_of(target), c.mode) << c.what << ": its mode is left alone";
    }
}

#endif

TEST(SingleInstance, a_folder_that_cannot_be_made_is_an_error) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "");
    auto claimed = claim_instance(dir / "file/run", kName);
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message.find("file/run"), std::string::npos)
        << claimed.error().message;
}

#ifndef _WIN32
// Runs `body` in a child process as the user and group `id`; its return value is the
// child's exit status.
template <typename Body>
pid_t fork_as(uid_t id, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0;
        ::_exit(dropped ? body() : 125);
    }
    return pid;
}

// Ends the child when the test ends early, so that it cannot outlive the test.
struct KilledAtEnd {
    pid_t pid;
    ~KilledAtEnd() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
};

int exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// One byte from the pipe within the guard, or 0 at its end (or when the guard runs out).
char next_byte(int fd) {
    pollfd polled{fd, POLLIN, 0};
    char byte = 0;
    if (::poll(&polled, 1, kGuardMs) != 1 || ::read(fd, &byte, 1) != 1)
        return 0;
    return byte;
}

TEST(SingleInstance, another_users_folder_and_another_users_peer_are_ignored) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    constexpr uid_t kOther = 65534;  // nobody
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0711));
    const fs::path parent = dir / "other";
    fs::create_directory(parent);
    ASSERT_EQ(::chown(parent.c_str(), kOther, kOther), 0) << std::strerror(errno);

    // The first launcher, of the other user: 'S' once it serves, 'r' for each request.
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    const pid_t first = fork_as(kOther, [&] {
        ::close(reports[0]);
        auto claimed = claim_instance(parent, kName);
        if (!claimed || !*claimed)
            return 1;
        (*claimed)->serve([&] { (void)!::write(reports[1], "r", 1); });
        (void)!::write(reports[1], "S", 1);
        for (;;)
            ::pause();
    });
    ASSERT_GT(first, 0);
    const KilledAtEnd first_guard{first};
    ::close(reports[1]);
    ASSERT_EQ(next_byte(reports[0]), 'S');

    // This user may not use the other's folder, nor ask the other's launcher anything.
    auto mine = claim_instance(parent, kName);
    ASSERT_FALSE(mine);
    EXPECT_NE(mine.error().message.find("another user"), std::string::npos) << mine.error().message;
    const int peer = connect_to(parent / "brenmoor-launcher/socket");
    ASSERT_GE(peer, 0) << std::strerror(errno);
    // The first launcher may hang up before the request is even sent.
    (void)::send(peer, "f", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(hung_up(peer));
    ::close(peer);

    // A later launcher of the other user is heard, and it is the only one.
    const pid_t second = fork_as(kOther, [&] {
        auto claimed = claim_instance(parent, kName);
        return claimed && !*claimed ? 0 : 1;
    });
    ASSERT_GT(second, 0);
    EXPECT_EQ(exit_status(second), 0);
    EXPECT_EQ(next_byte(reports[0]), 'r');
    ::kill(first, SIGKILL);
    EXPECT_EQ(next_byte(reports[0]), 0) << "a request beyond the later launcher's";
    ::close(reports[0]);
}

#endif

}  // namespace
}  // namespace brenmoor::platform
