#include "tools/publish/tuf_commands.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "metadata/manifest.hpp"
#include "platform/profile.hpp"
#include "tools/publish/manifest_history.hpp"
#include "tools/publish/tuf_keys.hpp"
#include "trust/canonical_json.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/metadata_limits.hpp"
#include "trust/metadata_writing.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kStagedRoot = "staged-root.json";
constexpr std::string_view kStagedPeriods = "staged-periods.json";
constexpr std::string_view kPeriods = "periods.json";
constexpr std::string_view kSpecVersion = "1.0.31";
constexpr std::string_view kAlreadyThere =
    "the tree has a TUF repository already; change its keys with --root-stage";
constexpr std::string_view kNoRepository =
    "the tree has no TUF repository (tuf/root.json); create one with --tuf-init";
constexpr std::string_view kRoleNeedsKeys = "a new repository needs keys for the role ";
constexpr std::string_view kBadThreshold = ": the threshold must be between 1 and its ";
constexpr std::string_view kNothingStaged = "no root is staged; stage one with --root-stage";
constexpr std::string_view kNotARootKey = ": not a root key of the staged root or the served one";
constexpr std::string_view kStagedVersion = "the staged root is not one version above the served";
constexpr std::array<std::string_view, 4> kRoles{trust::kRootRole, trust::kTargetsRole,
                                                 trust::kSnapshotRole, trust::kTimestampRole};
constexpr trust::UnixTime kDay = 86400;

platform::Path publisher_dir(const platform::Path& server_dir) {
    return server_dir / kPublisherFolder;
}

ExpiryPeriods changed_periods(ExpiryPeriods periods, const RootRequest& request) {
    periods.root = request.root_days.value_or(periods.root);
    periods.targets = request.targets_days.value_or(periods.targets);
    periods.snapshot = request.snapshot_days.value_or(periods.snapshot);
    periods.timestamp = request.timestamp_days.value_or(periods.timestamp);
    return periods;
}

trust::JsonNode root_json(const trust::Root& root) {
    trust::JsonNode keys = trust::json_object({});
    trust::JsonNode roles = trust::json_object({});
    for (const auto& [name, role] : root.roles) {
        std::vector<trust::JsonNode> keyids;
        for (const auto& keyid : role.keyids) {
            keyids.push_back(trust::json_text(keyid));
            trust::set_member(keys, keyid, trust::key_json(root.keys.at(keyid)));
        }
        trust::set_member(roles, name,
                          trust::json_object({{"keyids", trust::json_array(std::move(keyids))},
                                              {"threshold", trust::json_number(role.threshold)}}));
    }
    return trust::json_object({{"_type", trust::json_text("root")},
                               {"consistent_snapshot", trust::json_boolean(true)},
                               {"expires", trust::json_text(trust::format_utc_time(root.expires))},
                               {"keys", std::move(keys)},
                               {"roles", std::move(roles)},
                               {"spec_version", trust::json_text(kSpecVersion)},
                               {"version", trust::json_number(root.version)}});
}

Status apply_changes(trust::Root& root, const RootRequest& request) {
    for (const auto& [name, change] : request.roles) {
        trust::RoleKeys& role = root.roles[name];
        if (!change.keys.empty()) {
            role.keyids.clear();
            for (const auto& key : change.keys) {
                const std::string keyid = trust::key_id(key);
                if (std::ranges::find(role.keyids, keyid) == role.keyids.end())
                    role.keyids.push_back(keyid);
                root.keys[keyid] = key;
            }
        }
        role.threshold = change.threshold.value_or(role.threshold);
        if (role.threshold < 1 || role.threshold > role.keyids.size())
            return fail(name + std::string(kBadThreshold) + std::to_string(role.keyids.size()) +
                        " keys");
    }
    // Keys no role lists any more leave the root.
    std::set<std::string> used;
    for (const auto& [name, role] : root.roles)
        used.insert(role.keyids.begin(), role.keyids.end());
    std::erase_if(root.keys, [&](const auto& entry) { return !used.contains(entry.first); });
    return {};
}

