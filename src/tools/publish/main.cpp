// brenmoor-publish: turns a client build folder into the static tree an update server serves.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/environment.hpp"
#include "platform/terminal.hpp"
#include "platform/version.hpp"
#include "tools/publish/command_line.hpp"
#include "tools/publish/progress_line.hpp"
#include "tools/publish/publish.hpp"
#include "tools/publish/publish_report.hpp"
#include "tools/publish/signing_options.hpp"
#include "updater/text/shown_text.hpp"

namespace {

using namespace brenmoor;

constexpr std::string_view kToolName = "brenmoor-publish";
constexpr std::string_view kUsage =
    "usage: brenmoor-publish --build-version TEXT [--platform KEY] [--package] [--dry-run]\n"
    "                        [--mirror URL]... [--delta-threshold BYTES] [SIGNING]\n"
    "                        BUILD_DIR SERVER_DIR\n"
    "       brenmoor-publish --rollback VERSION [--platform KEY] [--dry-run] [SIGNING]\n"
    "                        SERVER_DIR\n"
    "       brenmoor-publish --new-key FILE\n"
    "       brenmoor-publish --help | --version\n"
    "SIGNING: [--sign SECRET_KEY_FILE] [--sequence N] [--expires-in DAYS]\n";
constexpr std::string_view kHelp =
    "\n"
    "Turns a client build folder into the static file tree that the launcher and\n"
    "brenmoor-update read: objects/<sha256> for each distinct content (an object already\n"
    "there is kept only when its content matches its name), packages/<sha256>.zip with\n"
    "--package, and last v1/<platform>/manifest.json, so clients see the new build only once\n"
    "everything it names is in place. The manifest it replaces is kept in\n"
    "v1/<platform>/history/. A build is refused, and nothing is published, when it is not a\n"
    "complete client (executable, data folder, player library), holds a symbolic link or a\n"
    "name a client refuses, or needs a manifest larger than a client reads (32 MiB).\n"
    "\n"
    "options:\n"
    "  --build-version TEXT  the build's version, as players see it (required to publish)\n"
    "  --platform KEY        the platform the build is for: linux-x86_64 or windows-x86_64\n"
    "                        (default: this tool's own platform)\n"
    "  --package             also write the full ZIP package for first installations\n"
    "  --dry-run             print what would change, naming each file, and write nothing\n"
    "  --mirror URL          a base URL clients fetch objects and packages from before this\n"
    "                        server; repeat it for more, in order\n"
    "  --delta-threshold BYTES  files at least this large (K, M or G: powers of 1024) also get\n"
    "                        a chunk index object, named in their manifest entry, so that\n"
    "                        clients holding an older copy fetch only the changed chunks as\n"
    "                        ranges of the object (default: 16M; 0: no indexes)\n"
    "  --rollback VERSION    serve again the newest kept manifest of that version, once every\n"
    "                        object it names is checked, with a new sequence\n"
    "  --sign SECRET_KEY_FILE  sign the manifest (minisign's format) into manifest.json.sig\n"
    "  --sequence N          the manifest's sequence (default: one more than the served one's)\n"
    "  --expires-in DAYS     clients refuse the manifest after that many days (default: never)\n"
    "  --new-key FILE        write a new key pair, FILE and FILE.pub, and exit\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the tool's version and platform key and exit\n"
    "\n"
    "environment:\n"
    "  BRENMOOR_SIGN_PASSWORD  the secret key's password for --sign and --new-key (default: asked\n"
    "                        on the terminal; empty for a key without one). The other BRENMOOR_*\n"
    "                        variables configure the launcher and brenmoor-update.\n"
    "\n"
    "exit status: 0 published (with --dry-run: would publish), 1 refused or failed (clients\n"
    "still see the manifest served before), 2 usage error.\n";
constexpr std::string_view kTryHelp = "Try 'brenmoor-publish --help'.\n";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string shown(std::string_view text) {
    return text::escape_control_characters(text);
}

// Progress is for a person watching: only a terminal gets it.
publish::ProgressSink progress_sink(publish::ProgressLine& line) {
    if (!platform::stderr_is_terminal())
        return {};
    return
        [&line](const publish::Progress& progress) { line.show(progress, platform::Clock::now()); };
}

int report(const Result<publish::PublishResult>& result, publish::ProgressLine& line,
           const publish::ReportContext& context) {
    line.finish();
    if (!result) {
        std::cerr << shown(result.error().message) << '\n';
        return kExitFailure;
    }
    if (result->executable_mended)
        std::cerr << publish::describe_mended_executable(*result->executable_mended);
    std::cout << publish::describe_result(*result, context);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 in and out, whatever the system's code page (on Windows).
    brenmoor::platform::prepare_standard_streams();
    const std::vector<std::string> argument_text =
        brenmoor::platform::command_line_arguments(argc, argv);
    std::vector<std::string_view> args(argument_text.begin(), argument_text.end());
    auto command = publish::parse_command_line(args);
    if (!command) {
        std::cerr << kToolName << ": " << shown(command.error().message) << '\n'
                  << kUsage << kTryHelp;
        return kExitUsage;
    }
    auto& fs = platform::default_file_system();
    publish::ProgressLine line(std::cerr, platform::Clock::now());
    switch (command->kind) {
        case publish::CommandKind::help:
            std::cout << kUsage << kHelp;
            return 0;
        case publish::CommandKind::version:
            std::cout << kToolName << ' ' << platform::kVersion << " (" << metadata::platform_key()
                      << ")\n";
            return 0;
        case publish::CommandKind::new_key: {
            auto made = publish::make_new_key(command->new_key);
            if (!made) {
                std::cerr << shown(made.error().message) << '\n';
                return kExitFailure;
            }
            std::cout << shown(*made) << '\n';
            return 0;
        }
        case publish::CommandKind::publish: {
            auto& request = command->publish;
            if (auto s = command->signing.apply(request.freshness); !s)
                return report(fail(s.error()), line, {});
            request.progress = progress_sink(line);
            return report(publish::publish_build(fs, request), line,
                          {request.dry_run, false, request.package});
        }
        case publish::CommandKind::roll_back: {
            auto& request = command->rollback;
            if (auto s = command->signing.apply(request.freshness); !s)
                return report(fail(s.error()), line, {});
            request.progress = progress_sink(line);
            return report(publish::roll_back(fs, request), line, {request.dry_run, true, false});
        }
    }
    return kExitFailure;
}
