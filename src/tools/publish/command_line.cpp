#include "tools/publish/command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "metadata/manifest.hpp"
#include "platform/path_text.hpp"
#include "tools/publish/parallel_jobs.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kUnknownOption = "unknown option: ";
constexpr std::string_view kNeedsValue = " needs a value";
constexpr std::string_view kGivenTwice = " is given twice";
constexpr std::string_view kNeedsNumber = " needs a whole number, not ";
constexpr std::string_view kNeedsSize = " needs a size in bytes, optionally with K, M or G, not ";
constexpr std::string_view kNewKeyAlone = "--new-key FILE takes no other arguments";
constexpr std::string_view kVersionAlone =
    "--version takes no other arguments (the build's version is given with --build-version)";
constexpr std::string_view kNeedsBuildVersion = "--build-version TEXT is required to publish";
constexpr std::string_view kNotWithRollback = " cannot be combined with --rollback";
constexpr std::string_view kAtLeastOneDay =
    "--expires-in needs at least 1 day: 0 would expire every client at once";
constexpr std::string_view kSignOrUnsigned = "--sign and --unsigned exclude each other";
constexpr std::string_view kExpiryOrNone = "--expires-in and --no-expiry exclude each other";
constexpr std::string_view kTufModeFolder = " takes SERVER_DIR alone";
constexpr std::string_view kTwoModes = " cannot be combined with ";
constexpr std::string_view kKeyTypes = "--key-type is ed25519 or ecdsa, not ";
constexpr std::string_view kRoleOptionOutside = " belongs to --tuf-init or --root-stage";
constexpr std::array<std::string_view, 4> kRoleNames{"root", "targets", "snapshot", "timestamp"};
constexpr std::array<std::string_view, 5> kTufModes{"--tuf-init", "--root-stage", "--root-sign",
                                                    "--root-publish", "--refresh-timestamp"};
constexpr std::string_view kPublishFolders = "expected BUILD_DIR and SERVER_DIR";
constexpr std::string_view kRollbackFolder = "expected SERVER_DIR alone with --rollback";

struct Options {
    std::optional<std::string> build_version;
    std::optional<std::string> platform;
    std::optional<std::string> rollback;
    std::optional<std::string> new_key;
    std::optional<std::string> sequence;
    std::optional<std::string> expires_in;
    std::optional<std::string> delta_threshold;
    SigningOptions signing;
    bool package = false;
    bool dry_run = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> mirrors;
    std::vector<std::string_view> folders;
    std::vector<std::string_view> tuf_modes;  // as given
    std::optional<std::string> new_tuf_key;
    std::optional<std::string> key_type;
    TufOptions tuf;
    std::vector<std::string> role_options;  // the role options given, for their checks
    std::map<std::string, std::string, std::less<>> numbers;  // role option to its text
};

// "--targets-key", "--targets-threshold", "--targets-expiry": the role and what is given.
std::optional<std::pair<std::string, std::string>> role_option(std::string_view arg) {
    for (std::string_view role : kRoleNames) {
        const std::string prefix = "--" + std::string(role) + "-";
        if (!arg.starts_with(prefix))
            continue;
        std::string_view what = arg.substr(prefix.size());
        if (what == "key" || what == "threshold" || what == "expiry")
            return std::pair{std::string(role), std::string(what)};
    }
    return std::nullopt;
}

Status read_value(std::span<const std::string_view> args, std::size_t& i,
                  std::optional<std::string>& value) {
    std::string_view name = args[i];
    if (value)
        return fail(std::string(name) + std::string(kGivenTwice));
    if (i + 1 >= args.size())
        return fail(std::string(name) + std::string(kNeedsValue));
    value = std::string(args[++i]);
    return {};
}

// For an option that may be given again, each time with one more value.
Status read_another(std::span<const std::string_view> args, std::size_t& i,
                    std::vector<std::string>& values) {
    if (i + 1 >= args.size())
        return fail(std::string(args[i]) + std::string(kNeedsValue));
    values.emplace_back(args[++i]);
    return {};
}

Status read_number(std::string_view name, const std::optional<std::string>& text,
                   std::optional<std::uint64_t>& number) {
    if (!text)
        return {};
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (text->empty() || ec != std::errc{} || end != text->data() + text->size())
        return fail(std::string(name) + std::string(kNeedsNumber) + *text);
    number = value;
    return {};
}

