// brenmoor-publish: turns a client build folder into the static tree an update server serves.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/terminal.hpp"
#include "platform/version.hpp"
#include "tools/publish/command_line.hpp"
#include "tools/publish/progress_line.hpp"
#include "tools/publish/publish.hpp"
#include "tools/publish/publish_report.hpp"
#include "tools/publish/signing_options.hpp"
#include "tools/publish/tuf_commands.hpp"
#include "tools/publish/tuf_keys.hpp"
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
    "       brenmoor-publish --new-tuf-key FILE [--key-type ed25519|ecdsa]\n"
    "       brenmoor-publish --tuf-init ROLES [PERIODS] SERVER_DIR\n"
    "       brenmoor-publish --root-stage [ROLES] [PERIODS] SERVER_DIR\n"
    "       brenmoor-publish --root-sign --key FILE... SERVER_DIR\n"
    "       brenmoor-publish --root-publish [--key FILE]... SERVER_DIR\n"
    "       brenmoor-publish --refresh-timestamp --key FILE... SERVER_DIR\n"
    "       brenmoor-publish --help | --version\n"
    "SIGNING: [--sign SECRET_KEY_FILE | --unsigned] [--sequence N]\n"
    "         [--expires-in DAYS | --no-expiry] [--key FILE]...\n"
    "ROLES: --ROLE-key PUBLIC_KEY_FILE... [--ROLE-threshold N], ROLE one of root, targets,\n"
    "       snapshot, timestamp\n"
    "PERIODS: [--ROLE-expiry DAYS]...\n";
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
    "  --unsigned            serve the manifest unsigned where a signed one is served now,\n"
    "                        removing its signature (otherwise such a publish is refused)\n"
    "  --sequence N          the manifest's sequence (default: one more than the highest of\n"
    "                        the served manifest and the kept ones)\n"
    "  --expires-in DAYS     clients refuse the manifest after that many days, at least 1\n"
    "                        (default: never; a roll-back keeps the served manifest's period)\n"
    "  --no-expiry           the manifest never expires, also after a roll-back\n"
    "  --new-key FILE        write a new key pair, FILE and FILE.pub, and exit\n"
    "\n"
    "TUF repository (tuf/ and targets/ in SERVER_DIR; see the README):\n"
    "  --key FILE            a private key (PKCS#8 PEM) to sign TUF metadata with; repeat it.\n"
    "                        Each role takes the keys the root lists for it. A publish or\n"
    "                        roll-back in a tree with a repository needs its targets,\n"
    "                        snapshot and timestamp keys, and signs all three\n"
    "  --new-tuf-key FILE    write a new private key FILE and its public key FILE.pub (PEM)\n"
    "  --key-type TYPE       ed25519 (default) or ecdsa (NIST P-256), for --new-tuf-key\n"
    "  --tuf-init            stage root version 1 of a new repository; every role needs keys\n"
    "  --root-stage          stage the next root version: the roles named get the keys and\n"
    "                        thresholds given, the others keep theirs (none named: a renewal)\n"
    "  --ROLE-key FILE       a public key (PEM, or a private key file) of the role; repeat it\n"
    "  --ROLE-threshold N    how many of the role's keys must sign it (default 1)\n"
    "  --ROLE-expiry DAYS    how long each version of the role lasts (root 365, targets 90,\n"
    "                        snapshot 7, timestamp 1), from the staged root's publication on\n"
    "  --root-sign           add the signatures of the --key files to the staged root\n"
    "  --root-publish        publish the staged root once the served root's threshold and its\n"
    "                        own have signed it, signing anew with --key the roles whose keys\n"
    "                        it changes (for a new repository: targets, snapshot, timestamp)\n"
    "  --refresh-timestamp   sign only a new timestamp, with the timestamp key (for a timer)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print the tool's version and platform key and exit\n"
    "\n"
    "environment:\n"
    "  BRENMOOR_SIGN_PASSWORD  the secret key's password for --sign, --key and the new keys "
    "(default: asked\n"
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

int printed(const Result<std::string>& report) {
    if (!report) {
        std::cerr << shown(report.error().message) << '\n';
        return kExitFailure;
    }
    // Line by line: the report's own line ends are not control characters to escape.
    std::string_view text = *report;
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
        std::cout << shown(text.substr(0, end)) << '\n';
        text.remove_prefix(end + 1);
    }
    std::cout << shown(text);
    return 0;
}

Result<publish::RootRequest> root_request(platform::FileSystem& fs,
                                          const publish::TufOptions& options) {
    publish::RootRequest request;
    request.server_dir = options.server_dir;
    request.now = static_cast<trust::UnixTime>(platform::unix_seconds_now());
    for (const auto& [role, files] : options.role_key_files) {
        for (const auto& file : files) {
            auto key = publish::load_public_key(fs, file);
            if (!key)
                return fail(key.error());
            request.roles[role].keys.push_back(*key);
        }
    }
    for (const auto& [role, threshold] : options.thresholds)
        request.roles[role].threshold = threshold;
    auto days = [&](std::string_view role) -> std::optional<std::uint64_t> {
        auto found = options.expiry_days.find(role);
        return found == options.expiry_days.end() ? std::nullopt : std::optional(found->second);
    };
    request.root_days = days("root");
    request.targets_days = days("targets");
    request.snapshot_days = days("snapshot");
    request.timestamp_days = days("timestamp");
    return request;
}

int run_tuf_command(platform::FileSystem& fs, const publish::Command& command) {
    const publish::TufOptions& options = command.tuf;
    if (command.kind == publish::CommandKind::tuf_init ||
        command.kind == publish::CommandKind::root_stage) {
        auto request = root_request(fs, options);
        if (!request)
            return printed(fail(request.error()));
        return printed(command.kind == publish::CommandKind::tuf_init
                           ? publish::create_repository(fs, *request)
                           : publish::stage_root(fs, *request));
    }
    auto keys = publish::load_signing_keys(fs, command.signing.tuf_key_files);
    if (!keys)
        return printed(fail(keys.error()));
    const auto now = static_cast<trust::UnixTime>(platform::unix_seconds_now());
    switch (command.kind) {
        case publish::CommandKind::root_sign:
            return printed(publish::sign_staged_root(fs, options.server_dir, *keys));
        case publish::CommandKind::root_publish:
            return printed(publish::publish_staged_root(fs, options.server_dir, *keys, now));
        default:
            return printed(publish::refresh_timestamp(fs, options.server_dir, *keys, now));
    }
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
        case publish::CommandKind::new_tuf_key: {
            auto made = publish::make_new_tuf_key(command->new_key, command->tuf.key_type);
            return printed(made ? Result<std::string>(*made + '\n') : made);
        }
        case publish::CommandKind::tuf_init:
        case publish::CommandKind::root_stage:
        case publish::CommandKind::root_sign:
        case publish::CommandKind::root_publish:
        case publish::CommandKind::refresh_timestamp:
            return run_tuf_command(fs, *command);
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
