#include "trust/trusted_metadata.hpp"

#include "trust/delegation_match.hpp"
#include "trust/signed_envelope.hpp"

namespace brenmoor::trust {
namespace {

std::string version_text(std::uint64_t version) {
    return "version " + std::to_string(version);
}

Error expired(std::string_view role, UnixTime expires) {
    return Error{std::string(role) + " metadata expired at " + format_utc_time(expires)};
}

}  // namespace

Result<TrustedMetadata> TrustedMetadata::from_root(std::string_view bytes, UnixTime now) {
    auto envelope = read_envelope(bytes);
    if (!envelope)
        return fail("trusted root: " + envelope.error().message);
    auto root = read_root(envelope->signed_part);
    if (!root)
        return fail("trusted root: " + root.error().message);
    if (auto s = check_threshold(*envelope, root->keys, root->roles.find(kRootRole)->second,
                                 "trusted root");
        !s)
        return fail(std::move(s.error()));
    return TrustedMetadata(std::move(*root), now);
}

const Targets* TrustedMetadata::targets(std::string_view role) const {
    auto found = targets_.find(role);
    return found == targets_.end() ? nullptr : &found->second;
}

Status TrustedMetadata::update_root(std::string_view bytes) {
    if (timestamp_)
        return fail("the root cannot change once a timestamp is trusted");
    auto envelope = read_envelope(bytes);
    if (!envelope)
        return fail("root: " + envelope.error().message);
    auto next = read_root(envelope->signed_part);
    if (!next)
        return fail("root: " + next.error().message);
    if (auto s = check_threshold(*envelope, root_.keys, root_.roles.find(kRootRole)->second,
                                 "new root (by the trusted root's keys)");
        !s)
        return s;
    if (next->version != root_.version + 1) {
        return fail("root " + version_text(next->version) + " where " +
                    version_text(root_.version + 1) + " was expected");
    }
    if (auto s = check_threshold(*envelope, next->keys, next->roles.find(kRootRole)->second,
                                 "new root (by its own keys)");
        !s)
        return s;
    root_ = std::move(*next);
    return {};
}

Status TrustedMetadata::check_root_current() const {
    if (now_ >= root_.expires)
        return fail(expired(kRootRole, root_.expires));
    return {};
}

Result<TrustedMetadata::Outcome> TrustedMetadata::update_timestamp(std::string_view bytes) {
    if (snapshot_)
        return fail("the timestamp cannot change once a snapshot is trusted");
    if (auto s = check_root_current(); !s)
        return fail(std::move(s.error()));
    auto envelope = read_envelope(bytes);
    if (!envelope)
        return fail("timestamp: " + envelope.error().message);
    auto next = read_timestamp(envelope->signed_part);
    if (!next)
        return fail("timestamp: " + next.error().message);
    if (auto s = check_threshold(*envelope, root_.keys, root_.roles.find(kTimestampRole)->second,
                                 kTimestampRole);
        !s)
        return fail(std::move(s.error()));
    if (timestamp_) {
        if (next->version < timestamp_->version) {
            return fail("timestamp " + version_text(next->version) + " is older than the trusted " +
                        version_text(timestamp_->version));
        }
        if (next->version == timestamp_->version)
            return Outcome::same_version;
        if (next->snapshot.version < timestamp_->snapshot.version) {
            return fail("timestamp names snapshot " + version_text(next->snapshot.version) +
                        ", older than the trusted " + version_text(timestamp_->snapshot.version));
        }
    }
    timestamp_ = std::move(*next);
    if (auto s = check_timestamp_current(); !s)
        return fail(std::move(s.error()));
    return Outcome::accepted;
}

Status TrustedMetadata::check_timestamp_current() const {
    if (now_ >= timestamp_->expires)
        return fail(expired(kTimestampRole, timestamp_->expires));
    return {};
}

Status TrustedMetadata::update_snapshot(std::string_view bytes, bool stored) {
    if (!timestamp_)
        return fail("a snapshot needs a trusted timestamp first");
    if (!targets_.empty())
        return fail("the snapshot cannot change once targets are trusted");
    if (auto s = check_timestamp_current(); !s)
        return s;
    const MetaFile& described = timestamp_->snapshot;
    if (!stored) {
        if (auto s = check_length_and_hashes(bytes, described.length, described.hashes, "snapshot");
            !s)
            return s;
    }
    auto envelope = read_envelope(bytes);
    if (!envelope)
        return fail("snapshot: " + envelope.error().message);
    auto next = read_snapshot(envelope->signed_part);
    if (!next)
        return fail("snapshot: " + next.error().message);
    if (auto s = check_threshold(*envelope, root_.keys, root_.roles.find(kSnapshotRole)->second,
                                 kSnapshotRole);
        !s)
        return s;
    if (snapshot_) {
        for (const auto& [name, file] : snapshot_->meta) {
            auto now_listed = next->meta.find(name);
            if (now_listed == next->meta.end())
                return fail("the new snapshot no longer lists " + name);
            if (now_listed->second.version < file.version) {
                return fail("snapshot lists " + name + " at " +
                            version_text(now_listed->second.version) + ", older than the trusted " +
                            version_text(file.version));
            }
        }
    }
    snapshot_ = std::move(*next);
    return check_snapshot_current();
}

Status TrustedMetadata::check_snapshot_current() const {
    if (now_ >= snapshot_->expires)
        return fail(expired(kSnapshotRole, snapshot_->expires));
    if (snapshot_->version != timestamp_->snapshot.version) {
        return fail("snapshot " + version_text(snapshot_->version) + " where the timestamp names " +
                    version_text(timestamp_->snapshot.version));
    }
    return {};
}

Status TrustedMetadata::update_targets(std::string_view bytes, std::string_view role,
                                       std::string_view delegator) {
    if (!snapshot_)
        return fail("targets need a trusted snapshot first");
    if (auto s = check_snapshot_current(); !s)
        return s;
    const KeyTable* keys = nullptr;
    const RoleKeys* role_keys = nullptr;
    if (delegator == kRootRole) {
        if (role != kTargetsRole)
            return fail("root delegates only the targets role");
        keys = &root_.keys;
        role_keys = &root_.roles.find(kTargetsRole)->second;
    } else {
        const Targets* parent = targets(delegator);
        if (parent == nullptr || !parent->delegations)
            return fail(std::string(delegator) + " delegates no role " + std::string(role));
        const Delegations& delegations = *parent->delegations;
        keys = &delegations.keys;
        if (delegations.succinct && is_succinct_bin(*delegations.succinct, role))
            role_keys = &delegations.succinct->keys;
        for (const DelegatedRole& delegated : delegations.roles) {
            if (delegated.name == role)
                role_keys = &delegated.keys;
        }
        if (role_keys == nullptr)
            return fail(std::string(delegator) + " delegates no role " + std::string(role));
    }
    auto described = snapshot_->meta.find(std::string(role) + ".json");
    if (described == snapshot_->meta.end())
        return fail("the snapshot does not list " + std::string(role));
    const std::string what(role);
    if (auto s = check_length_and_hashes(bytes, described->second.length, described->second.hashes,
                                         what);
        !s)
        return s;
    auto envelope = read_envelope(bytes);
    if (!envelope)
        return fail(what + ": " + envelope.error().message);
    auto next = read_targets(envelope->signed_part);
    if (!next)
        return fail(what + ": " + next.error().message);
    if (auto s = check_threshold(*envelope, *keys, *role_keys, role); !s)
        return s;
    if (next->version != described->second.version) {
        return fail(what + " " + version_text(next->version) + " where the snapshot names " +
                    version_text(described->second.version));
    }
    if (now_ >= next->expires)
        return fail(expired(role, next->expires));
    targets_.insert_or_assign(what, std::move(*next));
    return {};
}

}  // namespace brenmoor::trust
