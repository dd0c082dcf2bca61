#include "support/tuf_repository.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <ctime>

#include "trust/digest.hpp"

namespace brenmoor::testing {
namespace {

using Members = std::map<std::string, std::string>;

// std::map keeps keys in byte order, which is canonical JSON's order.
std::string object(const Members& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1)
            out += ",";
        out += json_string(key) + ":" + value;
    }
    return out + "}";
}

std::string array(const std::vector<std::string>& values) {
    std::string out = "[";
    for (const auto& value : values) {
        if (out.size() > 1)
            out += ",";
        out += value;
    }
    return out + "]";
}

std::string strings(const std::vector<std::string>& values) {
    std::vector<std::string> quoted;
    for (const auto& value : values)
        quoted.push_back(json_string(value));
    return array(quoted);
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

std::string role_keys(const TufRoleKeys& keys) {
    return object(
        {{"keyids", strings(keys.keyids)}, {"threshold", std::to_string(keys.threshold)}});
}

std::string meta(const TufMeta& file) {
    Members members{{"version", std::to_string(file.version)}};
    if (file.length)
        members["length"] = std::to_string(*file.length);
    if (!file.hashes.empty()) {
        Members hashes;
        for (const auto& [algorithm, digest] : file.hashes)
            hashes[algorithm] = json_string(digest);
        members["hashes"] = object(hashes);
    }
    return object(members);
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

TufKey::TufKey(Type type, std::string keytype) : type_(type) {
    EVP_PKEY* made = nullptr;
    switch (type) {
        case Type::ed25519:
            made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
            public_key_ = {"ed25519", "ed25519", {}};
            break;
        case Type::ecdsa:
            made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
            public_key_ = {"ecdsa", "ecdsa-sha2-nistp256", {}};
            break;
        case Type::rsa_pss:
        case Type::rsa_pkcs1:
            made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
            public_key_ = {
                "rsa", type == Type::rsa_pss ? "rsassa-pss-sha256" : "rsa-pkcs1v15-sha256", {}};
            break;
    }
    EXPECT_NE(made, nullptr);
    key_.reset(made, Free{});
    if (!keytype.empty())
        public_key_.keytype = keytype;
    if (type == Type::ed25519) {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(made, raw, &size);
        public_key_.public_value = hex(raw, size);
    } else {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, made);
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        public_key_.public_value.assign(data, static_cast<std::size_t>(size));
        BIO_free(bio);
    }
}

std::string TufKey::json() const {
    return object({{"keytype", json_string(public_key_.keytype)},
                   {"keyval", object({{"public", json_string(public_key_.public_value)}})},
                   {"scheme", json_string(public_key_.scheme)}});
}

std::string TufKey::keyid() const {
    return trust::hex_digest("sha256", json()).value_or("");
}

std::string TufKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* key_context = nullptr;
    const EVP_MD* digest = type_ == Type::ed25519 ? nullptr : EVP_sha256();
    EXPECT_EQ(EVP_DigestSignInit(context, &key_context, digest, nullptr, key_.get()), 1);
    if (type_ == Type::rsa_pss) {
        EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_DIGEST);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t size = 0;
    EVP_DigestSign(context, nullptr, &size, bytes, message.size());
    std::vector<unsigned char> signature(size);
    EXPECT_EQ(EVP_DigestSign(context, signature.data(), &size, bytes, message.size()), 1);
    EVP_MD_CTX_free(context);
    return hex(signature.data(), size);
}

trust::UnixTime TufRepository::now() {
    return std::time(nullptr);
}

TufRepository::TufRepository() {
    for (const char* role : {"root", "timestamp", "snapshot", "targets"}) {
        const std::string keyid = add_key(
            std::string_view(role) == "snapshot" ? TufKey::Type::ecdsa : TufKey::Type::ed25519);
        roles["root"].roles[role] = {{keyid}, 1};
        roles[role].signers = {keyid};
        roles[role].expires = now() + 30 * kDay;
    }
    roles["targets"];
    for (const char* role : {"targets", "snapshot", "timestamp", "root"})
        publish(role);
}

std::string TufRepository::add_key(TufKey::Type type) {
    TufKey key(type);
    std::string keyid = key.keyid();
    keys_.emplace(keyid, std::move(key));
    return keyid;
}

std::string TufRepository::keys_json(const std::vector<std::string>& keyids) const {
    Members members;
    for (const auto& keyid : keyids) {
        if (auto found = keys_.find(keyid); found != keys_.end())
            members[keyid] = found->second.json();
    }
    return object(members);
}

std::string TufRepository::signed_json(const std::string& name) const {
    const TufRole& role = roles.at(name);
    Members members{{"expires", json_string(trust::format_utc_time(role.expires))},
                    {"spec_version", json_string("1.0.31")},
                    {"version", std::to_string(role.version)}};
    if (name == "root") {
        members["_type"] = json_string("root");
        members["consistent_snapshot"] = role.consistent_snapshot ? "true" : "false";
        std::vector<std::string> all_keyids;
        Members role_members;
        for (const auto& [role_name, keys] : role.roles) {
            role_members[role_name] = role_keys(keys);
            all_keyids.insert(all_keyids.end(), keys.keyids.begin(), keys.keyids.end());
        }
        members["keys"] = keys_json(all_keyids);
        members["roles"] = object(role_members);
    } else if (name == "timestamp" || name == "snapshot") {
        members["_type"] = json_string(name);
        Members files;
        for (const auto& [file, description] : role.meta)
            files[file] = meta(description);
        members["meta"] = object(files);
    } else {
        members["_type"] = json_string("targets");
        members["targets"] = object(Members(role.targets.begin(), role.targets.end()));
        if (role.delegations) {
            std::vector<std::string> keyids;
            std::vector<std::string> delegated;
            for (const TufDelegation& d : *role.delegations) {
                keyids.insert(keyids.end(), d.keyids.begin(), d.keyids.end());
                Members entry{{"keyids", strings(d.keyids)},
                              {"name", json_string(d.name)},
                              {"terminating", d.terminating ? "true" : "false"},
                              {"threshold", std::to_string(d.threshold)}};
                if (d.paths)
                    entry["paths"] = strings(*d.paths);
                if (d.path_hash_prefixes)
                    entry["path_hash_prefixes"] = strings(*d.path_hash_prefixes);
                delegated.push_back(object(entry));
            }
            members["delegations"] =
                object({{"keys", keys_json(keyids)}, {"roles", array(delegated)}});
        }
    }
    return object(members);
}

