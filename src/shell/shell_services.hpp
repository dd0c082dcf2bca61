#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "shell/event_proxy.hpp"
#include "updater/progress.hpp"
#include "updater/update_run.hpp"

namespace brenmoor::shell {

// What one run worker receives: its own copies of everything it reads.
struct RunJob {
    EventProxyPtr proxy;
    std::optional<std::string> update_url;  // absent: local mode
    std::shared_ptr<const platform::Path> game_dir;
    std::shared_ptr<std::atomic<bool>> cancel;
    bool repair = false;
};

// One update run against a server: the installed version text and the run's report, or the
// error to show, with the recorded build when it can be played although the server is out of
// reach.
using RunFunction = std::function<updater::RunOutcome(
    const platform::Path& game_dir, const std::string& base_url, const std::atomic<bool>& cancel,
    bool repair, const updater::ProgressSink& progress, updater::RunReport& report)>;

// Starts one run worker for the job and returns at once; the worker ends with RunFinished.
using RunStarter = std::function<void(RunJob job)>;

// Starts the client under the install lock; the error's message becomes the state's detail.
using LaunchFunction =
    std::function<Status(const platform::Path& game_dir, const EventProxyPtr& proxy)>;

using ClientProbe = std::function<bool(const platform::Path& folder)>;

// Everything the shell does beyond its own state, injected so it can be driven in tests.
struct ShellServices {
    RunStarter start_run;
    LaunchFunction launch;
    ClientProbe client_present;
};

// The real services: run workers on their own threads calling `run` (with a server) or
// checking for the client (local mode), and the client started with `launch_client`.
ShellServices make_shell_services(platform::FileSystem& fs, RunFunction run);

}  // namespace brenmoor::shell
