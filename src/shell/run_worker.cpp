#include "shell/run_worker.hpp"

#include <utility>

#include "shell/thread_spawn.hpp"

namespace brenmoor::shell {

RunFinished perform_run(const RunJob& job, const RunFunction& run, const ClientProbe& present) {
    if (!job.update_url) {
        if (present(*job.game_dir))
            return RunFinished{false, std::string(kLocalVersion)};
        return RunFinished{true, std::string(kClientNotFoundMessage)};
    }
    const EventProxyPtr& proxy = job.proxy;
    updater::ProgressSink sink = [proxy](const updater::ProgressUpdate& update) {
        proxy->post_event(update);
    };
    auto result = run(*job.game_dir, *job.update_url, *job.cancel, job.repair, sink);
    if (!result)
        return RunFinished{true, std::move(result.error().message)};
    return RunFinished{false, std::move(*result)};
}

RunStarter thread_run_starter(RunFunction run, ClientProbe present) {
    return [run = std::move(run), present = std::move(present)](RunJob job) {
        spawn_detached([job = std::move(job), run, present] {
            job.proxy->post_event(perform_run(job, run, present));
        });
    };
}

}  // namespace brenmoor::shell
