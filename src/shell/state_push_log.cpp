#include "shell/state_push_log.hpp"

#include <string>

namespace brenmoor::shell {

void StatePushLog::pushed(const LauncherState& state) {
    const bool progress = state.total > 0;
    if (last_ && last_->phase == state.phase) {
        const bool was_progress = last_->total > 0;
        if (progress ? was_progress
                     : last_->detail == state.detail && last_->version == state.version)
            return;
    }
    last_ = state;
    std::string line = "state " + std::string(phase_text(state.phase)) + ": " + state.detail;
    if (!state.version.empty())
        line += " (version " + state.version + ')';
    if (progress)
        line += " (" + std::to_string(state.done) + '/' + std::to_string(state.total) + ')';
    log_.write(line);
}

}  // namespace brenmoor::shell
