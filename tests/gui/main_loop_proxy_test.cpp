#include "shell/gtk/main_loop_proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace brenmoor::shell::gtk {
namespace {

// A private loop per test, so tests can run side by side.
class MainLoopProxyTest : public ::testing::Test {
  protected:
    MainLoopProxyTest()
        : context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)),
          proxy_(std::make_shared<MainLoopProxy>(context_)) {}
    ~MainLoopProxyTest() override {
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Runs the loop until the handler quits it, or gives up after a generous limit so a
    // lost event fails the test instead of hanging it.
    void run() {
        GSource* limit = g_timeout_source_new_seconds(20);
        g_source_set_callback(
            limit,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(limit, context_);
        g_main_loop_run(loop_);
        g_source_destroy(limit);
        g_source_unref(limit);
    }

    // Lets the loop dispatch whatever is ready, without waiting.
    void drain() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }

    static updater::ProgressUpdate numbered(int sender, int index) {
        return updater::ProgressUpdate{std::to_string(sender), updater::RunPhase::downloading,
                                       static_cast<std::uint64_t>(index), 0};
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::shared_ptr<MainLoopProxy> proxy_;
};

TEST_F(MainLoopProxyTest, events_from_many_threads_all_arrive_each_sender_in_order) {
    constexpr int kSenders = 4;
    constexpr int kEach = 500;
    std::map<std::string, std::vector<std::uint64_t>> received;
    int count = 0;
    proxy_->set_handler([&](LauncherEvent event) {
        const auto& progress = std::get<updater::ProgressUpdate>(event);
        received[progress.detail].push_back(progress.done);
        if (++count == kSenders * kEach)
            g_main_loop_quit(loop_);
    });

    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([this, s] {
            for (int i = 0; i < kEach; ++i)
                proxy_->post_event(numbered(s, i));
        });
    }
    run();
    senders.clear();

    ASSERT_EQ(count, kSenders * kEach);
    for (int s = 0; s < kSenders; ++s) {
        const auto& sequence = received[std::to_string(s)];
        ASSERT_EQ(sequence.size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(sequence[i], static_cast<std::uint64_t>(i));
    }
}

TEST_F(MainLoopProxyTest, events_wait_for_the_handler_and_are_dropped_after_close) {
    proxy_->post_event(PageMessage{"early"});
    drain();  // no handler yet: the event stays queued

    std::vector<std::string> received;
    proxy_->set_handler(
        [&](LauncherEvent event) { received.push_back(std::get<PageMessage>(event).text); });
    drain();
    EXPECT_EQ(received, std::vector<std::string>{"early"});

    proxy_->post_event(PageMessage{"queued when the loop ends"});
    proxy_->close();
    std::jthread([this] { proxy_->post_event(PageMessage{"after the end"}); }).join();
    drain();
    EXPECT_EQ(received, std::vector<std::string>{"early"});
}

TEST_F(MainLoopProxyTest, the_loop_can_stop_between_two_queued_events) {
    int delivered = 0;
    proxy_->set_handler([&](LauncherEvent) {
        ++delivered;
        g_main_loop_quit(loop_);
    });
    proxy_->post_event(RunFinished{false, "1"});
    proxy_->post_event(RunFinished{false, "2"});
    run();
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace brenmoor::shell::gtk