Status write_staged(platform::FileSystem& fs, const platform::Path& server_dir,
                    const std::string& root_text, const ExpiryPeriods& periods) {
    const platform::Path folder = publisher_dir(server_dir);
    if (auto s = write_durably(fs, folder / kStagedPeriods, periods_json(periods)); !s)
        return s;
    return write_durably(fs, folder / kStagedRoot, root_text);
}

struct Staged {
    trust::SignedEnvelope envelope;
    trust::Root root;
    ExpiryPeriods periods;
};

Result<Staged> read_staged(platform::FileSystem& fs, const platform::Path& server_dir) {
    const platform::Path folder = publisher_dir(server_dir);
    auto bytes = trust::read_regular_file(fs, folder / kStagedRoot, trust::kMaxRootLength);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!*bytes)
        return fail(std::string(kNothingStaged));
    auto envelope = trust::read_envelope(**bytes);
    if (!envelope)
        return fail(std::move(envelope.error()));
    auto root = trust::read_root(envelope->signed_part);
    if (!root)
        return fail(std::move(root.error()));
    auto periods = read_periods(fs, folder / kStagedPeriods);
    if (!periods)
        return fail(periods.error());
    return Staged{std::move(*envelope), std::move(*root), *periods};
}

// "root version 2, expires ...: signed by 1 of the 2 keys it needs; by 2 of the served root's 2"
std::string staged_line(const Staged& staged, const std::optional<trust::Root>& served) {
    auto count = [&](const trust::Root& root) {
        const trust::RoleKeys& role = root.roles.find(trust::kRootRole)->second;
        std::size_t valid = 0;
        for (const auto& keyid : role.keyids) {
            auto key = root.keys.find(keyid);
            for (const auto& signature : staged.envelope.signatures) {
                if (key != root.keys.end() && signature.keyid == keyid &&
                    trust::verify_signature(key->second, signature.sig,
                                            staged.envelope.canonical_signed))
                    ++valid;
            }
        }
        return std::to_string(valid) + " of the " + std::to_string(role.threshold) + " needed";
    };
    std::string line = "staged root version " + std::to_string(staged.root.version) + ", expires " +
                       trust::format_utc_time(staged.root.expires) +
                       ": signatures by its own root keys " + count(staged.root);
    if (served)
        line += ", by the served root's keys " + count(*served);
    line += "; signed by";
    for (const auto& signature : staged.envelope.signatures)
        line += " " + short_keyid(signature.keyid);
    return line + "\n";
}

Result<std::string> stage(platform::FileSystem& fs, const RootRequest& request, trust::Root root,
                          ExpiryPeriods periods, const std::optional<trust::Root>& served) {
    if (auto s = apply_changes(root, request); !s)
        return fail(s.error());
    periods = changed_periods(periods, request);
    root.expires = request.now + static_cast<trust::UnixTime>(periods.root) * kDay;
    auto text = trust::metadata_file_text(root_json(root), {});
    if (!text)
        return fail(std::move(text.error()));
    if (auto s = write_staged(fs, request.server_dir, *text, periods); !s)
        return fail(s.error());
    auto staged = read_staged(fs, request.server_dir);
    if (!staged)
        return fail(staged.error());
    return staged_line(*staged, served);
}

// Served manifests a new repository lists from the start.
std::vector<NewTarget> served_manifests(platform::FileSystem& fs,
                                        const platform::Path& server_dir) {
    std::vector<NewTarget> found;
    for (const platform::Profile* profile : platform::kKnownProfiles) {
        auto bytes = read_served_manifest(fs, server_dir / "v1" / profile->key);
        if (bytes && *bytes)
            found.push_back({manifest_target(profile->key), std::move(**bytes)});
    }
    return found;
}

}  // namespace

