#include "trust/json_tree.hpp"

#include <algorithm>
#include <deque>

#include "metadata/json_reading.hpp"

namespace brenmoor::trust {
namespace {

namespace json = metadata::json;

// Metadata nests a handful of levels; the bound keeps the recursive walks over a tree (its
// canonical form, its destruction) within the stack whatever a server sends.
constexpr std::size_t kMaxDepth = 100;

class TreeBuilder;

// Reads the content of the open container at one depth; one frame per depth is reused, since
// only one container is open at each depth at a time.
class NodeFrame final : public json::Frame {
  public:
    NodeFrame(TreeBuilder& builder, std::size_t depth) : builder_(builder), depth_(depth) {}
    void open(JsonNode& node) { node_ = &node; }
    Result<json::Target*> member(std::string_view key) override;
    json::Target* element() override;
    Status close() override;

  private:
    TreeBuilder& builder_;
    std::size_t depth_;
    JsonNode* node_ = nullptr;
};

// Fills one node from the value that stands where it is expected.
class NodeTarget final : public json::Target {
  public:
    NodeTarget(TreeBuilder& builder, std::size_t depth) : builder_(builder), depth_(depth) {}
    void aim(JsonNode& node) { node_ = &node; }
    Result<json::Frame*> take(const json::Value& value) override;

  private:
    TreeBuilder& builder_;
    std::size_t depth_;
    JsonNode* node_ = nullptr;
};

class TreeBuilder {
  public:
    NodeTarget& target(std::size_t depth) {
        grow(depth);
        return levels_[depth].target;
    }
    NodeFrame& frame(std::size_t depth) {
        grow(depth);
        return levels_[depth].frame;
    }

  private:
    struct Level {
        Level(TreeBuilder& builder, std::size_t depth)
            : target(builder, depth), frame(builder, depth) {}
        NodeTarget target;
        NodeFrame frame;
    };
    void grow(std::size_t depth) {
        while (levels_.size() <= depth)
            levels_.emplace_back(*this, levels_.size());
    }
    // Stable addresses while it grows.
    std::deque<Level> levels_;
};

Result<json::Frame*> NodeTarget::take(const json::Value& value) {
    using Kind = json::Value::Kind;
    switch (value.kind) {
        case Kind::null:
            node_->kind = JsonNode::Kind::null;
            return nullptr;
        case Kind::boolean:
            node_->kind = JsonNode::Kind::boolean;
            node_->boolean = value.boolean;
            return nullptr;
        case Kind::number:
            node_->kind = JsonNode::Kind::number;
            node_->text.assign(value.text);
            return nullptr;
        case Kind::string:
            node_->kind = JsonNode::Kind::string;
            node_->text.assign(value.text);
            return nullptr;
        case Kind::object:
        case Kind::array:
            break;
    }
    if (depth_ >= kMaxDepth)
        return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    node_->kind = value.kind == Kind::object ? JsonNode::Kind::object : JsonNode::Kind::array;
    NodeFrame& frame = builder_.frame(depth_);
    frame.open(*node_);
    return &frame;
}

// Values inside the container at this depth sit one level deeper. The parent's vector only
// grows once the previous member's subtree is closed, so the aimed node stays in place.
Result<json::Target*> NodeFrame::member(std::string_view key) {
    node_->members.emplace_back(std::string(key), JsonNode{});
    NodeTarget& target = builder_.target(depth_ + 1);
    target.aim(node_->members.back().second);
    return &target;
}

json::Target* NodeFrame::element() {
    node_->elements.emplace_back();
    NodeTarget& target = builder_.target(depth_ + 1);
    target.aim(node_->elements.back());
    return &target;
}

Status NodeFrame::close() {
    auto& members = node_->members;
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto twice =
        std::adjacent_find(members.begin(), members.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; });
    if (twice != members.end())
        return fail("duplicate key `" + twice->first + "`");
    return {};
}

}  // namespace

const JsonNode* JsonNode::find(std::string_view key) const {
    auto at =
        std::lower_bound(members.begin(), members.end(), key,
                         [](const auto& member, std::string_view k) { return member.first < k; });
    if (at == members.end() || at->first != key)
        return nullptr;
    return &at->second;
}

Result<JsonNode> parse_json(std::string_view text) {
    JsonNode root;
    TreeBuilder builder;
    NodeTarget& target = builder.target(0);
    target.aim(root);
    if (auto read = json::read(text, target); !read)
        return fail(std::move(read.error()));
    return root;
}

}  // namespace brenmoor::trust
