// brenmoor-update: one update or repair run without a window, with the launcher's settings.
#include <atomic>
#include <iostream>
#include <string_view>

#include "platform/cancel_signals.hpp"
#include "platform/file_system.hpp"
#include "platform/terminal.hpp"
#include "shell/failure_sentence.hpp"
#include "shell/launcher_shell.hpp"
#include "shell/network_settings.hpp"
#include "shell/run_worker.hpp"
#include "shell/settings.hpp"
#include "tools/update/progress_display.hpp"
#include "updater/update_run.hpp"

namespace {

constexpr std::string_view kUsage = "usage: brenmoor-update [--repair]\n";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;

// Signals store into it, so it has static storage.
std::atomic<bool> cancel_flag{false};

}  // namespace

int main(int argc, char** argv) {
    bool repair = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--repair" && !repair) {
            repair = true;
        } else {
            std::cerr << kUsage;
            return kExitUsage;
        }
    }
    using namespace brenmoor;
    if (auto s = platform::cancel_on_signals(cancel_flag); !s) {
        std::cerr << s.error().message << '\n';
        return kExitFailure;
    }

    auto& fs = platform::default_file_system();
    const auto& env = shell::process_environment();
    auto update_url = shell::resolve_update_url(env);
    platform::Path game_dir = shell::resolve_game_dir(env, fs, update_url.has_value());
    if (!update_url) {
        if (!shell::client_present(fs, game_dir)) {
            std::cerr << shell::kClientNotFoundMessage << '\n';
            return kExitFailure;
        }
        std::cout << shell::kLocalVersion << '\n';
        return 0;
    }

    auto trusted = shell::resolve_trusted_keys(env);
    if (!trusted) {
        std::cerr << trusted.error().message << '\n';
        return kExitFailure;
    }

    update_tool::ProgressDisplay display(std::cerr, platform::stderr_is_terminal());
    auto version = updater::run_update(
        fs, game_dir, *update_url, *trusted, cancel_flag, repair,
        [&](const updater::ProgressUpdate& update) {
            display.show(update, update_tool::Clock::now());
        },
        shell::resolve_client_settings(env));
    display.finish();
    if (!version) {
        shell::write_failure_sentence(std::cerr, version.error(), game_dir);
        std::cerr << version.error().message << '\n';
        return kExitFailure;
    }
    if (!shell::client_present(fs, game_dir)) {
        std::cerr << shell::kDetailIncompleteBuild << '\n';
        return kExitIncomplete;
    }
    std::cout << *version << '\n';
    return 0;
}
