#include "tools/publish/publish_report.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include "updater/text/byte_units.hpp"
#include "updater/text/shown_text.hpp"

namespace brenmoor::publish {
namespace {

std::string shown(std::string_view text) {
    return text::escape_control_characters(text);
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

void list(std::string& out, std::string_view what, const std::vector<std::string>& paths) {
    for (const auto& path : paths)
        out += "  " + std::string(what) + ' ' + shown(path) + '\n';
}

std::string headline(const PublishResult& result, const ReportContext& context) {
    const auto& manifest = result.manifest;
    std::string line;
    if (context.dry_run)
        line = "dry run, nothing written: would ";
    line += context.roll_back ? (context.dry_run ? "roll back " : "rolled back ")
                              : (context.dry_run ? "publish " : "published ");
    if (context.roll_back)
        line += shown(manifest.platform) + " to " + shown(manifest.version);
    else
        line += shown(manifest.version) + " for " + shown(manifest.platform);
    if (manifest.sequence)
        line += " (sequence " + std::to_string(*manifest.sequence) + ")";
    if (result.previous_version)
        line += ", replacing " + shown(*result.previous_version);
    return line + '\n';
}

std::string upload_line(const PublishResult& result, const ReportContext& context) {
    std::vector<std::string> parts;
    parts.push_back(counted(result.objects_written, "new object", "new objects"));
    if (result.objects_replaced > 0)
        parts.push_back(counted(result.objects_replaced, "damaged object written again",
                                "damaged objects written again"));
    if (result.indexes > 0)
        parts.push_back(counted(result.indexes_written, "new chunk index", "new chunk indexes") +
                        " (of " + std::to_string(result.indexes) + ")");
    if (context.package) {
        if (result.manifest.bootstrap)
            parts.push_back("package " + result.manifest.bootstrap->path);
        else
            parts.push_back("a new package");
    }
    std::string line = "to upload: ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        line += (i ? ", " : "") + parts[i];
    line += "; " + text::byte_size_in_words(result.upload_bytes);
    if (context.package && !result.manifest.bootstrap)
        line += " besides the package";
    return line + '\n';
}

}  // namespace

std::string describe_result(const PublishResult& result, const ReportContext& context) {
    std::string out = headline(result, context);
    const FileChanges& changes = result.changes;
    if (context.dry_run) {
        list(out, "add", changes.added);
        list(out, "replace", changes.replaced);
        list(out, "remove", changes.removed);
    }
    out += "files: " + std::to_string(result.manifest.files.size()) + " in the build; " +
           std::to_string(changes.added.size()) + " added, " +
           std::to_string(changes.replaced.size()) + " replaced, " +
           std::to_string(changes.removed.size()) + " removed\n";
    if (!context.roll_back)
        out += upload_line(result, context);
    if (result.kept_as)
        out += "the manifest it replaced is kept as " + shown(result.kept_as->string()) + '\n';
    if (result.repository)
        out += "TUF repository:\n" + describe_repository(*result.repository);
    return out;
}

std::string describe_mended_executable(const std::string& path) {
    return "warning: " + shown(path) +
           " has no execute bit in the build; it is published as executable\n";
}

}  // namespace brenmoor::publish
