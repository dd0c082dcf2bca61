#pragma once

#include <string_view>

#include "shell/launcher_event.hpp"
#include "shell/shell_services.hpp"

namespace brenmoor::shell {

// One run, on the calling thread: in local mode only the presence check, otherwise `run`
// with a progress sink that posts each progress report through the job's proxy.
RunFinished perform_run(const RunJob& job, const RunFunction& run, const ClientProbe& present);

// Starts each job on a detached thread that ends by posting the job's RunFinished.
// A thread that cannot start is a fatal stop.
RunStarter thread_run_starter(RunFunction run, ClientProbe present);

}  // namespace brenmoor::shell
