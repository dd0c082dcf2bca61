#include "trust/metadata_writing.hpp"

#include <algorithm>

#include "trust/canonical_json.hpp"

namespace brenmoor::trust {

JsonNode json_text(std::string_view text) {
    JsonNode node;
    node.kind = JsonNode::Kind::string;
    node.text = text;
    return node;
}

JsonNode json_number(std::uint64_t number) {
    JsonNode node;
    node.kind = JsonNode::Kind::number;
    node.text = std::to_string(number);
    return node;
}

JsonNode json_boolean(bool value) {
    JsonNode node;
    node.kind = JsonNode::Kind::boolean;
    node.boolean = value;
    return node;
}

JsonNode json_array(std::vector<JsonNode> elements) {
    JsonNode node;
    node.kind = JsonNode::Kind::array;
    node.elements = std::move(elements);
    return node;
}

JsonNode json_object(std::vector<std::pair<std::string, JsonNode>> members) {
    JsonNode node;
    node.kind = JsonNode::Kind::object;
    for (auto& [key, value] : members)
        set_member(node, key, std::move(value));
    return node;
}

void set_member(JsonNode& object, std::string_view key, JsonNode value) {
    auto at = std::ranges::lower_bound(
        object.members, key, {},
        [](const auto& member) -> std::string_view { return member.first; });
    if (at != object.members.end() && at->first == key)
        at->second = std::move(value);
    else
        object.members.emplace(at, std::string(key), std::move(value));
}

void remove_member(JsonNode& object, std::string_view key) {
    std::erase_if(object.members, [&](const auto& member) { return member.first == key; });
}

JsonNode key_json(const MetadataKey& key) {
    return json_object({{"keytype", json_text(key.keytype)},
                        {"keyval", json_object({{"public", json_text(key.public_value)}})},
                        {"scheme", json_text(key.scheme)}});
}

Result<std::string> metadata_file_text(const JsonNode& signed_part,
                                       const std::vector<Signature>& signatures) {
    std::vector<JsonNode> listed;
    for (const Signature& signature : signatures) {
        listed.push_back(json_object(
            {{"keyid", json_text(signature.keyid)}, {"sig", json_text(signature.sig)}}));
    }
    auto canonical = canonical_json(
        json_object({{"signatures", json_array(std::move(listed))}, {"signed", signed_part}}));
    if (!canonical)
        return fail(std::move(canonical.error()));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string file;
    file.reserve(canonical->size() + 1);
    for (char c : *canonical) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            file += "\\u00";
            file.push_back(kHex[byte >> 4]);
            file.push_back(kHex[byte & 0x0f]);
        } else {
            file.push_back(c);
        }
    }
    file.push_back('\n');
    return file;
}

}  // namespace brenmoor::trust