Result<std::string> create_repository(platform::FileSystem& fs, const RootRequest& request) {
    if (has_repository(fs, request.server_dir))
        return fail(std::string(kAlreadyThere));
    trust::Root root;
    root.version = 1;
    root.consistent_snapshot = true;
    for (std::string_view name : kRoles) {
        auto change = request.roles.find(name);
        if (change == request.roles.end() || change->second.keys.empty())
            return fail(std::string(kRoleNeedsKeys) + std::string(name));
        root.roles[std::string(name)] = {};
    }
    return stage(fs, request, std::move(root), ExpiryPeriods{}, std::nullopt);
}

Result<std::string> stage_root(platform::FileSystem& fs, const RootRequest& request) {
    if (!has_repository(fs, request.server_dir))
        return fail(std::string(kNoRepository));
    auto repository = load_repository(fs, request.server_dir);
    if (!repository)
        return fail(repository.error());
    trust::Root root = repository->root;
    root.version += 1;
    return stage(fs, request, std::move(root), repository->periods, repository->root);
}

Result<std::string> sign_staged_root(platform::FileSystem& fs, const platform::Path& server_dir,
                                     const SigningKeys& keys) {
    auto staged = read_staged(fs, server_dir);
    if (!staged)
        return fail(staged.error());
    std::optional<trust::Root> served;
    if (has_repository(fs, server_dir)) {
        auto repository = load_repository(fs, server_dir);
        if (!repository)
            return fail(repository.error());
        served = std::move(repository->root);
    }
    auto is_root_key = [](const trust::Root& root, const trust::SigningKey& key) {
        for (const auto& keyid : root.roles.find(trust::kRootRole)->second.keyids) {
            if (root.keys.at(keyid) == key.public_key())
                return std::optional<std::string>(keyid);
        }
        return std::optional<std::string>{};
    };
    std::vector<trust::Signature> signatures = staged->envelope.signatures;
    for (const auto& key : keys) {
        std::set<std::string> keyids;
        if (auto keyid = is_root_key(staged->root, key))
            keyids.insert(*keyid);
        if (served) {
            if (auto keyid = is_root_key(*served, key))
                keyids.insert(*keyid);
        }
        if (keyids.empty())
            return fail(short_keyid(key.keyid()) + std::string(kNotARootKey));
        auto sig = key.sign(staged->envelope.canonical_signed);
        if (!sig)
            return fail(sig.error());
        for (const auto& keyid : keyids) {
            std::erase_if(signatures, [&](const auto& s) { return s.keyid == keyid; });
            signatures.push_back({keyid, *sig});
        }
    }
    auto text = trust::metadata_file_text(staged->envelope.signed_part, signatures);
    if (!text)
        return fail(std::move(text.error()));
    if (auto s = write_durably(fs, publisher_dir(server_dir) / kStagedRoot, *text); !s)
        return fail(s.error());
    auto signed_staged = read_staged(fs, server_dir);
    if (!signed_staged)
        return fail(signed_staged.error());
    return staged_line(*signed_staged, served);
}

