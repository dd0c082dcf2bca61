#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/profile.hpp"
#include "tools/update/command_line.hpp"
#include "tools/update/retry_line.hpp"

namespace brenmoor::update_tool {
namespace {

using Action = Command::Action;

TEST(UpdateCommandLine, reads_the_options_and_names_what_is_wrong) {
    struct Row {
        std::vector<std::string_view> arguments;
        Action action;
        bool repair;
        std::string error;  // empty: accepted
    };
    const std::vector<Row> rows{
        {{}, Action::run, false, ""},
        {{"--repair"}, Action::run, true, ""},
        {{"--help"}, Action::help, false, ""},
        {{"-h"}, Action::help, false, ""},
        {{"--version"}, Action::version, false, ""},
        // Help and version win over what follows them, as they do in most tools.
        {{"--repair", "--version", "--bogus"}, Action::version, true, ""},
        {{"--bogus"}, Action::run, false, "brenmoor-update: unknown option '--bogus'"},
        {{"--repair", "--repair"}, Action::run, false, "brenmoor-update: --repair is given twice"},
        {{"--json", "--check", "--json"},
         Action::run,
         false,
         "brenmoor-update: --json is given twice"},
        {{"folder"},
         Action::run,
         false,
         "brenmoor-update: unexpected argument 'folder' (this program takes none)"},
        {{"--\x1b[31mred"}, Action::run, false, "brenmoor-update: unknown option '--\\x1b[31mred'"},
    };
    for (const Row& row : rows) {
        auto command = parse_command_line(row.arguments);
        if (!row.error.empty()) {
            ASSERT_FALSE(command) << row.error;
            EXPECT_EQ(command.error().message, row.error);
            continue;
        }
        ASSERT_TRUE(command) << command.error().message;
        EXPECT_EQ(command->action, row.action) << row.arguments.size();
        EXPECT_EQ(command->repair, row.repair) << row.arguments.size();
        EXPECT_FALSE(command->check || command->json);
    }
    auto both = parse_command_line(std::vector<std::string_view>{"--check", "--json", "--repair"});
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->check && both->json && both->repair);
}

TEST(UpdateCommandLine, a_retry_is_one_line_with_its_attempt_wait_failure_and_url) {
    updater::RetryNotice notice{2, 5, Error{"HTTP status 503 for https://u@h.example/m.json"},
                                std::chrono::milliseconds(12000), "https://u:p@h.example/m.json"};
    EXPECT_EQ(retry_line(notice),
              "retry 2 of 5 in 12.0 s after: HTTP status 503 for https://u@h.example/m.json "
              "(https://…@h.example/m.json)");
}

TEST(UpdateCommandLine, help_names_every_option_variable_and_exit_status) {
    const std::string help = help_text();
    for (const char* part :
         {"--check", "--json", "  100 ", "--repair", "--help", "--version", "BRENMOOR_UPDATE_URL",
          "BRENMOOR_GAME_DIR", "BRENMOOR_TUF_ROOT", BRENMOOR_DEFAULT_UPDATE_URL, "launcher.log",
          "  0 ", "  1 ", "  2 ", "  3 ", "  130 "})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(version_text(), "brenmoor-update " BRENMOOR_VERSION " (" +
                                  std::string(platform::kProfile.key) + ")\n");
}

}  // namespace
}  // namespace brenmoor::update_tool
