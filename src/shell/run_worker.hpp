#pragma once

#include "platform/file_system.hpp"
#include "shell/launcher_event.hpp"
#include "shell/shell_services.hpp"

namespace brenmoor::shell {

// One run, on the calling thread, its progress posted through the job's proxy; the ending as
// the window shows it.
RunFinished perform_run(const RunJob& job, const RunFunction& run, const platform::Path& game_dir);

// Starts each job on a detached thread that ends by posting the job's RunFinished.
// A thread that cannot start is a fatal stop.
RunStarter thread_run_starter(RunFunction run, platform::Path game_dir);

}  // namespace brenmoor::shell