// A count of bytes with an optional K, M or G (powers of 1024), as "16M".
Result<std::uint64_t> read_size(std::string_view name, std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    std::string_view rest(end, text.data() + text.size());
    int shift = 0;
    if (rest == "K")
        shift = 10;
    else if (rest == "M")
        shift = 20;
    else if (rest == "G")
        shift = 30;
    else if (!rest.empty())
        ec = std::errc::invalid_argument;
    if (text.empty() || end == text.data() || ec != std::errc{} || value > (~0ull >> shift))
        return fail(std::string(name) + std::string(kNeedsSize) + std::string(text));
    return value << shift;
}

Status read_flag(std::string_view name, bool& flag) {
    if (flag)
        return fail(std::string(name) + std::string(kGivenTwice));
    flag = true;
    return {};
}

Result<Options> read_options(std::span<const std::string_view> args) {
    Options options;
    bool only_folders = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        Status read;
        if (only_folders || !arg.starts_with("-"))
            options.folders.push_back(arg);
        else if (arg == "--")
            only_folders = true;
        else if (arg == "--build-version")
            read = read_value(args, i, options.build_version);
        else if (arg == "--platform")
            read = read_value(args, i, options.platform);
        else if (arg == "--rollback")
            read = read_value(args, i, options.rollback);
        else if (arg == "--sign")
            read = read_value(args, i, options.signing.key_file);
        else if (arg == "--sequence")
            read = read_value(args, i, options.sequence);
        else if (arg == "--expires-in")
            read = read_value(args, i, options.expires_in);
        else if (arg == "--delta-threshold")
            read = read_value(args, i, options.delta_threshold);
        else if (arg == "--mirror")
            read = read_another(args, i, options.mirrors);
        else if (arg == "--new-key")
            read = read_value(args, i, options.new_key);
        else if (arg == "--new-tuf-key")
            read = read_value(args, i, options.new_tuf_key);
        else if (arg == "--key-type")
            read = read_value(args, i, options.key_type);
        else if (arg == "--key")
            read = read_another(args, i, options.signing.tuf_key_files);
        else if (std::ranges::find(kTufModes, arg) != kTufModes.end())
            options.tuf_modes.push_back(arg);
        else if (auto role = role_option(arg)) {
            options.role_options.emplace_back(arg);
            if (role->second == "key") {
                read = read_another(args, i, options.tuf.role_key_files[role->first]);
            } else {
                std::optional<std::string> text;
                if (options.numbers.contains(arg))
                    read = fail(std::string(arg) + std::string(kGivenTwice));
                else
                    read = read_value(args, i, text);
                if (read) {
                    std::optional<std::uint64_t> number;
                    read = read_number(arg, text, number);
                    if (read && *number == 0)
                        read = fail(std::string(arg) + " needs at least 1");
                    if (read) {
                        options.numbers[std::string(arg)] = *text;
                        auto& table = role->second == "threshold" ? options.tuf.thresholds
                                                                  : options.tuf.expiry_days;
                        table[role->first] = *number;
                    }
                }
            }
        } else if (arg == "--package")
            read = read_flag(arg, options.package);
        else if (arg == "--dry-run")
            read = read_flag(arg, options.dry_run);
        else if (arg == "--unsigned")
            read = read_flag(arg, options.signing.allow_unsigned);
        else if (arg == "--no-expiry")
            read = read_flag(arg, options.signing.no_expiry);
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else
            return fail(std::string(kUnknownOption) + std::string(arg));
        if (!read)
            return fail(read.error());
    }
    if (auto s = read_number("--sequence", options.sequence, options.signing.sequence); !s)
        return fail(s.error());
    if (auto s = read_number("--expires-in", options.expires_in, options.signing.expires_in_days);
        !s)
        return fail(s.error());
    if (options.signing.expires_in_days == 0u)
        return fail(std::string(kAtLeastOneDay));
    if (options.signing.key_file && options.signing.allow_unsigned)
        return fail(std::string(kSignOrUnsigned));
    if (options.signing.expires_in_days && options.signing.no_expiry)
        return fail(std::string(kExpiryOrNone));
    return options;
}

}  // namespace

