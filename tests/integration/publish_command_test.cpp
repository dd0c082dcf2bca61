/*
 * Runs the built brenmoor-publish program once for each row of a table of command lines and
 * matches its exit status and both output streams. The rows share one temporary folder and run in
 * table order, so the server tree grows from row to row. The first row that publishes creates it
 * with sequence 1, republishing gives 2 and the roll-back gives 3. Rows that are refused or only
 * rehearse the work come before that first publish, while the absence of the server folder can
 * still be checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/profile.hpp"
#include "support/built_program.hpp"
#include "support/temp_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The text as a regular expression that matches it alone.
std::string literal(std::string_view text) {
    // Puts a backslash before each character that the regular expression grammar treats as
    // special. For example, "Tandril.x86_64" becomes "Tandril\.x86_64", so its dot no longer
    // matches just any character, while "linux-x86_64" comes out as it went in.
    std::string pattern;
    for (char c : text) {
        // The hyphen is left out of the list because it has a meaning only inside brackets, and
        // the result is used outside them.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The order of the rows is part of the test. A new row that publishes or rolls back shifts the
// sequence numbers, history names and object counts expected by the rows after it.
TEST(PublishCommand, follows_the_command_line_conventions) {
    TempDir dir;
    const std::string build = (dir / "build").string();
    // The server folder is named here but not created: the first successful publish makes it, and
    // the check at the end of the loop relies on its absence until then.
    const std::string server = (dir / "server").string();
    const std::string executable(platform::kProfile.client_executable);
    // The sizes of the three files matter: 10 bytes here, 6 for the player library and 10 for
    // level0 make the 26 bytes, and their three different contents the 3 new objects, that the
    // expected outputs name.
    write_file(dir / "build" / executable, "#!/bin/sh\n");
    fs::permissions(dir / "build" / executable, fs::perms::owner_exec, fs::perm_options::add);
    write_file(dir / "build" / platform::kProfile.player_library, "player");
    write_file(dir / "build/Tandril_Data/level0", "level zero");
    // The tool publishes for the platform it was built for, unless told otherwise.
    const std::string key = literal(platform::kProfile.key);
    // After C++ unescaping the pattern is a class holding a slash and a backslash, so one expected
    // text fits the paths printed on either platform.
    const std::string separator = "[/\\\\]";
#ifdef _WIN32
    // A Windows command line is UTF-16 text: it holds no stray byte.
    const std::string stray_byte, stray_byte_shown;
#else
    // The byte 0xff can't occur in UTF-8, so the program has to show it escaped. The second string
    // is the regular expression for the four printed characters: a backslash, x, f and f.
    const std::string stray_byte = "\xff", stray_byte_shown = "\\\\xff";
#endif

    // Both patterns must match their stream from start to end, so an empty pattern states that the
    // program prints nothing there.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string out;  // a regular expression the whole standard output matches
        std::string err;  // the same for the standard error stream
    };
    // In this grammar [^] matches any character, line breaks included, while a dot stops at the
    // end of a line. So the message is held to one line and the usage text after it may run over
    // several.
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
         "brenmoor-publish [0-9]+\\.[0-9]+\\.[0-9]+ \\(" + key + "\\)\n",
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
         "dry run, nothing written: would publish 1\\.0\\\\x1b\\[2J\\\\u009b1m for " + key +
             " \\(sequence 1\\)\n  add " + literal(executable) +
             "\n[^]*to upload: 3 new objects; 26 bytes\n",
         ""},
        {"control characters and a stray byte in an option",
         {"--x\x1b]0;t\x07" + stray_byte},
         2,
         "",
         "brenmoor-publish: unknown option: --x\\\\x1b\\]0;t\\\\x07" + stray_byte_shown + "\n[^]*"},
        {"published",
         {"--build-version", "1.0", build, server},
         0,
         "published 1\\.0 for " + key +
             " \\(sequence 1\\)\nfiles: 3 in the build; 3 added, 0 "
             "replaced, 0 "
             "removed\nto upload: 3 new objects; 26 bytes\n",
         ""},
        {"republished",
         {"--build-version", "2.0", build, server},
         0,
         "published 2\\.0 for " + key + " \\(sequence 2\\), replacing 1\\.0\nfiles: 3 in the " +
             "build; 0 added, 0 replaced, 0 removed\nto upload: 0 new objects; 0 bytes\nthe " +
             "manifest it replaced is kept as .*" + separator + "server" + separator + "v1" +
             separator + key + separator + "history" + separator + "000001-[0-9a-f]{64}\\.json\n",
         ""},
        {"rolled back",
         {"--rollback", "1.0", server},
         0,
         "rolled back " + key +
             " to 1\\.0 \\(sequence 3\\), replacing "
             "2\\.0\n[^]*history" +
             separator + "000002-[^]*",
         ""},
        {"rolled back to a version never published",
         {"--rollback", "0.9", server},
         1,
         "",
         "no kept manifest has the version 0\\.9; kept versions: 2\\.0, 1\\.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the program runs, because the run itself may create the tree.
        bool served_before = fs::exists(dir / "server/v1");
        const auto ran = testing::run_built_program("brenmoor-publish", c.args, dir.path());
        EXPECT_EQ(ran.status, "exit code: " + std::to_string(c.exit_code));
        // regex_match accepts only a match of the whole output, so an extra line makes the row
        // fail unless its pattern leaves room for one with [^]*.
        EXPECT_TRUE(std::regex_match(ran.out, std::regex(c.out))) << ran.out;
        EXPECT_TRUE(std::regex_match(ran.err, std::regex(c.err))) << ran.err;
        // Only a publish or roll-back that succeeds writes anything.
        if (!served_before && (c.exit_code != 0 || ran.out.starts_with("dry run"))) {
            // Looks for the server folder itself and not just v1 inside it, so a refused run can't
            // leave even an empty folder behind. Once a row has published, the folder exists
            // rightly and the check no longer applies.
            EXPECT_FALSE(fs::exists(dir / "server"));
        }
    }
}

}  // namespace
}  // namespace brenmoor
