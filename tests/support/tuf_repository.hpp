#pragma once

// A small TUF repository for tests: keys made with OpenSSL, the four top-level roles and
// delegated ones kept as plain fields that a test changes, then signs and publishes version by
// version, and serves over a TestHttpServer as a static server would ("/metadata/N.role.json",
// "/metadata/timestamp.json", "/targets/HASH.name").

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_server.hpp"
#include "trust/key_verification.hpp"
#include "trust/utc_time.hpp"

namespace brenmoor::testing {

class TufKey {
  public:
    enum class Type { ed25519, ecdsa, rsa_pss, rsa_pkcs1 };
    // `keytype` replaces the usual name of the type (e.g. "ecdsa-sha2-nistp256").
    explicit TufKey(Type type = Type::ed25519, std::string keytype = {});

    trust::MetadataKey public_key() const { return public_key_; }
    // The key as root and delegations list it, canonical.
    std::string json() const;
    // The SHA-256 of json(), as TUF names keys.
    std::string keyid() const;
    std::string sign(std::string_view message) const;

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    Type type_;
    std::shared_ptr<EVP_PKEY> key_;
    trust::MetadataKey public_key_;
};

// Canonical JSON text of a string.
std::string json_string(std::string_view text);

struct TufRoleKeys {
    std::vector<std::string> keyids;
    std::uint64_t threshold = 1;
};

struct TufMeta {
    std::uint64_t version = 1;
    std::optional<std::uint64_t> length;
    std::map<std::string, std::string> hashes;
};

struct TufDelegation {
    std::string name;
    std::vector<std::string> keyids;
    std::uint64_t threshold = 1;
    bool terminating = false;
    std::optional<std::vector<std::string>> paths;
    std::optional<std::vector<std::string>> path_hash_prefixes;
};

// The fields of any role; each role's JSON uses the ones of its type.
struct TufRole {
    std::uint64_t version = 1;
    trust::UnixTime expires = 0;
    std::vector<std::string> signers;  // keyids that sign it
    // root
    bool consistent_snapshot = true;
    std::map<std::string, TufRoleKeys> roles;
    // timestamp and snapshot
    std::map<std::string, TufMeta> meta;
    // targets: path to {"hashes":...,"length":...}
    std::map<std::string, std::string> targets;
    std::optional<std::vector<TufDelegation>> delegations;
};

class TufRepository {
  public:
    // One key per top-level role (snapshot's ECDSA, the others' Ed25519), every role at
    // version 1 and published, expiring in 30 days.
    TufRepository();

    static trust::UnixTime now();
    static constexpr trust::UnixTime kDay = 86400;

    std::string add_key(TufKey::Type type = TufKey::Type::ed25519);
    // The key of `keyid` once more, under another keyid.
    void add_alias(const std::string& keyid, const std::string& alias) {
        keys_.emplace(alias, keys_.at(keyid));
    }

    // The role's signed form of its current fields.
    std::string sign(const std::string& role) const;
    // Serves the signed form as the role's current version, and lists it in the snapshot's or
    // the timestamp's meta (with its length and hash when `describe_length_and_hashes`).
    void publish(const std::string& role);
    // One version up, then publish.
    void bump(const std::string& role);
    // A new snapshot and a new timestamp naming it.
    void update_snapshot();
    // A new targets version (or of a delegated role), snapshot and timestamp.
    void update_targets(const std::string& role = "targets");

    // Adds the file to a targets role's list (not yet published) and serves its bytes.
    void add_target(const std::string& role, const std::string& path, const std::string& bytes);
    // Delegates from `from` to a new role signed by one new key, with an empty target list.
    void delegate(const std::string& from, TufDelegation delegation);
    // Replaces the bytes served for a target, leaving the metadata as it is.
    void serve_target_bytes(const std::string& path, const std::string& bytes);

    void serve(TestHttpServer& server);
    // Every file a static server holds for what is published, by URL path: the metadata below
    // `metadata_dir` ("N.role.json" for each version, "role.json" for the latest), the targets'
    // bytes below `targets_dir` under their names with and without the hash prefix.
    std::map<std::string, std::string> static_files(const std::string& metadata_dir,
                                                    const std::string& targets_dir) const;

    std::map<std::string, TufRole> roles;
    bool describe_length_and_hashes = false;
    // Role to version to signed bytes, as served.
    std::map<std::string, std::map<std::uint64_t, std::string>> published;
    std::map<std::string, std::string> latest;

  private:
    std::string keys_json(const std::vector<std::string>& keyids) const;
    std::string signed_json(const std::string& role) const;

    std::map<std::string, TufKey> keys_;
    // Target URL path (with and without the hash prefix) to bytes.
    std::map<std::string, std::string> target_bytes_;
    std::map<std::string, std::string> target_hash_;
};

}  // namespace brenmoor::testing
