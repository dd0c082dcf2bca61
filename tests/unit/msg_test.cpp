#include "shell/msg.hpp"

#include <gtest/gtest.h>

namespace brenmoor::shell {
namespace {

TEST(MsgParsing, accepts_an_object_or_a_one_string_array) {
    struct Case {
        std::string text;
        std::string cmd;
    };
    const Case cases[] = {
        {R"({"cmd":"launch"})", "launch"},
        {" \n\t{ \"cmd\" : \"repair\" }\r\n ", "repair"},
        {R"({"source":"button","cmd":"launch","n":[1,{"cmd":2}]})", "launch"},
        {R"({"extra":{"cmd":"x"},"cmd":"check_update"})", "check_update"},
        {R"({"\u0063md":"get_state"})", "get_state"},
        {R"({"cmd":"Launch"})", "Launch"},  // case is the caller's business
        {R"({"cmd":""})", ""},
        {R"(["repair"])", "repair"},
        {R"( [ "drag" ] )", "drag"},
        {R"({"cmd":"caf\u00e9"})", "café"},
    };
    for (const Case& c : cases) {
        auto msg = parse_msg(c.text);
        ASSERT_TRUE(msg) << c.text;
        EXPECT_EQ(msg->cmd, c.cmd) << c.text;
    }
}

TEST(MsgParsing, refuses_everything_else) {
    const std::string cases[] = {
        "",
        "   ",
        R"("launch")",
        "launch",
        "null",
        "{}",
        R"({"Cmd":"launch"})",
        R"({"cmd":1})",
        R"({"cmd":null})",
        R"({"cmd":true})",
        R"({"cmd":["launch"]})",
        R"({"cmd":{"name":"launch"}})",
        R"({"cmd":"launch","cmd":"launch"})",
        R"({"cmd":"launch","x":1,"cmd":"repair"})",
        R"({"cmd":"launch"} x)",
        R"({"cmd":"launch"}{"cmd":"launch"})",
        R"({"cmd":"launch"},)",
        R"({"cmd":"launch")",
        R"({"cmd":"launch",})",
        R"({'cmd':'launch'})",
        R"({"cmd":"launch"} // note)",
        "[]",
        R"(["repair","repair"])",
        R"([1])",
        R"([["repair"]])",
        R"([{"cmd":"repair"}])",
        std::string("{\"cmd\":\"launch\"}\0junk", 22),
        "{\"cmd\":\"\xff\"}",
        "{\"cmd\":\"a\nb\"}",
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(parse_msg(text)) << text;
}

TEST(MsgParsing, deep_nesting_in_an_ignored_member_is_no_danger) {
    const std::size_t depth = 1'000'000;
    const std::string text =
        R"({"cmd":"launch","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto msg = parse_msg(text);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->cmd, "launch");
}

}  // namespace
}  // namespace brenmoor::shell
