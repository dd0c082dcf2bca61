#include "shell/shell_services.hpp"

#include "app/settings.hpp"
#include "shell/game_launch.hpp"
#include "shell/run_worker.hpp"

namespace brenmoor::shell {

ShellServices make_shell_services(platform::FileSystem& fs, RunFunction run) {
    ClientProbe present = [&fs](const platform::Path& folder) {
        return app::client_present(fs, folder);
    };
    return ShellServices{
        thread_run_starter(std::move(run), present),
        [&fs](const platform::Path& game_dir, const EventProxyPtr& proxy) {
            return launch_client(fs, game_dir, proxy);
        },
        present,
    };
}

}  // namespace brenmoor::shell
