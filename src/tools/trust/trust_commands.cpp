#include "tools/trust/trust_commands.hpp"

#include "platform/path_text.hpp"
#include "trust/digest.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/metadata_limits.hpp"
#include "trust/name_quoting.hpp"
#include "trust/tuf_client.hpp"

namespace brenmoor::trust_tool {
namespace {

std::string role_line(std::string_view role, std::uint64_t version, trust::UnixTime expires) {
    std::string line(role);
    line.resize(std::max<std::size_t>(line.size() + 1, 11), ' ');
    return line + "version " + std::to_string(version) + ", expires " +
           trust::format_utc_time(expires) + "\n";
}

Result<trust::TufClient> open_client(trust::MetadataFolder& folder, trust::Fetcher& fetcher,
                                     const std::string& metadata_url, trust::UnixTime now) {
    return trust::TufClient::open(folder, fetcher, metadata_url, now);
}

// One target: the stored copy when it matches, else a checked download put in its place.
Status fetch_target(platform::FileSystem& fs, trust::TufClient& client,
                    const TargetRequest& request, const std::string& name, std::ostream& out) {
    auto found = client.find_target(name);
    if (!found)
        return fail(std::move(found.error()));
    if (!*found)
        return fail("no role lists the target " + name);
    const trust::TargetFile& file = **found;
    const platform::Path stored = request.folder / trust::quote_name(name);
    if (auto bytes = trust::read_regular_file(fs, stored, file.length); bytes && *bytes) {
        if (trust::check_length_and_hashes(**bytes, file.length, file.hashes, name)) {
            out << name << ": " << file.length << " bytes, already present\n";
            return {};
        }
    }
    auto bytes = client.download_target(request.base_url, name, file);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (auto s = trust::replace_file_atomically(fs, stored, *bytes); !s)
        return s;
    out << name << ": " << file.length << " bytes, verified, stored as "
        << platform::utf8_text(stored) << "\n";
    return {};
}

}  // namespace

std::string trusted_summary(const trust::TrustedMetadata& trusted) {
    std::string out = role_line(trust::kRootRole, trusted.root().version, trusted.root().expires);
    if (const auto* timestamp = trusted.timestamp())
        out += role_line(trust::kTimestampRole, timestamp->version, timestamp->expires);
    if (const auto* snapshot = trusted.snapshot())
        out += role_line(trust::kSnapshotRole, snapshot->version, snapshot->expires);
    if (const auto* targets = trusted.targets(trust::kTargetsRole))
        out += role_line(trust::kTargetsRole, targets->version, targets->expires);
    return out;
}

Status init_metadata(platform::FileSystem& fs, const platform::Path& metadata_dir,
                     const platform::Path& root_file) {
    auto bytes = trust::read_regular_file(fs, root_file, trust::kMaxRootLength);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!*bytes)
        return fail("no file " + platform::utf8_text(root_file));
    if (auto trusted = trust::TrustedMetadata::from_root(**bytes, 0); !trusted)
        return fail(std::move(trusted.error()));
    trust::MetadataFolder folder(fs, metadata_dir);
    return folder.write(trust::kRootRole, **bytes);
}

Status refresh_metadata(platform::FileSystem& fs, trust::Fetcher& fetcher,
                        const platform::Path& metadata_dir, const std::string& metadata_url,
                        trust::UnixTime now, std::ostream& out) {
    trust::MetadataFolder folder(fs, metadata_dir);
    auto client = open_client(folder, fetcher, metadata_url, now);
    if (!client)
        return fail(std::move(client.error()));
    auto refreshed = client->refresh();
    out << trusted_summary(client->trusted());
    return refreshed;
}

Status download_targets(platform::FileSystem& fs, trust::Fetcher& fetcher,
                        const platform::Path& metadata_dir, const std::string& metadata_url,
                        const TargetRequest& request, trust::UnixTime now, std::ostream& out) {
    trust::MetadataFolder folder(fs, metadata_dir);
    auto client = open_client(folder, fetcher, metadata_url, now);
    if (!client)
        return fail(std::move(client.error()));
    if (auto refreshed = client->refresh(); !refreshed)
        return refreshed;
    Status first_failure;
    for (const std::string& name : request.names) {
        if (auto s = fetch_target(fs, *client, request, name, out); !s && first_failure)
            first_failure = fail(name + ": " + s.error().message);
    }
    return first_failure;
}

}  // namespace brenmoor::trust_tool