Result<std::string> publish_staged_root(platform::FileSystem& fs, const platform::Path& server_dir,
                                        const SigningKeys& keys, trust::UnixTime now) {
    auto staged = read_staged(fs, server_dir);
    if (!staged)
        return fail(staged.error());
    const trust::RoleKeys& own = staged->root.roles.find(trust::kRootRole)->second;
    if (auto s =
            trust::check_threshold(staged->envelope, staged->root.keys, own, "the staged root");
        !s)
        return fail(s.error());

    Repository repository;
    const bool create = !has_repository(fs, server_dir);
    std::vector<std::string_view> to_sign{trust::kTargetsRole, trust::kSnapshotRole,
                                          trust::kTimestampRole};
    if (!create) {
        auto served = load_repository(fs, server_dir);
        if (!served)
            return fail(served.error());
        repository = std::move(*served);
        const trust::Root& old = repository.root;
        if (staged->root.version != old.version + 1)
            return fail(std::string(kStagedVersion));
        if (auto s = trust::check_threshold(staged->envelope, old.keys,
                                            old.roles.find(trust::kRootRole)->second,
                                            "the staged root, by the served root's keys,");
            !s)
            return fail(s.error());
        // A role's new keys void what its old ones signed, and the roles that describe it.
        auto changed = [&](std::string_view name) {
            return staged->root.roles.find(name)->second != old.roles.find(name)->second;
        };
        to_sign.clear();
        if (changed(trust::kTargetsRole))
            to_sign = {trust::kTargetsRole, trust::kSnapshotRole, trust::kTimestampRole};
        else if (changed(trust::kSnapshotRole))
            to_sign = {trust::kSnapshotRole, trust::kTimestampRole};
        else if (changed(trust::kTimestampRole))
            to_sign = {trust::kTimestampRole};
    }
    repository.root = staged->root;
    repository.periods = staged->periods;
    if (auto s = check_keys_for(repository.root, to_sign, keys); !s)
        return fail(s.error());

    std::vector<NewTarget> targets =
        create ? served_manifests(fs, server_dir) : std::vector<NewTarget>{};
    std::vector<ServedRole> before_root;
    std::vector<ServedRole> after_root;
    const trust::KeyTable& listed = repository.root.keys;
    auto keys_of = [&](std::string_view name) -> const trust::RoleKeys& {
        return repository.root.roles.find(name)->second;
    };
    for (std::string_view name : to_sign) {
        trust::JsonNode signed_part =
            name == trust::kTargetsRole    ? next_targets(repository, targets, now)
            : name == trust::kSnapshotRole ? next_snapshot(repository, repository.targets, now)
                                           : next_timestamp(repository, repository.snapshot, now);
        auto role = sign_role(name, std::move(signed_part), keys_of(name), keys, listed);
        if (!role)
            return fail(role.error());
        (name == trust::kTimestampRole ? after_root : before_root).push_back(*role);
        take_roles(repository, {std::move(*role)});
    }
    ServedRole root;
    root.name = trust::kRootRole;
    root.version = staged->root.version;
    root.expires = staged->root.expires;
    root.bytes =
        *trust::metadata_file_text(staged->envelope.signed_part, staged->envelope.signatures);
    for (const auto& signature : staged->envelope.signatures)
        root.signed_by.push_back(signature.keyid);
    root.signed_now = true;
    repository.root_role = root;

    // Content first, then what names it; the root before the timestamp its new keys sign.
    for (const NewTarget& target : targets) {
        if (auto s =
                write_durably(fs, target_file(server_dir, target.path, target.bytes), target.bytes);
            !s)
            return fail(s.error());
    }
    if (auto s = write_roles(fs, server_dir, before_root); !s)
        return fail(s.error());
    if (auto s = write_roles(fs, server_dir, {root}); !s)
        return fail(s.error());
    if (auto s = write_roles(fs, server_dir, after_root); !s)
        return fail(s.error());
    const platform::Path folder = publisher_dir(server_dir);
    if (auto s = write_durably(fs, folder / kPeriods, periods_json(repository.periods)); !s)
        return fail(s.error());
    (void)fs.remove(folder / kStagedRoot);
    (void)fs.remove(folder / kStagedPeriods);
    return "published root version " + std::to_string(root.version) + "\n" +
           describe_repository(repository);
}

Result<std::string> refresh_timestamp(platform::FileSystem& fs, const platform::Path& server_dir,
                                      const SigningKeys& keys, trust::UnixTime now) {
    if (!has_repository(fs, server_dir))
        return fail(std::string(kNoRepository));
    auto repository = load_repository(fs, server_dir);
    if (!repository)
        return fail(repository.error());
    auto timestamp = sign_role(
        trust::kTimestampRole, next_timestamp(*repository, repository->snapshot, now),
        repository->root.roles.find(trust::kTimestampRole)->second, keys, repository->root.keys);
    if (!timestamp)
        return fail(timestamp.error());
    if (auto s = write_roles(fs, server_dir, {*timestamp}); !s)
        return fail(s.error());
    take_roles(*repository, {std::move(*timestamp)});
    return "signed a new timestamp\n" + describe_repository(*repository);
}

}  // namespace brenmoor::publish
