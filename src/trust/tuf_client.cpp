#include "trust/tuf_client.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "platform/path_text.hpp"
#include "trust/delegation_match.hpp"
#include "trust/metadata_limits.hpp"
#include "trust/name_quoting.hpp"

namespace brenmoor::trust {
namespace {

std::string with_slash(std::string_view url) {
    std::string out(url);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    return out;
}

}  // namespace

Result<TufClient> TufClient::open(MetadataFolder& folder, Fetcher& fetcher,
                                  std::string metadata_url, UnixTime now) {
    auto bytes = folder.read(kRootRole, kMaxRootLength);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!*bytes)
        return fail("no trusted root in " + platform::utf8_text(folder.path()));
    auto trusted = TrustedMetadata::from_root(**bytes, now);
    if (!trusted)
        return fail(std::move(trusted.error()));
    return TufClient(folder, fetcher, with_slash(metadata_url), std::move(*trusted));
}

std::string TufClient::metadata_file_url(std::string_view role,
                                         std::optional<std::uint64_t> version) const {
    std::string url = metadata_url_;
    if (version)
        url += std::to_string(*version) + ".";
    return url + quote_name(role) + ".json";
}

Status TufClient::refresh() {
    refreshed_ = true;
    if (auto s = load_root(); !s)
        return s;
    if (auto s = load_timestamp(); !s)
        return s;
    if (auto s = load_snapshot(); !s)
        return s;
    auto targets = load_targets(std::string(kTargetsRole), std::string(kRootRole));
    if (!targets)
        return fail(std::move(targets.error()));
    return {};
}

Status TufClient::load_root() {
    const RoleKeys old_timestamp = trusted_.root().roles.find(kTimestampRole)->second;
    const RoleKeys old_snapshot = trusted_.root().roles.find(kSnapshotRole)->second;
    for (std::uint64_t step = 0; step < kMaxRootRotations; ++step) {
        const std::uint64_t next = trusted_.root().version + 1;
        auto bytes = fetcher_->fetch(metadata_file_url(kRootRole, next), kMaxRootLength);
        if (!bytes) {
            if (bytes.error().not_found())
                break;
            return fail(std::move(bytes.error()));
        }
        if (auto s = trusted_.update_root(*bytes); !s)
            return s;
        if (auto s = folder_->write(kRootRole, *bytes); !s)
            return s;
    }
    // New timestamp or snapshot keys undo what the old ones signed, which is how a
    // repository recovers from versions pushed far ahead with a stolen key.
    const Root& root = trusted_.root();
    if (root.roles.find(kTimestampRole)->second != old_timestamp ||
        root.roles.find(kSnapshotRole)->second != old_snapshot) {
        if (auto s = folder_->remove(kTimestampRole); !s)
            return s;
        if (auto s = folder_->remove(kSnapshotRole); !s)
            return s;
    }
    return trusted_.check_root_current();
}

Status TufClient::load_timestamp() {
    // The stored timestamp, if it still verifies, is the reference against rollback; one that
    // does not (new keys, expired) is simply not the final word.
    if (auto stored = folder_->read(kTimestampRole, kMaxTimestampLength); stored && *stored)
        (void)trusted_.update_timestamp(**stored);
    auto bytes =
        fetcher_->fetch(metadata_file_url(kTimestampRole, std::nullopt), kMaxTimestampLength);
    if (!bytes)
        return fail(std::move(bytes.error()));
    auto outcome = trusted_.update_timestamp(*bytes);
    if (!outcome)
        return fail(std::move(outcome.error()));
    if (*outcome == TrustedMetadata::Outcome::same_version)
        return {};
    return folder_->write(kTimestampRole, *bytes);
}

