#include "trust/role_metadata.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace brenmoor::trust {
namespace {

using Kind = JsonNode::Kind;

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "a boolean";
        case Kind::number:
            return "a number";
        case Kind::string:
            return "a string";
        case Kind::object:
            return "an object";
        case Kind::array:
            return "an array";
    }
    return {};
}

// The member of `object`, of the kind given; nullptr when absent and not required.
Result<const JsonNode*> member(const JsonNode& object, std::string_view key, Kind kind,
                               bool required = true) {
    const JsonNode* value = object.find(key);
    if (value == nullptr) {
        if (required)
            return fail("missing field `" + std::string(key) + "`");
        return nullptr;
    }
    if (value->kind != kind) {
        return fail("field `" + std::string(key) + "` is not " + std::string(kind_name(kind)));
    }
    return value;
}

Result<std::uint64_t> whole_number(const JsonNode& node, std::string_view what) {
    std::uint64_t value = 0;
    const std::string& text = node.text;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (node.kind != Kind::number || error != std::errc{} || end != text.data() + text.size())
        return fail("`" + std::string(what) + "` is not a whole number from 0 to 2^64-1");
    return value;
}

Result<std::uint64_t> number_member(const JsonNode& object, std::string_view key) {
    auto node = member(object, key, Kind::number);
    if (!node)
        return fail(std::move(node.error()));
    return whole_number(**node, key);
}

Result<std::string> string_member(const JsonNode& object, std::string_view key) {
    auto node = member(object, key, Kind::string);
    if (!node)
        return fail(std::move(node.error()));
    return (*node)->text;
}

Result<std::vector<std::string>> string_list(const JsonNode& list, std::string_view what) {
    std::vector<std::string> out;
    for (const JsonNode& element : list.elements) {
        if (element.kind != Kind::string)
            return fail("`" + std::string(what) + "` holds something other than strings");
        out.push_back(element.text);
    }
    return out;
}

struct Common {
    std::uint64_t version = 0;
    UnixTime expires = 0;
};

