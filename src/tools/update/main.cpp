// brenmoor-update: one update or repair run without a window, with the launcher's settings.
#include <iostream>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure_sentence.hpp"
#include "app/session.hpp"
#include "platform/cancel_signals.hpp"
#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/profile.hpp"
#include "platform/terminal.hpp"
#include "platform/version.hpp"
#include "tools/update/command_line.hpp"
#include "tools/update/json_lines.hpp"
#include "tools/update/progress_display.hpp"
#include "tools/update/retry_line.hpp"
#include "updater/run_request.hpp"
#include "updater/text/shown_text.hpp"

namespace {

using namespace brenmoor;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIncomplete = 3;
// What package managers answer a check that found updates.
constexpr int kExitUpdateAvailable = 100;
// 128 + SIGINT, as a shell reports a command that Ctrl+C stopped.
constexpr int kExitCancelled = 130;
// The width assumed when the terminal does not tell.
constexpr int kDefaultColumns = 80;

// Server text and paths reach the terminal with their control characters escaped.
void print_line(std::ostream& out, std::string_view text) {
    std::string line = text::escape_control_characters(text);
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

// The run's progress and retries on the error stream; retries come from download workers
// too, and a redrawn progress line is cleared before a retry's line.
class DisplayObserver final : public updater::RunObserver {
  public:
    explicit DisplayObserver(bool terminal) : terminal_(terminal), display_(std::cerr, terminal) {}

    void on_progress(const updater::ProgressUpdate& update) override {
        std::lock_guard hold(mutex_);
        display_.show(update, platform::Clock::now(),
                      terminal_ ? platform::stderr_terminal_columns().value_or(kDefaultColumns)
                                : kDefaultColumns);
    }
    void on_retry(const updater::RetryNotice& notice) override {
        std::lock_guard hold(mutex_);
        display_.finish();
        print_line(std::cerr, update_tool::retry_line(notice));
    }
    void finish() {
        std::lock_guard hold(mutex_);
        display_.finish();
    }

  private:
    bool terminal_;
    std::mutex mutex_;
    update_tool::ProgressDisplay display_;
};

int exit_status(const app::RunEnding& ending) {
    switch (ending.end) {
        case app::RunEnd::local:
        case app::RunEnd::updated:
            return 0;
        case app::RunEnd::update_available:
            return kExitUpdateAvailable;
        case app::RunEnd::incomplete:
            return kExitIncomplete;
        case app::RunEnd::cancelled:
            return kExitCancelled;
        case app::RunEnd::client_missing:
        case app::RunEnd::offline:  // not asked for: a script must know nothing was updated
        case app::RunEnd::failed:
            break;
    }
    return kExitFailure;
}

// Prints how the run ended.
void report(const app::RunEnding& ending, const platform::Path& game_dir) {
    switch (ending.end) {
        case app::RunEnd::local:
        case app::RunEnd::updated:
            print_line(std::cerr, ending.summary);
            print_line(std::cout, ending.version);
            return;
        case app::RunEnd::incomplete:
            print_line(std::cerr, ending.summary);
            print_line(std::cerr, app::kDetailIncompleteBuild);
            return;
        case app::RunEnd::client_missing:
            print_line(std::cerr, ending.error->message);
            return;
        case app::RunEnd::update_available:
            print_line(std::cout, ending.plan->served_version);
            print_line(std::cout, std::to_string(ending.plan->bytes));
            return;
        case app::RunEnd::offline:
        case app::RunEnd::failed:
        case app::RunEnd::cancelled:
            break;
    }
    // A signal's run ends with the error its stop caused, usually "Actualización cancelada".
    app::write_failure_sentence(std::cerr, *ending.error, game_dir);
    print_line(std::cerr, ending.error->message);
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 in and out, whatever the system's code page (on Windows).
    brenmoor::platform::prepare_standard_streams();
    const std::vector<std::string> argument_text =
        brenmoor::platform::command_line_arguments(argc, argv);
    const std::vector<std::string_view> arguments(argument_text.begin(), argument_text.end());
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
    std::stop_source cancel;
    if (auto s = platform::cancel_on_signals(cancel); !s) {
        std::cerr << s.error().message << '\n';
        return kExitFailure;
    }

    app::Session session(platform::default_file_system(), app::process_environment(),
                         std::string(update_tool::kProgramName));
    session.log().write("start " + std::string(platform::kVersion) + " (" +
                        std::string(platform::kProfile.key) + "), " + session.settings_text() +
                        (command->repair ? ", repair" : "") + (command->check ? ", check" : ""));
    const app::RunChoice choice{.repair = command->repair, .check_only = command->check};
    app::RunEnding ending;
    if (command->json) {
        update_tool::JsonLines lines(std::cout);
        ending = session.run(choice, lines, cancel.get_token());
        lines.outcome(ending, exit_status(ending), session.settings().game_dir);
    } else {
        DisplayObserver display(platform::stderr_is_terminal());
        ending = session.run(choice, display, cancel.get_token());
        display.finish();
        report(ending, session.settings().game_dir);
    }
    const int status = exit_status(ending);
    session.log().write("exit " + std::to_string(status));
    return status;
}
