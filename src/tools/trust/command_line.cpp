#include "tools/trust/command_line.hpp"

#include <optional>

#include "platform/profile.hpp"
#include "platform/version.hpp"

namespace brenmoor::trust_tool {
namespace {

struct Option {
    std::string_view name;
    bool repeatable;
};

constexpr Option kMetadataDir{"--metadata-dir", false};
constexpr Option kMetadataUrl{"--metadata-url", false};
constexpr Option kTargetName{"--target-name", true};
constexpr Option kTargetBaseUrl{"--target-base-url", false};
constexpr Option kTargetDir{"--target-dir", false};
constexpr Option kOptions[] = {kMetadataDir, kMetadataUrl, kTargetName, kTargetBaseUrl, kTargetDir};

Status require(const std::string& value, std::string_view option, std::string_view action) {
    if (value.empty())
        return fail(std::string(action) + " needs " + std::string(option));
    return {};
}

}  // namespace

Result<Command> parse_command_line(std::span<const std::string_view> arguments) {
    Command command;
    std::vector<std::string> given;  // non-repeatable options seen
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            command.action = Command::Action::help;
            return command;
        }
        if (argument == "--version") {
            command.action = Command::Action::version;
            return command;
        }
        if (!argument.starts_with("--"))
            break;
        std::string_view name = argument;
        std::optional<std::string_view> value;
        if (auto equals = argument.find('='); equals != std::string_view::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        const Option* option = nullptr;
        for (const Option& known : kOptions) {
            if (known.name == name)
                option = &known;
        }
        if (option == nullptr)
            return fail("unknown option " + std::string(name));
        if (!value) {
            if (i + 1 >= arguments.size())
                return fail(std::string(name) + " needs a value");
            value = arguments[++i];
        }
        if (value->empty())
            return fail(std::string(name) + " needs a value");
        if (!option->repeatable) {
            for (const std::string& seen : given) {
                if (seen == name)
                    return fail(std::string(name) + " is given twice");
            }
            given.emplace_back(name);
        }
        std::string text(*value);
        if (name == kMetadataDir.name)
            command.metadata_dir = text;
        else if (name == kMetadataUrl.name)
            command.metadata_url = text;
        else if (name == kTargetName.name)
            command.target_names.push_back(text);
        else if (name == kTargetBaseUrl.name)
            command.target_base_url = text;
        else
            command.target_dir = text;
    }
    if (i >= arguments.size())
        return fail("no command: init, refresh or download");
    const std::string_view word = arguments[i++];
    const auto rest = arguments.subspan(i);
    if (word == "init") {
        if (rest.size() != 1)
            return fail("init takes one argument, the trusted root file");
        command.action = Command::Action::init;
        command.trusted_root = std::string(rest[0]);
    } else if (word == "refresh" || word == "download") {
        if (!rest.empty())
            return fail(std::string(word) + " takes no argument: " + std::string(rest[0]));
        command.action = word == "refresh" ? Command::Action::refresh : Command::Action::download;
    } else {
        return fail("unknown command " + std::string(word));
    }
    if (auto s = require(command.metadata_dir, kMetadataDir.name, word); !s)
        return fail(std::move(s.error()));
    if (command.action == Command::Action::init)
        return command;
    if (auto s = require(command.metadata_url, kMetadataUrl.name, word); !s)
        return fail(std::move(s.error()));
    if (command.action == Command::Action::download) {
        if (command.target_names.empty())
            return fail("download needs --target-name");
        if (auto s = require(command.target_base_url, kTargetBaseUrl.name, word); !s)
            return fail(std::move(s.error()));
        if (auto s = require(command.target_dir, kTargetDir.name, word); !s)
            return fail(std::move(s.error()));
    }
    return command;
}

std::string help_text() {
    return "Usage:\n"
           "  brenmoor-trust --metadata-dir DIR init ROOT\n"
           "  brenmoor-trust --metadata-dir DIR --metadata-url URL refresh\n"
           "  brenmoor-trust --metadata-dir DIR --metadata-url URL --target-name NAME...\n"
           "                 --target-base-url URL --target-dir DIR download\n"
           "\n"
           "Checks a TUF repository as a client does. init trusts ROOT (a root.json signed by\n"
           "its own keys) for DIR; refresh updates DIR's root, timestamp, snapshot and targets\n"
           "from URL and prints the version and expiry of each; download also fetches each\n"
           "named target (--target-name may repeat) into the target folder, checked against\n"
           "its length and hashes, unless the copy there already matches.\n"
           "Options may come in any order before the command, as --name VALUE or --name=VALUE.\n"
           "\n"
           "Exit status: 0 when everything verified, 1 otherwise.\n";
}

std::string version_text() {
    return std::string(kProgramName) + " " + std::string(platform::kVersion) + " (" +
           std::string(platform::kProfile.key) + ")\n";
}

}  // namespace brenmoor::trust_tool
