#include "updater/stop_wait.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

namespace brenmoor::updater {

std::unexpected<Error> cancelled() {
    return std::unexpected(Error{std::string(kCancelledMessage)});
}

bool wait_unless_stopped(platform::Clock::duration duration, std::stop_token stop) {
    // Nothing else notifies it: only the stop request or the time ends the wait.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace brenmoor::updater