// `_type`, `spec_version` (major version 1), `version` (from 1) and `expires`.
Result<Common> read_common(const JsonNode& signed_part, std::string_view type) {
    if (!signed_part.is_object())
        return fail("the signed part is not an object");
    auto written_type = string_member(signed_part, "_type");
    if (!written_type)
        return fail(std::move(written_type.error()));
    if (*written_type != type)
        return fail("metadata of type " + *written_type + " where " + std::string(type) +
                    " was expected");
    auto format_version = string_member(signed_part, "spec_version");
    if (!format_version)
        return fail(std::move(format_version.error()));
    const std::size_t dots =
        static_cast<std::size_t>(std::count(format_version->begin(), format_version->end(), '.'));
    const bool well_formed = (dots == 1 || dots == 2) && format_version->front() != '.' &&
                             format_version->back() != '.' &&
                             format_version->find("..") == std::string::npos &&
                             std::all_of(format_version->begin(), format_version->end(),
                                         [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    if (!well_formed || !format_version->starts_with("1."))
        return fail("unsupported spec_version " + *format_version);
    Common common;
    auto version = number_member(signed_part, "version");
    if (!version)
        return fail(std::move(version.error()));
    if (*version == 0)
        return fail("`version` must be at least 1");
    common.version = *version;
    auto expires = string_member(signed_part, "expires");
    if (!expires)
        return fail(std::move(expires.error()));
    auto when = parse_utc_time(*expires);
    if (!when)
        return fail(std::move(when.error()));
    common.expires = *when;
    return common;
}

Result<Hashes> read_hashes(const JsonNode& node) {
    Hashes hashes;
    for (const auto& [algorithm, digest] : node.members) {
        if (digest.kind != Kind::string)
            return fail("hash " + algorithm + " is not a string");
        hashes.emplace(algorithm, digest.text);
    }
    if (hashes.empty())
        return fail("`hashes` is empty");
    return hashes;
}

Result<KeyTable> read_keys(const JsonNode& node) {
    KeyTable keys;
    for (const auto& [keyid, key] : node.members) {
        if (!key.is_object())
            return fail("key " + keyid + " is not an object");
        MetadataKey out;
        auto keytype = string_member(key, "keytype");
        auto scheme = string_member(key, "scheme");
        auto keyval = member(key, "keyval", Kind::object);
        if (!keytype || !scheme || !keyval)
            return fail("key " + keyid + ": " +
                        (!keytype  ? keytype.error()
                         : !scheme ? scheme.error()
                                   : keyval.error())
                            .message);
        auto value = string_member(**keyval, "public");
        if (!value)
            return fail("key " + keyid + ": " + value.error().message);
        keys.emplace(keyid, MetadataKey{*keytype, *scheme, *value});
    }
    return keys;
}

Result<RoleKeys> read_role_keys(const JsonNode& node, std::string_view role) {
    auto failed = [&](const Error& e) {
        return fail("role " + std::string(role) + ": " + e.message);
    };
    auto list = member(node, "keyids", Kind::array);
    if (!list)
        return failed(list.error());
    auto keyids = string_list(**list, "keyids");
    if (!keyids)
        return failed(keyids.error());
    if (std::set<std::string>(keyids->begin(), keyids->end()).size() != keyids->size())
        return failed(Error{"a keyid is listed twice"});
    auto threshold = number_member(node, "threshold");
    if (!threshold)
        return failed(threshold.error());
    if (*threshold == 0)
        return failed(Error{"`threshold` must be at least 1"});
    return RoleKeys{std::move(*keyids), *threshold};
}

Result<MetaFile> read_meta_file(const JsonNode& node, std::string_view name) {
    auto failed = [&](const Error& e) { return fail(std::string(name) + ": " + e.message); };
    if (!node.is_object())
        return failed(Error{"not an object"});
    MetaFile file;
    auto version = number_member(node, "version");
    if (!version)
        return failed(version.error());
    if (*version == 0)
        return failed(Error{"`version` must be at least 1"});
    file.version = *version;
    auto length = member(node, "length", Kind::number, false);
    if (!length)
        return failed(length.error());
    if (*length != nullptr) {
        auto value = whole_number(**length, "length");
        if (!value)
            return failed(value.error());
        file.length = *value;
    }
    auto hashes = member(node, "hashes", Kind::object, false);
    if (!hashes)
        return failed(hashes.error());
    if (*hashes != nullptr) {
        auto read = read_hashes(**hashes);
        if (!read)
            return failed(read.error());
        file.hashes = std::move(*read);
    }
    return file;
}

Result<DelegatedRole> read_delegated_role(const JsonNode& node) {
    if (!node.is_object())
        return fail("a delegated role is not an object");
    DelegatedRole role;
    auto name = string_member(node, "name");
    if (!name)
        return fail("delegated role: " + name.error().message);
    role.name = *name;
    auto keys = read_role_keys(node, role.name);
    if (!keys)
        return fail(std::move(keys.error()));
    role.keys = std::move(*keys);
    auto failed = [&](const Error& e) { return fail("role " + role.name + ": " + e.message); };
    auto terminating = member(node, "terminating", Kind::boolean);
    if (!terminating)
        return failed(terminating.error());
    role.terminating = (*terminating)->boolean;
    auto paths = member(node, "paths", Kind::array, false);
    auto prefixes = member(node, "path_hash_prefixes", Kind::array, false);
    if (!paths)
        return failed(paths.error());
    if (!prefixes)
        return failed(prefixes.error());
    if ((*paths != nullptr) == (*prefixes != nullptr))
        return failed(Error{"exactly one of `paths` and `path_hash_prefixes` must be given"});
    if (*paths != nullptr) {
        auto list = string_list(**paths, "paths");
        if (!list)
            return failed(list.error());
        role.paths = std::move(*list);
    } else {
        auto list = string_list(**prefixes, "path_hash_prefixes");
        if (!list)
            return failed(list.error());
        role.path_hash_prefixes = std::move(*list);
    }
    return role;
}

Result<SuccinctRoles> read_succinct_roles(const JsonNode& node) {
    if (!node.is_object())
        return fail("`succinct_roles` is not an object");
    SuccinctRoles out;
    auto keys = read_role_keys(node, "succinct_roles");
    if (!keys)
        return fail(std::move(keys.error()));
    out.keys = std::move(*keys);
    auto bits = number_member(node, "bit_length");
    if (!bits)
        return fail(std::move(bits.error()));
    if (*bits < 1 || *bits > 32)
        return fail("`bit_length` must be from 1 to 32");
    out.bit_length = static_cast<unsigned>(*bits);
    auto prefix = string_member(node, "name_prefix");
    if (!prefix)
        return fail(std::move(prefix.error()));
    out.name_prefix = *prefix;
    return out;
}

Result<Delegations> read_delegations(const JsonNode& node) {
    if (!node.is_object())
        return fail("`delegations` is not an object");
    Delegations out;
    auto keys = member(node, "keys", Kind::object);
    if (!keys)
        return fail(std::move(keys.error()));
    auto table = read_keys(**keys);
    if (!table)
        return fail(std::move(table.error()));
    out.keys = std::move(*table);
    auto roles = member(node, "roles", Kind::array, false);
    auto succinct = member(node, "succinct_roles", Kind::object, false);
    if (!roles)
        return fail(std::move(roles.error()));
    if (!succinct)
        return fail(std::move(succinct.error()));
    if ((*roles != nullptr) == (*succinct != nullptr))
        return fail("exactly one of `roles` and `succinct_roles` must be given");
    if (*succinct != nullptr) {
        auto read = read_succinct_roles(**succinct);
        if (!read)
            return fail(std::move(read.error()));
        out.succinct = std::move(*read);
        return out;
    }
    std::set<std::string> names;
    for (const JsonNode& element : (*roles)->elements) {
        auto role = read_delegated_role(element);
        if (!role)
            return fail(std::move(role.error()));
        // A top-level name would share its file with the top-level role.
        if (is_top_level_role(role->name))
            return fail("a delegated role may not be named " + role->name);
        if (!names.insert(role->name).second)
            return fail("role " + role->name + " is delegated twice");
        out.roles.push_back(std::move(*role));
    }
    return out;
}

}  // namespace

bool is_top_level_role(std::string_view name) {
    return name == kRootRole || name == kTimestampRole || name == kSnapshotRole ||
           name == kTargetsRole;
}

Result<Root> read_root(const JsonNode& signed_part) {
    auto common = read_common(signed_part, kRootRole);
    if (!common)
        return fail(std::move(common.error()));
    Root root;
    root.version = common->version;
    root.expires = common->expires;
    auto consistent = member(signed_part, "consistent_snapshot", Kind::boolean, false);
    if (!consistent)
        return fail(std::move(consistent.error()));
    root.consistent_snapshot = *consistent != nullptr && (*consistent)->boolean;
    auto keys = member(signed_part, "keys", Kind::object);
    if (!keys)
        return fail(std::move(keys.error()));
    auto table = read_keys(**keys);
    if (!table)
        return fail(std::move(table.error()));
    root.keys = std::move(*table);
    auto roles = member(signed_part, "roles", Kind::object);
    if (!roles)
        return fail(std::move(roles.error()));
    for (std::string_view name : {kRootRole, kTimestampRole, kSnapshotRole, kTargetsRole}) {
        auto role = member(**roles, name, Kind::object);
        if (!role)
            return fail("roles: " + role.error().message);
        auto role_keys = read_role_keys(**role, name);
        if (!role_keys)
            return fail(std::move(role_keys.error()));
        root.roles.emplace(std::string(name), std::move(*role_keys));
    }
    return root;
}

Result<Timestamp> read_timestamp(const JsonNode& signed_part) {
    auto common = read_common(signed_part, kTimestampRole);
    if (!common)
        return fail(std::move(common.error()));
    auto meta = member(signed_part, "meta", Kind::object);
    if (!meta)
        return fail(std::move(meta.error()));
    auto snapshot = member(**meta, "snapshot.json", Kind::object);
    if (!snapshot)
        return fail("meta: " + snapshot.error().message);
    auto file = read_meta_file(**snapshot, "snapshot.json");
    if (!file)
        return fail(std::move(file.error()));
    return Timestamp{common->version, common->expires, std::move(*file)};
}

Result<Snapshot> read_snapshot(const JsonNode& signed_part) {
    auto common = read_common(signed_part, kSnapshotRole);
    if (!common)
        return fail(std::move(common.error()));
    auto meta = member(signed_part, "meta", Kind::object);
    if (!meta)
        return fail(std::move(meta.error()));
    Snapshot snapshot{common->version, common->expires, {}};
    for (const auto& [name, node] : (*meta)->members) {
        auto file = read_meta_file(node, name);
        if (!file)
            return fail(std::move(file.error()));
        snapshot.meta.emplace(name, std::move(*file));
    }
    return snapshot;
}

Result<Targets> read_targets(const JsonNode& signed_part) {
    auto common = read_common(signed_part, kTargetsRole);
    if (!common)
        return fail(std::move(common.error()));
    Targets targets;
    targets.version = common->version;
    targets.expires = common->expires;
    auto files = member(signed_part, "targets", Kind::object);
    if (!files)
        return fail(std::move(files.error()));
    for (const auto& [path, node] : (*files)->members) {
        auto failed = [&](const Error& e) { return fail("target " + path + ": " + e.message); };
        if (!node.is_object())
            return failed(Error{"not an object"});
        auto length = number_member(node, "length");
        if (!length)
            return failed(length.error());
        auto hashes = member(node, "hashes", Kind::object);
        if (!hashes)
            return failed(hashes.error());
        auto read = read_hashes(**hashes);
        if (!read)
            return failed(read.error());
        targets.targets.emplace(path, TargetFile{*length, std::move(*read)});
    }
    auto delegations = member(signed_part, "delegations", Kind::object, false);
    if (!delegations)
        return fail(std::move(delegations.error()));
    if (*delegations != nullptr) {
        auto read = read_delegations(**delegations);
        if (!read)
            return fail(std::move(read.error()));
        targets.delegations = std::move(*read);
    }
    return targets;
}

}  // namespace brenmoor::trust
