#include "shell/run_worker.hpp"

#include <utility>

#include "app/failure_sentence.hpp"
#include "shell/thread_spawn.hpp"

namespace brenmoor::shell {
namespace {

// Hands the run's progress to the UI thread as it comes.
class PostingObserver final : public updater::RunObserver {
  public:
    explicit PostingObserver(const EventProxyPtr& proxy) : proxy_(proxy) {}
    void on_progress(const updater::ProgressUpdate& update) override { proxy_->post_event(update); }

  private:
    const EventProxyPtr& proxy_;
};

}  // namespace

RunFinished perform_run(const RunJob& job, const RunFunction& run, const platform::Path& game_dir) {
    PostingObserver observer(job.proxy);
    app::RunEnding ending = run(job.repair, observer, job.stop);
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
            return RunFinished{.result_text = std::move(ending.version),
                               .offline = true,
                               .unchecked_since = ending.checked};
        case app::RunEnd::local:
        case app::RunEnd::updated:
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
