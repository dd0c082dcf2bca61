#pragma once

#include <optional>

#include "app/support_log.hpp"
#include "shell/launcher_state.hpp"

namespace brenmoor::shell {

// The launcher window's state pushes in the support log. A push is logged when its phase,
// detail or version changes; while a run reports progress, only the first push of each
// phase is, so a long download adds a few lines rather than one for each report.
class StatePushLog {
  public:
    explicit StatePushLog(app::SupportLog& log) : log_(log) {}

    void pushed(const LauncherState& state);

  private:
    app::SupportLog& log_;
    std::optional<LauncherState> last_;
};

}  // namespace brenmoor::shell
