#include "tools/publish/tuf_repository.hpp"

#include <set>

#include "platform/path_text.hpp"
#include "tools/publish/object_store.hpp"
#include "tools/publish/tuf_keys.hpp"
#include "trust/canonical_json.hpp"
#include "trust/digest.hpp"
#include "trust/metadata_folder.hpp"
#include "trust/metadata_limits.hpp"
#include "trust/metadata_writing.hpp"

namespace brenmoor::publish {
namespace {

constexpr std::string_view kSpecVersion = "1.0.31";
constexpr std::string_view kPeriodsFile = "periods.json";
constexpr std::string_view kMissingRole = "the TUF repository has no ";
constexpr std::string_view kNeedsKeys = " needs signatures by ";
constexpr std::string_view kOfItsKeys = " of its keys (";
constexpr std::string_view kGiveKeys = "); give them with --key";
constexpr std::string_view kUnreadablePeriods = "unreadable expiry periods: ";
constexpr trust::UnixTime kDay = 86400;

platform::Path tuf_dir(const platform::Path& server_dir) {
    return server_dir / kTufFolder;
}

Result<ServedRole> read_role(platform::FileSystem& fs, const platform::Path& file,
                             std::string_view name, std::uint64_t limit) {
    auto bytes = trust::read_regular_file(fs, file, limit);
    if (!bytes)
        return fail(std::move(bytes.error()));
    if (!*bytes)
        return fail(std::string(kMissingRole) + platform::utf8_text(file));
    auto envelope = trust::read_envelope(**bytes);
    if (!envelope)
        return fail(platform::utf8_text(file) + ": " + envelope.error().message);
    ServedRole role;
    role.name = name;
    role.bytes = std::move(**bytes);
    role.signed_part = envelope->signed_part;
    for (const auto& signature : envelope->signatures)
        role.signed_by.push_back(signature.keyid);
    return role;
}

// Keeps only the signatures that verify with the role's keys, and fails below the threshold.
Status check_signed(ServedRole& role, const trust::Root& root, const platform::Path& file) {
    auto envelope = trust::read_envelope(role.bytes);
    const trust::RoleKeys& keys = root.roles.find(role.name)->second;
    if (auto s = trust::check_threshold(*envelope, root.keys, keys, role.name); !s)
        return fail(platform::utf8_text(file) + ": " + s.error().message);
    std::vector<std::string> valid;
    for (const auto& signature : envelope->signatures) {
        auto key = root.keys.find(signature.keyid);
        if (key != root.keys.end() &&
            trust::verify_signature(key->second, signature.sig, envelope->canonical_signed))
            valid.push_back(signature.keyid);
    }
    role.signed_by = std::move(valid);
    return {};
}

trust::JsonNode hashes_json(std::string_view bytes) {
    return trust::json_object(
        {{"sha256", trust::json_text(trust::hex_digest("sha256", bytes).value_or(""))}});
}

trust::JsonNode meta_json(const ServedRole& role) {
    return trust::json_object({{"hashes", hashes_json(role.bytes)},
                               {"length", trust::json_number(role.bytes.size())},
                               {"version", trust::json_number(role.version)}});
}

// The version, expiry and type every role's signed part carries.
void set_head(trust::JsonNode& signed_part, std::string_view type, std::uint64_t version,
              trust::UnixTime expires) {
    if (signed_part.kind != trust::JsonNode::Kind::object)
        signed_part = trust::json_object({});
    trust::set_member(signed_part, "_type", trust::json_text(type));
    trust::set_member(signed_part, "spec_version", trust::json_text(kSpecVersion));
    trust::set_member(signed_part, "version", trust::json_number(version));
    trust::set_member(signed_part, "expires", trust::json_text(trust::format_utc_time(expires)));
}

std::uint64_t number_of(const trust::JsonNode* node, std::uint64_t fallback) {
    if (node == nullptr || node->kind != trust::JsonNode::Kind::number)
        return fallback;
    return std::stoull(node->text);
}

}  // namespace

bool has_repository(platform::FileSystem& fs, const platform::Path& server_dir) {
    return fs.attributes(tuf_dir(server_dir) / "root.json").has_value();
}

Result<ExpiryPeriods> read_periods(platform::FileSystem& fs, const platform::Path& file) {
    auto bytes = trust::read_regular_file(fs, file, trust::kMaxTimestampLength);
    if (!bytes)
        return fail(std::move(bytes.error()));
    ExpiryPeriods periods;
    if (!*bytes)
        return periods;
    auto tree = trust::parse_json(**bytes);
    if (!tree || !tree->is_object())
        return fail(std::string(kUnreadablePeriods) + platform::utf8_text(file));
    periods.root = number_of(tree->find("root"), periods.root);
    periods.targets = number_of(tree->find("targets"), periods.targets);
    periods.snapshot = number_of(tree->find("snapshot"), periods.snapshot);
    periods.timestamp = number_of(tree->find("timestamp"), periods.timestamp);
    return periods;
}

std::string periods_json(const ExpiryPeriods& periods) {
    auto node = trust::json_object({{"root", trust::json_number(periods.root)},
                                    {"snapshot", trust::json_number(periods.snapshot)},
                                    {"targets", trust::json_number(periods.targets)},
                                    {"timestamp", trust::json_number(periods.timestamp)}});
    return trust::canonical_json(node).value_or("") + "\n";
}

Result<Repository> load_repository(platform::FileSystem& fs, const platform::Path& server_dir) {
    const platform::Path folder = tuf_dir(server_dir);
    Repository repository;
    auto root = read_role(fs, folder / "root.json", trust::kRootRole, trust::kMaxRootLength);
    if (!root)
        return fail(root.error());
    auto read_root = trust::read_root(root->signed_part);
    if (!read_root)
        return fail(platform::utf8_text(folder / "root.json") + ": " + read_root.error().message);
    repository.root = std::move(*read_root);
    root->version = repository.root.version;
    root->expires = repository.root.expires;
    if (auto s = check_signed(*root, repository.root, folder / "root.json"); !s)
        return fail(s.error());
    repository.root_role = std::move(*root);

    auto timestamp =
        read_role(fs, folder / "timestamp.json", trust::kTimestampRole, trust::kMaxTimestampLength);
    if (!timestamp)
        return fail(timestamp.error());
    auto read_timestamp = trust::read_timestamp(timestamp->signed_part);
    if (!read_timestamp)
        return fail(read_timestamp.error());
    timestamp->version = read_timestamp->version;
    timestamp->expires = read_timestamp->expires;
    if (auto s = check_signed(*timestamp, repository.root, folder / "timestamp.json"); !s)
        return fail(s.error());

    const platform::Path snapshot_file =
        folder / (std::to_string(read_timestamp->snapshot.version) + ".snapshot.json");
    auto snapshot = read_role(fs, snapshot_file, trust::kSnapshotRole, trust::kMaxSnapshotLength);
    if (!snapshot)
        return fail(snapshot.error());
    auto read_snapshot = trust::read_snapshot(snapshot->signed_part);
    if (!read_snapshot)
        return fail(read_snapshot.error());
    snapshot->version = read_snapshot->version;
    snapshot->expires = read_snapshot->expires;
    if (auto s = check_signed(*snapshot, repository.root, snapshot_file); !s)
        return fail(s.error());

    auto listed = read_snapshot->meta.find("targets.json");
    if (listed == read_snapshot->meta.end())
        return fail(platform::utf8_text(snapshot_file) + ": no targets.json");
    const platform::Path targets_file =
        folder / (std::to_string(listed->second.version) + ".targets.json");
    auto targets = read_role(fs, targets_file, trust::kTargetsRole, trust::kMaxTargetsLength);
    if (!targets)
        return fail(targets.error());
    auto read_targets = trust::read_targets(targets->signed_part);
    if (!read_targets)
        return fail(read_targets.error());
    targets->version = read_targets->version;
    targets->expires = read_targets->expires;
    if (auto s = check_signed(*targets, repository.root, targets_file); !s)
        return fail(s.error());

    repository.timestamp = std::move(*timestamp);
    repository.snapshot = std::move(*snapshot);
    repository.targets = std::move(*targets);
    auto periods = read_periods(fs, server_dir / kPublisherFolder / kPeriodsFile);
    if (!periods)
        return fail(periods.error());
    repository.periods = *periods;
    return repository;
}

Result<ServedRole> sign_role(std::string_view name, trust::JsonNode signed_part,
                             const trust::RoleKeys& role, const SigningKeys& keys,
                             const trust::KeyTable& listed) {
    auto canonical = trust::canonical_json(signed_part);
    if (!canonical)
        return fail(std::move(canonical.error()));
    std::vector<trust::Signature> signatures;
    std::vector<std::string> signed_by;
    for (const std::string& keyid : role.keyids) {
        auto entry = listed.find(keyid);
        if (entry == listed.end())
            continue;
        for (const auto& key : keys) {
            if (key.public_key() != entry->second)
                continue;
            auto sig = key.sign(*canonical);
            if (!sig)
                return fail(std::move(sig.error()));
            signatures.push_back(trust::Signature{keyid, std::move(*sig)});
            signed_by.push_back(keyid);
            break;
        }
    }
    if (signatures.size() < role.threshold) {
        std::string message = std::string(name) + std::string(kNeedsKeys) +
                              std::to_string(role.threshold) + std::string(kOfItsKeys);
        for (std::size_t i = 0; i < role.keyids.size(); ++i)
            message += (i ? ", " : "") + short_keyid(role.keyids[i]);
        return fail(message + std::string(kGiveKeys));
    }
    auto text = trust::metadata_file_text(signed_part, signatures);
    if (!text)
        return fail(std::move(text.error()));
    ServedRole served;
    served.name = name;
    served.signed_by = std::move(signed_by);
    served.bytes = std::move(*text);
    served.version = number_of(signed_part.find("version"), 0);
    if (const auto* expires = signed_part.find("expires"))
        served.expires = trust::parse_utc_time(expires->text).value_or(0);
    served.signed_part = std::move(signed_part);
    served.signed_now = true;
    return served;
}

Status check_keys_for(const trust::Root& root, const std::vector<std::string_view>& roles,
                      const SigningKeys& keys) {
    for (std::string_view name : roles) {
        auto role = root.roles.find(name);
        if (auto signed_role =
                sign_role(name, trust::json_object({}), role->second, keys, root.keys);
            !signed_role)
            return fail(signed_role.error());
    }
    return {};
}

trust::JsonNode next_targets(const Repository& repository, const std::vector<NewTarget>& added,
                             trust::UnixTime now) {
    trust::JsonNode signed_part = repository.targets.signed_part;
    set_head(signed_part, trust::kTargetsRole, repository.targets.version + 1,
             now + static_cast<trust::UnixTime>(repository.periods.targets) * kDay);
    trust::JsonNode targets = signed_part.find("targets") != nullptr ? *signed_part.find("targets")
                                                                     : trust::json_object({});
    for (const NewTarget& target : added) {
        trust::set_member(
            targets, target.path,
            trust::json_object({{"hashes", hashes_json(target.bytes)},
                                {"length", trust::json_number(target.bytes.size())}}));
    }
    trust::set_member(signed_part, "targets", std::move(targets));
    return signed_part;
}

trust::JsonNode next_snapshot(const Repository& repository, const ServedRole& targets,
                              trust::UnixTime now) {
    trust::JsonNode signed_part = repository.snapshot.signed_part;
    set_head(signed_part, trust::kSnapshotRole, repository.snapshot.version + 1,
             now + static_cast<trust::UnixTime>(repository.periods.snapshot) * kDay);
    trust::JsonNode meta =
        signed_part.find("meta") != nullptr ? *signed_part.find("meta") : trust::json_object({});
    trust::set_member(meta, "targets.json", meta_json(targets));
    trust::set_member(signed_part, "meta", std::move(meta));
    return signed_part;
}

trust::JsonNode next_timestamp(const Repository& repository, const ServedRole& snapshot,
                               trust::UnixTime now) {
    trust::JsonNode signed_part;
    set_head(signed_part, trust::kTimestampRole, repository.timestamp.version + 1,
             now + static_cast<trust::UnixTime>(repository.periods.timestamp) * kDay);
    trust::set_member(signed_part, "meta",
                      trust::json_object({{"snapshot.json", meta_json(snapshot)}}));
    return signed_part;
}

Result<std::vector<ServedRole>> sign_new_target(const Repository& repository,
                                                const NewTarget& target, const SigningKeys& keys,
                                                trust::UnixTime now) {
    const trust::Root& root = repository.root;
    auto role_keys = [&](std::string_view name) -> const trust::RoleKeys& {
        return root.roles.find(name)->second;
    };
    auto targets = sign_role(trust::kTargetsRole, next_targets(repository, {target}, now),
                             role_keys(trust::kTargetsRole), keys, root.keys);
    if (!targets)
        return fail(targets.error());
    auto snapshot = sign_role(trust::kSnapshotRole, next_snapshot(repository, *targets, now),
                              role_keys(trust::kSnapshotRole), keys, root.keys);
    if (!snapshot)
        return fail(snapshot.error());
    auto timestamp = sign_role(trust::kTimestampRole, next_timestamp(repository, *snapshot, now),
                               role_keys(trust::kTimestampRole), keys, root.keys);
    if (!timestamp)
        return fail(timestamp.error());
    return std::vector<ServedRole>{std::move(*targets), std::move(*snapshot),
                                   std::move(*timestamp)};
}

void take_roles(Repository& repository, std::vector<ServedRole> roles) {
    for (ServedRole& role : roles) {
        if (role.name == trust::kRootRole)
            repository.root_role = std::move(role);
        else if (role.name == trust::kTargetsRole)
            repository.targets = std::move(role);
        else if (role.name == trust::kSnapshotRole)
            repository.snapshot = std::move(role);
        else
            repository.timestamp = std::move(role);
    }
}

std::string describe_repository(const Repository& repository) {
    std::string out;
    for (const ServedRole* role : {&repository.root_role, &repository.targets, &repository.snapshot,
                                   &repository.timestamp}) {
        std::string line = "  " + role->name;
        line.resize(std::max<std::size_t>(line.size() + 1, 13), ' ');
        line += "version " + std::to_string(role->version) + ", expires " +
                trust::format_utc_time(role->expires) + ", signed " +
                (role->signed_now ? "now " : "") + "by ";
        for (std::size_t i = 0; i < role->signed_by.size(); ++i)
            line += (i ? ", " : "") + short_keyid(role->signed_by[i]);
        auto keys = repository.root.roles.find(role->name);
        if (keys != repository.root.roles.end())
            line += " (threshold " + std::to_string(keys->second.threshold) + " of " +
                    std::to_string(keys->second.keyids.size()) + ")";
        out += line + "\n";
    }
    return out;
}

std::string manifest_target(std::string_view platform) {
    return "v1/" + std::string(platform) + "/manifest.json";
}

platform::Path target_file(const platform::Path& server_dir, std::string_view target_path,
                           std::string_view target_bytes) {
    platform::Path path = server_dir / kTargetsFolder / platform::path_of_utf8(target_path);
    const std::string name = trust::hex_digest("sha256", target_bytes).value_or("") + "." +
                             platform::utf8_text(path.filename());
    return path.parent_path() / platform::path_of_utf8(name);
}

Status write_durably(platform::FileSystem& fs, const platform::Path& path, std::string_view bytes) {
    if (auto s = fs.create_directories(path.parent_path()); !s)
        return s;
    const platform::Path temp = temporary_sibling(path);
    if (auto s = platform::write_file_durably(fs, temp, bytes); !s) {
        (void)fs.remove(temp);
        return s;
    }
    if (auto s = fs.rename(temp, path); !s) {
        (void)fs.remove(temp);
        return s;
    }
    return fs.sync_directory(path.parent_path());
}

Status write_roles(platform::FileSystem& fs, const platform::Path& server_dir,
                   const std::vector<ServedRole>& roles) {
    const platform::Path folder = tuf_dir(server_dir);
    for (const ServedRole& role : roles) {
        const std::string versioned = std::to_string(role.version) + "." + role.name + ".json";
        if (role.name == trust::kTimestampRole) {
            if (auto s = write_durably(fs, folder / "timestamp.json", role.bytes); !s)
                return s;
            continue;
        }
        if (auto s = write_durably(fs, folder / versioned, role.bytes); !s)
            return s;
        if (role.name == trust::kRootRole) {
            if (auto s = write_durably(fs, folder / "root.json", role.bytes); !s)
                return s;
        }
    }
    return {};
}

}  // namespace brenmoor::publish
