#include "trust/signed_envelope.hpp"

#include <set>

#include "trust/canonical_json.hpp"

namespace brenmoor::trust {

Result<SignedEnvelope> read_envelope(std::string_view bytes) {
    auto tree = parse_json(bytes);
    if (!tree)
        return fail(std::move(tree.error()));
    if (!tree->is_object())
        return fail("metadata is not a JSON object");
    const JsonNode* signed_part = tree->find("signed");
    const JsonNode* signatures = tree->find("signatures");
    if (signed_part == nullptr || !signed_part->is_object())
        return fail("metadata has no `signed` object");
    if (signatures == nullptr || signatures->kind != JsonNode::Kind::array)
        return fail("metadata has no `signatures` list");
    SignedEnvelope envelope;
    std::set<std::string> keyids;
    for (const JsonNode& entry : signatures->elements) {
        const JsonNode* keyid = entry.find("keyid");
        const JsonNode* sig = entry.find("sig");
        if (!entry.is_object() || keyid == nullptr || sig == nullptr ||
            keyid->kind != JsonNode::Kind::string || sig->kind != JsonNode::Kind::string)
            return fail("a signature is not of the form {\"keyid\": ..., \"sig\": ...}");
        if (!keyids.insert(keyid->text).second)
            return fail("two signatures by keyid " + keyid->text);
        envelope.signatures.push_back({keyid->text, sig->text});
    }
    auto canonical = canonical_json(*signed_part);
    if (!canonical)
        return fail(std::move(canonical.error()));
    envelope.canonical_signed = std::move(*canonical);
    for (auto& [key, value] : tree->members) {
        if (key == "signed")
            envelope.signed_part = std::move(value);
    }
    return envelope;
}

Status check_threshold(const SignedEnvelope& envelope, const KeyTable& keys, const RoleKeys& role,
                       std::string_view role_name) {
    std::set<MetadataKey> signed_by;
    for (const std::string& keyid : role.keyids) {
        auto key = keys.find(keyid);
        if (key == keys.end())
            continue;
        for (const Signature& signature : envelope.signatures) {
            if (signature.keyid == keyid &&
                verify_signature(key->second, signature.sig, envelope.canonical_signed)) {
                signed_by.insert(key->second);
            }
        }
    }
    if (signed_by.size() < role.threshold) {
        return fail(std::string(role_name) + " is signed by " + std::to_string(signed_by.size()) +
                    " of the " + std::to_string(role.threshold) + " keys it needs");
    }
    return {};
}

}  // namespace brenmoor::trust