std::string TufRepository::sign(const std::string& role) const {
    const std::string signed_part = signed_json(role);
    std::vector<std::string> signatures;
    for (const auto& keyid : roles.at(role).signers) {
        signatures.push_back(object({{"keyid", json_string(keyid)},
                                     {"sig", json_string(keys_.at(keyid).sign(signed_part))}}));
    }
    // Canonical text holds control characters raw (PEM keys end their lines in strings); a
    // file writes them escaped, as JSON requires.
    std::string file;
    for (char c : object({{"signatures", array(signatures)}, {"signed", signed_part}})) {
        if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            file += "\\u00";
            file.push_back(kHex[c >> 4]);
            file.push_back(kHex[c & 0x0f]);
        } else {
            file.push_back(c);
        }
    }
    return file;
}

void TufRepository::publish(const std::string& role) {
    const std::string bytes = sign(role);
    const std::uint64_t version = roles.at(role).version;
    published[role][version] = bytes;
    latest[role] = bytes;
    TufMeta description{version, std::nullopt, {}};
    if (describe_length_and_hashes) {
        description.length = bytes.size();
        description.hashes["sha256"] = trust::hex_digest("sha256", bytes).value_or("");
    }
    if (role == "snapshot")
        roles["timestamp"].meta["snapshot.json"] = description;
    else if (role != "root" && role != "timestamp")
        roles["snapshot"].meta[role + ".json"] = description;
}

void TufRepository::bump(const std::string& role) {
    ++roles.at(role).version;
    publish(role);
}

void TufRepository::update_snapshot() {
    bump("snapshot");
    bump("timestamp");
}

void TufRepository::update_targets(const std::string& role) {
    bump(role);
    update_snapshot();
}

void TufRepository::add_target(const std::string& role, const std::string& path,
                               const std::string& bytes) {
    const std::string sha256 = trust::hex_digest("sha256", bytes).value_or("");
    roles.at(role).targets[path] = object({{"hashes", object({{"sha256", json_string(sha256)}})},
                                           {"length", std::to_string(bytes.size())}});
    target_hash_[path] = sha256;
    serve_target_bytes(path, bytes);
}

void TufRepository::serve_target_bytes(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    target_bytes_[path] = bytes;
    target_bytes_[path.substr(0, base) + target_hash_[path] + "." + path.substr(base)] = bytes;
}

void TufRepository::delegate(const std::string& from, TufDelegation delegation) {
    const std::string keyid = add_key();
    delegation.keyids.push_back(keyid);
    TufRole& role = roles[delegation.name];
    role.signers = {keyid};
    role.expires = now() + 30 * kDay;
    auto& list = roles.at(from).delegations;
    if (!list)
        list.emplace();
    list->push_back(std::move(delegation));
}

std::map<std::string, std::string> TufRepository::static_files(
    const std::string& metadata_dir, const std::string& targets_dir) const {
    std::map<std::string, std::string> files;
    for (const auto& [role, versions] : published) {
        for (const auto& [version, bytes] : versions)
            files[metadata_dir + std::to_string(version) + "." + role + ".json"] = bytes;
    }
    for (const auto& [role, bytes] : latest)
        files[metadata_dir + role + ".json"] = bytes;
    for (const auto& [path, bytes] : target_bytes_)
        files[targets_dir + path] = bytes;
    return files;
}

void TufRepository::serve(TestHttpServer& server) {
    server.get(
        "/metadata/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
            std::string name = request.matches[1];
            const std::string* bytes = nullptr;
            if (name.ends_with(".json")) {
                name.resize(name.size() - 5);
                const std::size_t dot = name.find('.');
                const std::string number = name.substr(0, dot);
                const bool versioned = dot != std::string::npos && !number.empty() &&
                                       number.find_first_not_of("0123456789") == std::string::npos;
                if (versioned) {
                    auto role = published.find(name.substr(dot + 1));
                    if (role != published.end()) {
                        auto version = role->second.find(std::stoull(number));
                        if (version != role->second.end())
                            bytes = &version->second;
                    }
                }
                if (bytes == nullptr && latest.contains(name))
                    bytes = &latest[name];
            }
            if (bytes == nullptr) {
                response.status = 404;
                return;
            }
            response.set_content(*bytes, "application/json");
        });
    server.get("/targets/(.+)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   auto found = target_bytes_.find(request.matches[1]);
                   if (found == target_bytes_.end()) {
                       response.status = 404;
                       return;
                   }
                   response.set_content(found->second, "application/octet-stream");
               });
}

}  // namespace brenmoor::testing
