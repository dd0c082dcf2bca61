#include "tools/update/command_line.hpp"

#include "app/setting_table.hpp"
#include "platform/profile.hpp"
#include "platform/version.hpp"
#include "updater/text/shown_text.hpp"

namespace brenmoor::update_tool {
namespace {

constexpr std::string_view kRepair = "--repair";
constexpr std::string_view kCheck = "--check";
constexpr std::string_view kJson = "--json";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kHelpShort = "-h";
constexpr std::string_view kVersion = "--version";
// The help's lines stay within this many columns.
constexpr std::size_t kHelpWidth = 83;

}  // namespace

Result<Command> parse_command_line(std::span<const std::string_view> arguments) {
    Command command;
    for (std::string_view argument : arguments) {
        const std::string shown = text::escape_control_characters(argument);
        if (argument == kHelp || argument == kHelpShort) {
            command.action = Command::Action::help;
            return command;
        }
        if (argument == kVersion) {
            command.action = Command::Action::version;
            return command;
        }
        bool* flag = argument == kRepair  ? &command.repair
                     : argument == kCheck ? &command.check
                     : argument == kJson  ? &command.json
                                          : nullptr;
        if (flag) {
            if (*flag)
                return fail(std::string(kProgramName) + ": " + shown + " is given twice");
            *flag = true;
        } else if (argument.starts_with('-')) {
            return fail(std::string(kProgramName) + ": unknown option '" + shown + "'");
        } else {
            return fail(std::string(kProgramName) + ": unexpected argument '" + shown +
                        "' (this program takes none)");
        }
    }
    return command;
}

std::string help_text() {
    const std::string key(platform::kProfile.key);
    return "Usage: brenmoor-update [--check] [--repair] [--json]\n"
           "       brenmoor-update --help | --version\n"
           "\n"
           "Brings the Tandril client folder in step with the update server, with the\n"
           "launcher's settings and engine, and prints the installed version on standard\n"
           "output. Progress, one line per retry (reason, attempt, wait and URL) and a\n"
           "closing summary go to standard error: progress as one redrawn line on a\n"
           "terminal, one line per report (with a percentage) otherwise.\n"
           "\n"
           "Options:\n"
           "  --check       fetch and check the manifest and compare the folder with it, but\n"
           "                change nothing (no download, no staging, no record); with an\n"
           "                update available, print the served version and then the bytes\n"
           "                to download on two lines, and exit with 100\n"
           "  --repair      hash every file again instead of trusting the verification cache,\n"
           "                and fetch whatever differs\n"
           "  --json        write one JSON object a line on standard output instead: \"type\"\n"
           "                progress, retry, note, served, plan, and last outcome\n"
           "                (see the manual page); standard error stays silent\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and the platform key (" +
           key +
           ") and exit\n"
           "\n"
           "Environment:\n" +
           app::settings_help(kHelpWidth) +
           "  The usual proxy variables (https_proxy, no_proxy, ...) apply; on Windows,\n"
           "  when none of them is set, the system's proxy settings do.\n"
           "\n"
           "Files:\n"
           "  $XDG_STATE_HOME/BrenmoorGarden/launcher.log (~/.local/state/BrenmoorGarden/...)\n"
           "                       the log for support, shared with the launcher; moved aside\n"
           "                       at 1 MiB, keeping 3 older files\n"
           "\n"
           "Exit status:\n"
           "  0    the client is up to date (its version is printed)\n"
           "  1    the run failed; the last line of standard error says why\n"
           "  2    usage error\n"
           "  3    the build installed but lacks part of the client\n"
           "  100  --check: an update is available\n"
           "  130  cancelled by Ctrl+C or SIGTERM; what was downloaded is kept for the next run\n";
}

std::string version_text() {
    return std::string(kProgramName) + ' ' + std::string(platform::kVersion) + " (" +
           std::string(platform::kProfile.key) + ")\n";
}

std::string usage_hint() {
    return "Try 'brenmoor-update --help' for more information.\n";
}

}  // namespace brenmoor::update_tool
