#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/other_process.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

struct Ran {
    std::string status;
    std::string out;
    std::string err;
};

Ran run_publish(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = shell_quote(BRENMOOR_BINARY_DIR "/brenmoor-publish");
    for (const auto& arg : args)
        command += ' ' + shell_quote(arg);
    command += " >" + shell_quote(dir / "out") + " 2>" + shell_quote(dir / "err") + " </dev/null";
    Ran ran{testing::run_shell(command), "", ""};
    ran.out = read_file(dir / "out");
    ran.err = read_file(dir / "err");
    return ran;
}

TEST(PublishCommand, follows_the_command_line_conventions) {
    TempDir dir;
    const std::string build = (dir / "build").string();
    const std::string server = (dir / "server").string();
    write_file(dir / "build/Tandril.x86_64", "#!/bin/sh\n");
    fs::permissions(dir / "build/Tandril.x86_64", fs::perms::owner_exec, fs::perm_options::add);
    write_file(dir / "build/UnityPlayer.so", "player");
    write_file(dir / "build/Tandril_Data/level0", "level zero");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // a regular expression the whole standard output matches
        std::string err;  // the same for the standard error stream
    };
    const std::string usage = "brenmoor-publish: (.*)\nusage: brenmoor-publish [^]*--help'\\.\n";
    const std::vector<Case> cases = {
        {"help",
         {"--help"},
         0,
         "usage: brenmoor-publish --build-version TEXT [^]*\noptions:\n[^]*--dry-run[^]*"
         "environment:\n  BRENMOOR_SIGN_PASSWORD [^]*exit status: 0 published[^]*2 usage "
         "error\\.\n",
         ""},
        {"short help, among other arguments", {"--build-version", "1", "-h"}, 0, "usage: [^]*", ""},
        {"version",
         {"--version"},
         0,
         "brenmoor-publish [0-9]+\\.[0-9]+\\.[0-9]+ \\(linux-x86_64\\)\n",
         ""},
        {"the build's version given the old way",
         {"--version", "1.0", build, server},
         2,
         "",
         "brenmoor-publish: --version takes no other arguments \\(the build's version is given "
         "with --build-version\\)\n[^]*"},
        {"unknown option",
         {"--bogus", "1"},
         2,
         "",
         "brenmoor-publish: unknown option: --bogus\n[^]*"},
        {"nothing to do", {}, 2, "", usage},
        {"option without its value",
         {"--build-version"},
         2,
         "",
         "brenmoor-publish: --build-version needs a value\n[^]*"},
        {"one folder",
         {"--build-version", "1", build},
         2,
         "",
         "brenmoor-publish: expected BUILD_DIR and SERVER_DIR\n[^]*"},
        {"a sequence that is no number",
         {"--build-version", "1", "--sequence", "-1", build, server},
         2,
         "",
         "brenmoor-publish: --sequence needs a whole number, not -1\n[^]*"},
        {"an expiry that would end at once",
         {"--build-version", "1", "--expires-in", "0", build, server},
         2,
         "",
         "brenmoor-publish: --expires-in needs at least 1 day[^]*"},
        {"signed and unsigned at once",
         {"--build-version", "1", "--sign", "k", "--unsigned", build, server},
         2,
         "",
         "brenmoor-publish: --sign and --unsigned exclude each other\n[^]*"},
        {"two repository steps at once",
         {"--root-sign", "--root-publish", server},
         2,
         "",
         "brenmoor-publish: --root-sign cannot be combined with --root-publish\n[^]*"},
        {"a role's keys outside a root step",
         {"--build-version", "1", "--targets-key", "t.pub", build, server},
         2,
         "",
         "brenmoor-publish: --targets-key belongs to --tuf-init or --root-stage\n[^]*"},
        {"a threshold of 0",
         {"--tuf-init", "--root-threshold", "0", server},
         2,
         "",
         "brenmoor-publish: --root-threshold needs at least 1\n[^]*"},
        {"TUF keys for a tree without a repository",
         {"--refresh-timestamp", server},
         1,
         "",
         "the tree has no TUF repository \\(tuf/root\\.json\\); create one with --tuf-init\n"},
        {"a new key among other arguments",
         {"--new-key", (dir / "key").string(), "--build-version", "1"},
         2,
         "",
         "brenmoor-publish: --new-key FILE takes no other arguments\n[^]*"},
        {"roll-back with a mirror, which the kept manifest names already",
         {"--rollback", "1", "--mirror", "https://cdn.example/", server},
         2,
         "",
         "brenmoor-publish: --mirror cannot be combined with --rollback\n[^]*"},
        {"roll-back with a package",
         {"--rollback", "1", "--package", server},
         2,
         "",
         "brenmoor-publish: --package cannot be combined with --rollback\n[^]*"},
        {"refused build",
         {"--build-version", "1", "--platform", "linux-x86-64", build, server},
         1,
         "",
         "unknown platform key: linux-x86-64 \\(known: linux-x86_64, windows-x86_64\\)\n"},
        {"dry run, with control characters in the version",
         {"--build-version",
          "1.0\x1b[2J\xc2\x9b"
          "1m",
          "--dry-run", build, server},
         0,
         "dry run, nothing written: would publish 1\\.0\\\\x1b\\[2J\\\\u009b1m for "
         "linux-x86_64 \\(sequence 1\\)\n  add Tandril\\.x86_64\n[^]*to upload: 3 new objects; 26 "
         "bytes\n",
         ""},
        {"control characters and a stray byte in an option",
         {"--x\x1b]0;t\x07\xff"},
         2,
         "",
         "brenmoor-publish: unknown option: --x\\\\x1b\\]0;t\\\\x07\\\\xff\n[^]*"},
        {"published",
         {"--build-version", "1.0", build, server},
         0,
         "published 1\\.0 for linux-x86_64 \\(sequence 1\\)\nfiles: 3 in the build; 3 added, 0 "
         "replaced, 0 "
         "removed\nto upload: 3 new objects; 26 bytes\n",
         ""},
        {"republished",
         {"--build-version", "2.0", build, server},
         0,
         "published 2\\.0 for linux-x86_64 \\(sequence 2\\), replacing 1\\.0\nfiles: 3 in the "
         "build; 0 added, 0 "
         "replaced, 0 removed\nto upload: 0 new objects; 0 bytes\nthe manifest it replaced is kept "
         "as .*/server/v1/linux-x86_64/history/000001-[0-9a-f]{64}\\.json\n",
         ""},
        {"rolled back",
         {"--rollback", "1.0", server},
         0,
         "rolled back linux-x86_64 to 1\\.0 \\(sequence 3\\), replacing "
         "2\\.0\n[^]*history/000002-[^]*",
         ""},
        {"rolled back to a version never published",
         {"--rollback", "0.9", server},
         1,
         "",
         "no kept manifest has the version 0\\.9; kept versions: 2\\.0, 1\\.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool served_before = fs::exists(dir / "server/v1");
        Ran ran = run_publish(dir, c.args);
        EXPECT_EQ(ran.status, "exit code: " + std::to_string(c.exit_code));
        EXPECT_TRUE(std::regex_match(ran.out, std::regex(c.out))) << ran.out;
        EXPECT_TRUE(std::regex_match(ran.err, std::regex(c.err))) << ran.err;
        // Only a publish or roll-back that succeeds writes anything.
        if (!served_before && (c.exit_code != 0 || ran.out.starts_with("dry run"))) {
            EXPECT_FALSE(fs::exists(dir / "server"));
        }
    }
}

}  // namespace
}  // namespace brenmoor
