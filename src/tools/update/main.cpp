// brenmoor-update: one update or repair run without a window, with the launcher's settings.
#include <atomic>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure_sentence.hpp"
#include "app/network_settings.hpp"
#include "app/run_log.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/support_log.hpp"
#include "platform/cancel_signals.hpp"
#include "platform/file_system.hpp"
#include "platform/profile.hpp"
#include "platform/terminal.hpp"
#include "platform/version.hpp"
#include "tools/update/command_line.hpp"
#include "tools/update/progress_display.hpp"
#include "updater/text/shown_text.hpp"
#include "updater/update_run.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;
// 128 + SIGINT, as a shell reports a command that Ctrl+C stopped.
constexpr int kExitCancelled = 130;
// The width assumed when the terminal does not tell.
constexpr int kDefaultColumns = 80;

// Signals store into it, so it has static storage.
std::atomic<bool> cancel_flag{false};

// Server text and paths reach the terminal with their control characters escaped.
void print_line(std::ostream& out, std::string_view text) {
    std::string line = brenmoor::text::escape_control_characters(text);
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brenmoor;
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    auto command = update_tool::parse_command_line(arguments);
    if (!command) {
        std::cerr << command.error().message << '\n' << update_tool::usage_hint();
        return kExitUsage;
    }
    if (command->action == update_tool::Command::Action::help) {
        std::cout << update_tool::help_text();
        return 0;
    }
    if (command->action == update_tool::Command::Action::version) {
        std::cout << update_tool::version_text();
        return 0;
    }
    if (auto s = platform::cancel_on_signals(cancel_flag); !s) {
        std::cerr << s.error().message << '\n';
        return kExitFailure;
    }

    auto& fs = platform::default_file_system();
    const auto& env = app::process_environment();
    auto update_url = app::resolve_update_url(env);
    platform::Path game_dir = app::resolve_game_dir(env, fs, update_url.has_value());
    auto trusted = app::resolve_trusted_keys(env);
    app::SupportLog log(fs, app::support_log_path(env), std::string(update_tool::kProgramName));
    log.write("start " + std::string(platform::kVersion) + " (" +
              std::string(platform::kProfile.key) + "), " +
              app::settings_text(update_url, game_dir, trusted) +
              (command->repair ? ", repair" : ""));
    auto leave = [&](int status) {
        log.write("exit " + std::to_string(status));
        return status;
    };

    if (!update_url) {
        if (!app::client_present(fs, game_dir)) {
            log.write("local mode: " + std::string(app::kClientNotFoundMessage));
            print_line(std::cerr, app::kClientNotFoundMessage);
            return leave(kExitFailure);
        }
        const std::string summary = "Local mode: a client is present in " + game_dir.string();
        log.write(summary);
        print_line(std::cerr, summary);
        print_line(std::cout, app::kLocalVersion);
        return leave(0);
    }

    if (!trusted) {
        print_line(std::cerr, trusted.error().message);
        return leave(kExitFailure);
    }

    const bool terminal = platform::stderr_is_terminal();
    update_tool::ProgressDisplay display(std::cerr, terminal);
    app::RunLog run_log(log, command->repair, platform::Clock::now());
    updater::RunReport report;
    updater::ClientSettings client_settings = app::resolve_client_settings(env);
    app::log_retries(client_settings.retry, log);
    auto version = updater::run_update(
        fs, game_dir, *update_url, *trusted, cancel_flag, command->repair,
        [&](const updater::ProgressUpdate& update) {
            const auto now = platform::Clock::now();
            run_log.progress(update, now);
            display.show(update, now,
                         terminal ? platform::stderr_terminal_columns().value_or(kDefaultColumns)
                                  : kDefaultColumns);
        },
        client_settings, &report);
    display.finish();
    if (!version) {
        // A signal's run ends with the error its stop caused, usually "Actualización cancelada".
        const bool cancelled = cancel_flag.load();
        run_log.failed(version.error().message, cancelled, platform::Clock::now());
        app::write_failure_sentence(std::cerr, version.error(), game_dir);
        print_line(std::cerr, version.error().message);
        return leave(cancelled ? kExitCancelled : kExitFailure);
    }
    print_line(std::cerr,
               run_log.succeeded(*version, report.fetched_files, platform::Clock::now()));
    if (!app::client_present(fs, game_dir)) {
        log.write(std::string(app::kDetailIncompleteBuild));
        print_line(std::cerr, app::kDetailIncompleteBuild);
        return leave(kExitIncomplete);
    }
    print_line(std::cout, *version);
    return leave(0);
}
