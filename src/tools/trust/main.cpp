// brenmoor-trust: a TUF client on the command line, to check that a repository verifies and
// to run the public conformance suite against the trust floor.
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/terminal.hpp"
#include "tools/trust/command_line.hpp"
#include "tools/trust/trust_commands.hpp"
#include "updater/net/http_client.hpp"
#include "updater/net/http_fetcher.hpp"

namespace {

constexpr int kExitFailure = 1;

int failed(const brenmoor::Error& error) {
    std::cerr << brenmoor::trust_tool::kProgramName << ": " << error.message << '\n';
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brenmoor;
    // UTF-8 in and out, whatever the system's code page (on Windows).
    brenmoor::platform::prepare_standard_streams();
    const std::vector<std::string> argument_text =
        brenmoor::platform::command_line_arguments(argc, argv);
    const std::vector<std::string_view> arguments(argument_text.begin(), argument_text.end());
    auto command = trust_tool::parse_command_line(arguments);
    if (!command) {
        failed(command.error());
        std::cerr << trust_tool::help_text();
        return kExitFailure;
    }
    using Action = trust_tool::Command::Action;
    if (command->action == Action::help) {
        std::cout << trust_tool::help_text();
        return 0;
    }
    if (command->action == Action::version) {
        std::cout << trust_tool::version_text();
        return 0;
    }
    auto& fs = platform::default_file_system();
    if (command->action == Action::init) {
        if (auto s = trust_tool::init_metadata(fs, platform::path_of_utf8(command->metadata_dir),
                                               platform::path_of_utf8(command->trusted_root));
            !s)
            return failed(s.error());
        return 0;
    }
    auto client = updater::build_update_client();
    if (!client)
        return failed(client.error());
    updater::HttpFetcher fetcher(**client);
    // Read through the C library, so that a tool shifting the process's clock shifts expiry.
    const trust::UnixTime now = std::time(nullptr);
    Status done =
        command->action == Action::refresh
            ? trust_tool::refresh_metadata(fs, fetcher,
                                           platform::path_of_utf8(command->metadata_dir),
                                           command->metadata_url, now, std::cout)
            : trust_tool::download_targets(
                  fs, fetcher, platform::path_of_utf8(command->metadata_dir), command->metadata_url,
                  {command->target_names, command->target_base_url,
                   platform::path_of_utf8(command->target_dir)},
                  now, std::cout);
    if (!done)
        return failed(done.error());
    return 0;
}
