#include "trust/canonical_json.hpp"

namespace brenmoor::trust {
namespace {

void append_string(std::string& out, const std::string& text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

Status append(std::string& out, const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::null:
            out += "null";
            return {};
        case JsonNode::Kind::boolean:
            out += node.boolean ? "true" : "false";
            return {};
        case JsonNode::Kind::number:
            if (node.text.find_first_of(".eE") != std::string::npos)
                return fail("canonical JSON holds no number `" + node.text + "`");
            // An integer reads back as its value: minus zero is zero.
            out += node.text == "-0" ? "0" : node.text;
            return {};
        case JsonNode::Kind::string:
            append_string(out, node.text);
            return {};
        case JsonNode::Kind::array: {
            out.push_back('[');
            for (std::size_t i = 0; i < node.elements.size(); ++i) {
                if (i > 0)
                    out.push_back(',');
                if (auto s = append(out, node.elements[i]); !s)
                    return s;
            }
            out.push_back(']');
            return {};
        }
        case JsonNode::Kind::object: {
            // The members are kept sorted by key already.
            out.push_back('{');
            for (std::size_t i = 0; i < node.members.size(); ++i) {
                if (i > 0)
                    out.push_back(',');
                append_string(out, node.members[i].first);
                out.push_back(':');
                if (auto s = append(out, node.members[i].second); !s)
                    return s;
            }
            out.push_back('}');
            return {};
        }
    }
    return {};
}

}  // namespace

Result<std::string> canonical_json(const JsonNode& node) {
    std::string out;
    if (auto s = append(out, node); !s)
        return fail(std::move(s.error()));
    return out;
}

}  // namespace brenmoor::trust
