#include "tools/publish/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brenmoor::publish {
namespace {

std::optional<std::uint64_t> threshold_of(std::string value) {
    std::vector<std::string_view> args{
        "--build-version", "1", "--delta-threshold", value, "b", "s"};
    auto command = parse_command_line(args);
    if (!command)
        return std::nullopt;
    return command->publish.delta_threshold;
}

TEST(PublishCommandLine, the_delta_threshold_takes_bytes_with_binary_suffixes) {
    std::vector<std::string_view> plain{"--build-version", "1", "b", "s"};
    EXPECT_EQ(parse_command_line(plain)->publish.delta_threshold, 16u << 20);
    EXPECT_EQ(threshold_of("0"), 0u);
    EXPECT_EQ(threshold_of("1000"), 1000u);
    EXPECT_EQ(threshold_of("64K"), 64u << 10);
    EXPECT_EQ(threshold_of("16M"), 16u << 20);
    EXPECT_EQ(threshold_of("2G"), 2ull << 30);
    for (const char* bad : {"", "M", "-1", "1.5M", "16MB", "16m", "16 M", "17179869184G"})
        EXPECT_FALSE(threshold_of(bad)) << bad;
    std::vector<std::string_view> rollback{"--rollback", "1", "--delta-threshold", "1M", "s"};
    EXPECT_EQ(parse_command_line(rollback).error().message,
              "--delta-threshold cannot be combined with --rollback");
}

}  // namespace
}  // namespace brenmoor::publish
