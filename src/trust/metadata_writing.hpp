#pragma once

// Writing TUF metadata: small JSON trees built in code, and the file form of a signed role,
// {"signatures":[...],"signed":{...}}, whose signatures cover the canonical form of "signed".

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "trust/json_tree.hpp"
#include "trust/signed_envelope.hpp"

namespace brenmoor::trust {

JsonNode json_text(std::string_view text);
JsonNode json_number(std::uint64_t number);
JsonNode json_boolean(bool value);
JsonNode json_array(std::vector<JsonNode> elements);
// Members in any order; they are kept sorted by key, as the tree keeps them. A key given
// twice keeps its last value.
JsonNode json_object(std::vector<std::pair<std::string, JsonNode>> members);
// Adds the member, or replaces the value of one with that key.
void set_member(JsonNode& object, std::string_view key, JsonNode value);
void remove_member(JsonNode& object, std::string_view key);

// A key as root and delegations list it: {"keytype", "keyval": {"public"}, "scheme"}.
JsonNode key_json(const MetadataKey& key);

// The metadata file: canonical JSON but for control characters (PEM keys end their lines
// in strings), which JSON files must escape; it reads back to the same canonical form.
Result<std::string> metadata_file_text(const JsonNode& signed_part,
                                       const std::vector<Signature>& signatures);

}  // namespace brenmoor::trust