Status TufClient::load_snapshot() {
    if (auto stored = folder_->read(kSnapshotRole, kMaxSnapshotLength); stored && *stored) {
        if (trusted_.update_snapshot(**stored, true))
            return {};
    }
    const MetaFile& described = trusted_.timestamp()->snapshot;
    const auto version = trusted_.root().consistent_snapshot
                             ? std::optional<std::uint64_t>(described.version)
                             : std::nullopt;
    auto bytes = fetcher_->fetch(metadata_file_url(kSnapshotRole, version),
                                 described.length.value_or(kMaxSnapshotLength));
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (auto s = trusted_.update_snapshot(*bytes, false); !s)
        return s;
    return folder_->write(kSnapshotRole, *bytes);
}

Result<const Targets*> TufClient::load_targets(const std::string& role,
                                               const std::string& delegator) {
    if (const Targets* loaded = trusted_.targets(role))
        return loaded;
    if (auto stored = folder_->read(role, kMaxTargetsLength); stored && *stored) {
        if (trusted_.update_targets(**stored, role, delegator))
            return trusted_.targets(role);
    }
    const Snapshot* snapshot = trusted_.snapshot();
    if (snapshot == nullptr)
        return fail("targets need a trusted snapshot first");
    auto described = snapshot->meta.find(role + ".json");
    if (described == snapshot->meta.end())
        return fail("role " + role + " is delegated but the snapshot does not list it");
    const auto version = trusted_.root().consistent_snapshot
                             ? std::optional<std::uint64_t>(described->second.version)
                             : std::nullopt;
    auto bytes = fetcher_->fetch(metadata_file_url(role, version),
                                 described->second.length.value_or(kMaxTargetsLength));
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (auto s = trusted_.update_targets(*bytes, role, delegator); !s)
        return fail(std::move(s.error()));
    if (auto s = folder_->write(role, *bytes); !s)
        return fail(std::move(s.error()));
    return trusted_.targets(role);
}

Result<std::optional<TargetFile>> TufClient::find_target(std::string_view path) {
    if (!refreshed_) {
        if (auto s = refresh(); !s)
            return fail(std::move(s.error()));
    }
    // Pre-order, depth first: a role's delegations are searched, in their order, before its
    // later siblings; a terminating match drops every role still waiting.
    std::vector<std::pair<std::string, std::string>> waiting{
        {std::string(kTargetsRole), std::string(kRootRole)}};
    std::set<std::string> visited;
    std::uint64_t visits_left = kMaxDelegationsVisited;
    while (visits_left > 0 && !waiting.empty()) {
        auto [role, delegator] = std::move(waiting.back());
        waiting.pop_back();
        if (visited.contains(role))
            continue;
        auto targets = load_targets(role, delegator);
        if (!targets)
            return fail(std::move(targets.error()));
        auto listed = (*targets)->targets.find(path);
        if (listed != (*targets)->targets.end())
            return std::optional<TargetFile>(listed->second);
        visited.insert(role);
        --visits_left;
        if (!(*targets)->delegations)
            continue;
        std::vector<std::pair<std::string, std::string>> children;
        for (RoleForTarget& child : roles_for_target(*(*targets)->delegations, path)) {
            children.emplace_back(std::move(child.name), role);
            if (child.terminating) {
                waiting.clear();
                break;
            }
        }
        waiting.insert(waiting.end(), children.rbegin(), children.rend());
    }
    return std::optional<TargetFile>{};
}

std::string TufClient::target_url(std::string_view target_base_url, std::string_view path,
                                  const TargetFile& file) const {
    std::string name(path);
    if (trusted_.root().consistent_snapshot && !file.hashes.empty()) {
        const std::size_t slash = name.rfind('/');
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        name.insert(base, file.hashes.begin()->second + ".");
    }
    return with_slash(target_base_url) + quote_path(name);
}

Result<std::string> TufClient::download_target(std::string_view target_base_url,
                                               std::string_view path, const TargetFile& file) {
    auto bytes = fetcher_->fetch(target_url(target_base_url, path, file), file.length);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (auto s = check_length_and_hashes(*bytes, file.length, file.hashes,
                                         "target " + std::string(path));
        !s)
        return fail(std::move(s.error()));
    return bytes;
}

}  // namespace brenmoor::trust
