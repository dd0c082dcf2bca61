#include "shell/run_worker.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/failure_sentence.hpp"
#include "app/offline_detail.hpp"
#include "app/retry_detail.hpp"
#include "shell/thread_spawn.hpp"

namespace brenmoor::shell {
namespace {

constexpr std::chrono::seconds kTickInterval{1};

// Hands what the run reports to the UI thread as it comes. From the first retry on, a ticker
// thread posts the clock once a second, so that the window counts the wait down; it ends with
// the observer.
class PostingObserver final : public updater::RunObserver {
  public:
    explicit PostingObserver(const EventProxyPtr& proxy) : proxy_(proxy) {}

    void on_progress(const updater::ProgressUpdate& update) override { proxy_->post_event(update); }
    void on_installed(const updater::InstalledBuild& build) override { proxy_->post_event(build); }
    void on_plan(const updater::PlannedUpdate& plan) override { proxy_->post_event(plan); }
    void on_retry(const updater::RetryNotice& notice) override {
        proxy_->post_event(RetryWait{std::string(app::retry_reason(notice.failure)), notice.retry,
                                     notice.retries, notice.wait,
                                     std::chrono::steady_clock::now() + notice.wait});
        std::call_once(ticker_started_, [this] { start_ticker(); });
    }

  private:
    void start_ticker() {
        try {
            ticker_.emplace([this](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any woken;
                std::unique_lock hold(mutex);
                for (;;) {
                    woken.wait_for(hold, stop, kTickInterval, [] { return false; });
                    if (stop.stop_requested())
                        return;
                    proxy_->post_event(RetryTick{std::chrono::steady_clock::now()});
                }
            });
        } catch (const std::system_error&) {
            // Without it the wait is shown once, not counted down.
        }
    }

    const EventProxyPtr& proxy_;
    std::once_flag ticker_started_;
    std::optional<std::jthread> ticker_;  // last: stopped and joined first
};

RunFinished offline_finished(app::RunEnding& ending) {
    RunFinished finished{.result_text = std::move(ending.version),
                         .offline = true,
                         .unchecked_since = ending.checked};
    finished.detail = app::offline_sentence(ending.trouble);
    return finished;
}

}  // namespace

RunFinished perform_run(const RunJob& job, const RunFunction& run, const platform::Path& game_dir) {
    PostingObserver observer(job.proxy);
    app::RunEnding ending = run(
        app::RunChoice{.repair = job.repair, .offline_play = true, .short_check = job.short_check},
        observer, job.stop);
    switch (ending.end) {
        case app::RunEnd::client_missing:
            return RunFinished{true, ending.error->message};
        case app::RunEnd::failed:
        case app::RunEnd::cancelled:
            return RunFinished{true, app::failure_detail(*ending.error, game_dir),
                               ending.lock_held()};
        case app::RunEnd::incomplete:
            return RunFinished{.result_text = {}, .incomplete = true};
        case app::RunEnd::offline:
            return offline_finished(ending);
        case app::RunEnd::local:
        case app::RunEnd::updated:
        case app::RunEnd::update_available:  // the window never only checks
            break;
    }
    RunFinished finished{false, std::move(ending.version)};
    if (job.repair && ending.end == app::RunEnd::updated)
        finished.restored_files = ending.fetched_files;
    return finished;
}

RunStarter thread_run_starter(RunFunction run, platform::Path game_dir) {
    return [run = std::move(run), game_dir = std::move(game_dir)](RunJob job) {
        spawn_detached([job = std::move(job), run, game_dir] {
            job.proxy->post_event(perform_run(job, run, game_dir));
        });
    };
}

}  // namespace brenmoor::shell
