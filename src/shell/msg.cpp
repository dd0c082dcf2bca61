#include "shell/msg.hpp"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace brenmoor::shell {
namespace {

// Follows the SAX events of one message; returning false stops the parse as invalid.
class MsgHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MsgHandler> {
  public:
    // Any scalar other than a string.
    bool Default() { return value(false); }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (!value(true))
            return false;
        if (depth_ == 1 && taking_cmd_)
            cmd_.emplace(text, length);
        return true;
    }
    bool StartObject() { return open(Root::object); }
    bool StartArray() { return open(Root::array); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (depth_ != 1)
            return true;
        taking_cmd_ = std::string_view(text, length) == "cmd";
        return !(taking_cmd_ && cmd_);  // a second "cmd" makes the message ambiguous
    }

    std::optional<Msg> result() const {
        if (!cmd_)
            return std::nullopt;
        return Msg{*cmd_};
    }

  private:
    enum class Root { none, object, array };

    // A value begins; is_string tells whether it is a string.
    bool value(bool is_string) {
        if (depth_ == 0)
            return false;  // a bare scalar is not a message
        if (depth_ > 1)
            return true;  // inside an ignored member
        if (root_ == Root::array) {
            if (cmd_ || !is_string)
                return false;
            taking_cmd_ = true;
            return true;
        }
        return !taking_cmd_ || is_string;
    }

    bool open(Root kind) {
        if (depth_ == 0) {
            root_ = kind;
        } else if (!value(false)) {
            return false;
        } else if (depth_ == 1) {
            taking_cmd_ = false;
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    Root root_ = Root::none;
    int depth_ = 0;
    bool taking_cmd_ = false;
    std::optional<std::string> cmd_;
};

}  // namespace

std::optional<Msg> parse_msg(std::string_view text) {
    // The reader takes NUL for the end of input; a raw NUL is never valid JSON anyway.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    MsgHandler handler;
    // Iterative, so no nesting depth can exhaust the UI thread's stack.
    if (!reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
            stream, handler))
        return std::nullopt;
    return handler.result();
}

}  // namespace brenmoor::shell
