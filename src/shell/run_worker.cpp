#include "shell/run_worker.hpp"

#include <utility>

#include "app/failure_sentence.hpp"
#include "app/session.hpp"
#include "shell/thread_spawn.hpp"

namespace brenmoor::shell {

RunFinished perform_run(const RunJob& job, const RunFunction& run, const ClientProbe& present) {
    if (!job.update_url) {
        if (present(*job.game_dir))
            return RunFinished{false, std::string(app::kLocalVersion)};
        return RunFinished{true, std::string(app::kClientNotFoundMessage)};
    }
    const EventProxyPtr& proxy = job.proxy;
    updater::ProgressSink sink = [proxy](const updater::ProgressUpdate& update) {
        proxy->post_event(update);
    };
    updater::RunReport report;
    auto outcome = run(*job.game_dir, *job.update_url, *job.cancel, job.repair, sink, report);
    if (!outcome.version && outcome.offline_version) {
        RunFinished offline{false, std::move(*outcome.offline_version)};
        offline.offline = true;
        return offline;
    }
    if (!outcome.version) {
        const Error& error = outcome.version.error();
        return RunFinished{true, app::failure_detail(error, *job.game_dir),
                           error.classify() == FailureClass::lock_held};
    }
    RunFinished finished{false, std::move(*outcome.version)};
    if (job.repair)
        finished.restored_files = report.fetched_files;
    return finished;
}

RunStarter thread_run_starter(RunFunction run, ClientProbe present) {
    return [run = std::move(run), present = std::move(present)](RunJob job) {
        spawn_detached([job = std::move(job), run, present] {
            job.proxy->post_event(perform_run(job, run, present));
        });
    };
}

}  // namespace brenmoor::shell
