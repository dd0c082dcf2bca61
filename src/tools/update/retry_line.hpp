#pragma once

#include <string>

#include "updater/run_request.hpp"

namespace brenmoor::update_tool {

// "retry 2 of 5 in 1.3 s after: HTTP status 503 for https://…/manifest.json
// (https://…/manifest.json)": one line per retry on the error stream, on a terminal as in a
// pipe, with the failure, the attempt, the wait and the URL that failed.
std::string retry_line(const updater::RetryNotice& notice);

}  // namespace brenmoor::update_tool
