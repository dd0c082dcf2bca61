#pragma once

// Signed metadata is checked over every field it holds, known or not, so it is read whole into
// a small tree first and interpreted from there.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace brenmoor::trust {

struct JsonNode {
    enum class Kind { null, boolean, number, string, object, array };
    Kind kind = Kind::null;
    bool boolean = false;
    // A string's content, or a number exactly as written.
    std::string text;
    // An object's members sorted by key (byte order); keys are unique.
    std::vector<std::pair<std::string, JsonNode>> members;
    std::vector<JsonNode> elements;

    bool is_object() const { return kind == Kind::object; }
    // The member's value, or nullptr when the object has no such key.
    const JsonNode* find(std::string_view key) const;
};

// Reads one JSON value; a key given twice in an object is refused.
Result<JsonNode> parse_json(std::string_view text);

}  // namespace brenmoor::trust