Result<Command> parse_command_line(std::span<const std::string_view> args) {
    auto options = read_options(args);
    if (!options)
        return fail(options.error());
    Command command;
    if (options->help)
        return command;
    // An old command line that gave the build's version with --version must not end as a
    // successful run that published nothing.
    if (options->version) {
        if (args.size() != 1)
            return fail(std::string(kVersionAlone));
        command.kind = CommandKind::version;
        return command;
    }
    if (options->new_key) {
        if (args.size() != 2)
            return fail(std::string(kNewKeyAlone));
        command.kind = CommandKind::new_key;
        command.new_key = *options->new_key;
        return command;
    }
    if (options->new_tuf_key) {
        if (args.size() != 2 && !(args.size() == 4 && options->key_type))
            return fail("--new-tuf-key FILE takes --key-type TYPE alone");
        if (options->key_type && *options->key_type != "ed25519" && *options->key_type != "ecdsa")
            return fail(std::string(kKeyTypes) + *options->key_type);
        command.kind = CommandKind::new_tuf_key;
        command.new_key = *options->new_tuf_key;
        command.tuf.key_type = options->key_type.value_or("ed25519");
        return command;
    }
    if (options->key_type)
        return fail("--key-type belongs to --new-tuf-key");
    command.signing = options->signing;
    if (!options->tuf_modes.empty()) {
        const std::string_view mode = options->tuf_modes.front();
        if (options->tuf_modes.size() > 1)
            return fail(std::string(mode) + std::string(kTwoModes) +
                        std::string(options->tuf_modes[1]));
        for (const char* other : {"--build-version", "--rollback"}) {
            if (std::ranges::find(args, std::string_view(other)) != args.end())
                return fail(std::string(mode) + std::string(kTwoModes) + other);
        }
        if (options->folders.size() != 1)
            return fail(std::string(mode) + std::string(kTufModeFolder));
        const bool changes_root = mode == "--tuf-init" || mode == "--root-stage";
        if (!changes_root && !options->role_options.empty())
            return fail(options->role_options.front() + std::string(kRoleOptionOutside));
        command.kind = mode == "--tuf-init"       ? CommandKind::tuf_init
                       : mode == "--root-stage"   ? CommandKind::root_stage
                       : mode == "--root-sign"    ? CommandKind::root_sign
                       : mode == "--root-publish" ? CommandKind::root_publish
                                                  : CommandKind::refresh_timestamp;
        command.tuf = std::move(options->tuf);
        command.tuf.server_dir = platform::path_of_utf8(options->folders[0]);
        return command;
    }
    if (!options->role_options.empty())
        return fail(options->role_options.front() + std::string(kRoleOptionOutside));
    std::string platform = options->platform.value_or(std::string(metadata::platform_key()));
    if (options->rollback) {
        if (options->build_version)
            return fail("--build-version" + std::string(kNotWithRollback));
        if (options->package)
            return fail("--package" + std::string(kNotWithRollback));
        // The kept manifest names the mirrors it was published with.
        if (!options->mirrors.empty())
            return fail("--mirror" + std::string(kNotWithRollback));
        if (options->delta_threshold)
            return fail("--delta-threshold" + std::string(kNotWithRollback));
        if (options->folders.size() != 1)
            return fail(std::string(kRollbackFolder));
        command.kind = CommandKind::roll_back;
        RollbackRequest& rollback = command.rollback;
        rollback.version = std::move(*options->rollback);
        rollback.platform = std::move(platform);
        rollback.dry_run = options->dry_run;
        rollback.server_dir = platform::path_of_utf8(options->folders[0]);
        rollback.threads = default_thread_count();
        return command;
    }
    if (!options->build_version)
        return fail(std::string(kNeedsBuildVersion));
    if (options->folders.size() != 2)
        return fail(std::string(kPublishFolders));
    command.kind = CommandKind::publish;
    PublishRequest& publish = command.publish;
    publish.version = std::move(*options->build_version);
    publish.platform = std::move(platform);
    publish.package = options->package;
    publish.dry_run = options->dry_run;
    publish.build_dir = platform::path_of_utf8(options->folders[0]);
    publish.server_dir = platform::path_of_utf8(options->folders[1]);
    publish.threads = default_thread_count();
    publish.mirrors = std::move(options->mirrors);
    if (options->delta_threshold) {
        auto threshold = read_size("--delta-threshold", *options->delta_threshold);
        if (!threshold)
            return fail(threshold.error());
        publish.delta_threshold = *threshold;
    }
    return command;
}

}  // namespace brenmoor::publish
