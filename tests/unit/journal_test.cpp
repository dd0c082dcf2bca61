#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/apply/journal.hpp"

namespace brenmoor::updater {
namespace {

TEST(Journal, written_form_is_compact_with_keys_in_order_and_reads_back) {
    std::vector<Operation> ops{{"Tandril_Data/a \"q\".bin", true, true},
                               {"old.txt", true, false},
                               {".brenmoor-installed.json", false, true}};
    std::string text = serialize_journal(ops);
    EXPECT_EQ(text, R"([{"path":"Tandril_Data/a \"q\".bin","had_original":true,"staged":true},)"
                    R"({"path":"old.txt","had_original":true,"staged":false},)"
                    R"({"path":".brenmoor-installed.json","had_original":false,"staged":true}])");
    auto back = parse_journal(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, ops);
    EXPECT_EQ(serialize_journal({}), "[]");
}

TEST(Journal, accepts_value_arrays_unknown_keys_and_white_space) {
    auto ops = parse_journal(
        "[ {\"extra\": {\"deep\": [1, {\"x\": null}]}, \"staged\": false,\n"
        "   \"path\": \"é/ü\", \"had_original\": true, \"more\": [[]]},\n"
        "  [\"b\", false, true] ]");
    ASSERT_TRUE(ops) << ops.error().message;
    EXPECT_EQ(*ops, (std::vector<Operation>{{"é/ü", true, false}, {"b", false, true}}));
}

TEST(Journal, an_unknown_member_nested_a_million_deep_is_skipped) {
    constexpr std::size_t kDepth = 1'000'000;
    std::string text = R"([{"x":)" + std::string(kDepth, '[') + std::string(kDepth, ']') +
                       R"(,"path":"a","had_original":true,"staged":false}])";
    auto ops = parse_journal(text);
    ASSERT_TRUE(ops) << ops.error().message;
    EXPECT_EQ(*ops, (std::vector<Operation>{{"a", true, false}}));
}

struct BadJournal {
    const char* text;
    const char* message;  // the whole expected error text
};

class JournalErrors : public ::testing::TestWithParam<BadJournal> {};

TEST_P(JournalErrors, are_refused_with_a_positioned_message) {
    auto ops = parse_journal(GetParam().text);
    ASSERT_FALSE(ops);
    EXPECT_EQ(ops.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, JournalErrors,
    ::testing::Values(
        BadJournal{"", "EOF while parsing a value at line 1 column 1"},
        BadJournal{R"([{"path":"a","had_orig)", "EOF while parsing a string at line 1 column 23"},
        BadJournal{"{}", "invalid type: map, expected a sequence at line 1 column 1"},
        BadJournal{"[1]",
                   "invalid type: integer `1`, expected struct Operation at line 1 column 2"},
        BadJournal{R"([{"path":"a","staged":true}])",
                   "missing field `had_original` at line 1 column 27"},
        BadJournal{R"([{"path":"a","path":"b","had_original":true,"staged":true}])",
                   "duplicate field `path` at line 1 column 19"},
        BadJournal{R"([{"x":1,"x":2,"path":"a","had_original":true,"staged":true}])",
                   "duplicate field `x` at line 1 column 11"},
        BadJournal{R"([{"path":7,"had_original":true,"staged":true}])",
                   "invalid type: integer `7`, expected a string at line 1 column 10"},
        BadJournal{R"([{"path":"a","had_original":"yes","staged":true}])",
                   "invalid type: string \"yes\", expected a boolean at line 1 column 33"},
        BadJournal{R"([{"path":"a","had_original":true,"staged":[]}])",
                   "invalid type: sequence, expected a boolean at line 1 column 43"},
        BadJournal{R"([["a",true]])",
                   "invalid length 2, expected an operation of 3 values at line 1 column 11"},
        BadJournal{R"([["a",true,true,[false,{}]]])",
                   "invalid length 4, expected an operation of 3 values at line 1 column 27"},
        BadJournal{R"([[true,"a",true]])",
                   "invalid type: boolean `true`, expected a string at line 1 column 6"},
        BadJournal{"[]\n[]", "trailing characters at line 2 column 1"},
        BadJournal{"[{\"path\":\"\xff\",\"had_original\":true,\"staged\":true}]",
                   "invalid unicode code point at line 1 column 11"}));

TEST(Journal, a_nul_byte_after_the_array_is_refused) {
    auto ops = parse_journal(std::string_view("[]\0[]", 5));
    ASSERT_FALSE(ops);
    EXPECT_EQ(ops.error().message, "trailing characters at line 1 column 3");
}

}  // namespace
}  // namespace brenmoor::updater
