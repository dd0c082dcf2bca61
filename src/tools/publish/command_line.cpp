#include "tools/publish/command_line.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "metadata/manifest.hpp"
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
};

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
        else if (arg == "--package")
            read = read_flag(arg, options.package);
        else if (arg == "--dry-run")
            read = read_flag(arg, options.dry_run);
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
    command.signing = options->signing;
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
        rollback.server_dir = options->folders[0];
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
    publish.build_dir = options->folders[0];
    publish.server_dir = options->folders[1];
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
