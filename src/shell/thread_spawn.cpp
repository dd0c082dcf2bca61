#include "shell/thread_spawn.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "shell/fatal_stop.hpp"

namespace brenmoor::shell {

void spawn_detached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        fatal_stop(std::string(kThreadSpawnFailure) + ": " + error.what());
    }
}

}  // namespace brenmoor::shell
