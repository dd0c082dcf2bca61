#include "shell/shell_services.hpp"

#include "shell/game_launch.hpp"
#include "shell/run_worker.hpp"

namespace brenmoor::shell {

ShellServices make_shell_services(platform::FileSystem& fs, platform::Path game_dir,
                                  RunFunction run) {
    return ShellServices{
        thread_run_starter(std::move(run), std::move(game_dir)),
        [&fs](const platform::Path& game_dir, const EventProxyPtr& proxy) {
            return launch_client(fs, game_dir, proxy);
        },
    };
}

}  // namespace brenmoor::shell
