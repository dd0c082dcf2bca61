#include "tools/update/retry_line.hpp"

#include "app/run_tracker.hpp"
#include "app/support_log.hpp"

namespace brenmoor::update_tool {

std::string retry_line(const updater::RetryNotice& notice) {
    return "retry " + std::to_string(notice.retry) + " of " + std::to_string(notice.retries) +
           " in " + app::run_duration(notice.wait) + " after: " + notice.failure.message + " (" +
           app::without_credentials(notice.url) + ')';
}

}  // namespace brenmoor::update_tool
