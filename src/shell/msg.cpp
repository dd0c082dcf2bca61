#include "shell/msg.hpp"

#include <array>

#include "metadata/json_reading.hpp"

namespace brenmoor::shell {
namespace {

namespace json = metadata::json;

constexpr std::string_view kMsgExpected = "a command message";

// {"cmd": "..."}: other members skipped, a second "cmd" refused.
class MsgRecord final : public json::RecordFrame {
  public:
    explicit MsgRecord(json::StringTarget& cmd) : RecordFrame(kMsgExpected), cmd_(cmd) {
        use_fields(fields_);
    }

  private:
    void begin() override {}

    json::StringTarget& cmd_;
    const std::array<json::Field, 1> fields_{{{"cmd", &cmd_, true}}};
};

// ["..."]: exactly one string.
class MsgTuple final : public json::TupleFrame {
  public:
    explicit MsgTuple(json::StringTarget& cmd) : TupleFrame(kMsgExpected), cmd_(cmd) {
        use_elements(elements_);
    }

  private:
    void begin() override {}

    json::StringTarget& cmd_;
    const std::array<json::Target*, 1> elements_{{&cmd_}};
};

}  // namespace

std::optional<Msg> parse_msg(std::string_view text) {
    // The page never learns why a message was ignored, so the reader's error is dropped. The
    // reader is iterative: no nesting depth can exhaust the UI thread's stack.
    Msg msg;
    json::StringTarget cmd(msg.cmd);
    MsgRecord record(cmd);
    MsgTuple tuple(cmd);
    json::RecordOrTupleSlot root(record, tuple, kMsgExpected);
    if (!json::read(text, root))
        return std::nullopt;
    return msg;
}

}  // namespace brenmoor::shell
