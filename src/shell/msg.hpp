#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenmoor::shell {

// The page's command message, {"cmd": "..."}.
struct Msg {
    std::string cmd;
    bool operator==(const Msg&) const = default;
};

// A JSON object with one string member "cmd" (other members ignored), or an array holding
// exactly one string. Anything else, including a second "cmd" or trailing text, is nothing.
std::optional<Msg> parse_msg(std::string_view text);

}  // namespace brenmoor::shell
