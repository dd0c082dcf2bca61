#include "shell/game_launch.hpp"

#include <memory>
#include <string>

#include "platform/profile.hpp"
#include "shell/thread_spawn.hpp"
#include "updater/client_folder_lock.hpp"

namespace brenmoor::shell {

Status launch_client(platform::FileSystem& fs, const platform::Path& game_dir,
                     const EventProxyPtr& proxy) {
    auto lock = updater::acquire_install_lock(fs, game_dir);
    if (!lock)
        return fail(lock.error());

    auto folder = fs.canonical(game_dir);
    if (!folder)
        return fail(std::string(kLaunchFailedPrefix) + folder.error().message);

    auto process =
        platform::Process::start(*folder / platform::kProfile.client_executable, *folder);
    if (!process)
        return fail(std::string(kLaunchFailedPrefix) + process.error().message);

    // std::function needs a copyable callable, so the move-only pieces travel in a shared box.
    struct Monitor {
        platform::Process process;
        EventProxyPtr proxy;
        platform::InstallLock lock;
    };
    auto monitor = std::make_shared<Monitor>(Monitor{std::move(*process), proxy, std::move(*lock)});
    spawn_detached([monitor] {
        watch_client(std::move(monitor->process), std::move(monitor->proxy),
                     std::move(monitor->lock));
    });
    return {};
}

void watch_client(platform::Process process, EventProxyPtr proxy, platform::InstallLock lock) {
    std::optional<std::string> message;
    if (auto status = process.wait(); !status)
        message = status.error().message;
    else if (!status->success())
        message = std::string(kClientEndedPrefix) + status->description;
    { platform::InstallLock released = std::move(lock); }
    proxy->post_event(GameExited{std::move(message)});
}

}  // namespace brenmoor::shell
