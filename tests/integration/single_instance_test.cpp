#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_dir.hpp"

namespace brenmoor::platform {
namespace {

constexpr std::string_view kName = "brenmoor-launcher";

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
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return count >= wanted; });
    }
};

TEST(SingleInstance, the_first_claim_serves_and_each_later_one_asks_it_forward) {
    testing::TempDir dir;
    auto first = claim_instance(dir / "run", kName);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(*first);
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
    std::filesystem::create_directories(dir / "run");
    // A socket bound and closed: its file stays, nobody listens.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir / "run/brenmoor-launcher.socket").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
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

#endif

TEST(SingleInstance, a_folder_that_cannot_be_made_is_an_error) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "");
    auto claimed = claim_instance(dir / "file/run", kName);
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().message.find("file/run"), std::string::npos)
        << claimed.error().message;
}

}  // namespace
}  // namespace brenmoor::platform
