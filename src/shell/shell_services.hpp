#pragma once

#include <functional>
#include <stop_token>

#include "app/session.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "shell/event_proxy.hpp"
#include "updater/run_request.hpp"

namespace brenmoor::shell {

// What one run worker receives: its own copies of everything it reads.
struct RunJob {
    EventProxyPtr proxy;
    std::stop_token stop;
    bool repair = false;
    // A player waits on it: the first check and the one before Play.
    bool short_check = false;
};

// One run as the session makes it (in local mode only the check for a client), ended as the
// session reads it.
using RunFunction = std::function<app::RunEnding(const app::RunChoice& choice,
                                                 updater::RunObserver& observer, std::stop_token)>;

// Starts one run worker for the job and returns at once; the worker ends with RunFinished.
using RunStarter = std::function<void(RunJob job)>;

// Starts the client under the install lock; the error's message becomes the state's detail.
using LaunchFunction =
    std::function<Status(const platform::Path& game_dir, const EventProxyPtr& proxy)>;

// Everything the shell does beyond its own state, injected so it can be driven in tests.
struct ShellServices {
    RunStarter start_run;
    LaunchFunction launch;
};

// The real services: run workers on their own threads calling `run` for the client folder,
// and the client started with `launch_client`.
ShellServices make_shell_services(platform::FileSystem& fs, platform::Path game_dir,
                                  RunFunction run);

}  // namespace brenmoor::shell
