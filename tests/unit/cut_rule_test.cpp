#include "updater/delta/cut_rule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/pseudo_random.hpp"

namespace brenmoor::updater::delta {
namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::vector<std::size_t> cut_offsets(std::span<const unsigned char> data) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < data.size();) {
        at += cut_length(data.subspan(at));
        cuts.push_back(at);
    }
    return cuts;
}

TEST(CutRule, gear_table_is_splitmix64_from_the_documented_seed) {
    EXPECT_EQ(kGearTable[0], 0x1474db8ef2efff60u);
    EXPECT_EQ(kGearTable[1], 0xfbe790af98d41d96u);
    EXPECT_EQ(kGearTable[255], 0xd826e3df24f67c74u);
}

TEST(CutRule, cut_points_of_pseudo_random_bytes_are_pinned) {
    std::string data = testing::pseudo_random_bytes(8u << 20, 1);
    auto cuts = cut_offsets(bytes_of(data));
    std::vector<std::size_t> first(cuts.begin(), cuts.begin() + 12);
    EXPECT_EQ(first, (std::vector<std::size_t>{65021, 83905, 183952, 230134, 321777, 384143, 441896,
                                               521693, 634450, 690229, 764021, 809819}));
    EXPECT_EQ(cuts.size(), 128u);  // a mean of 64 KiB
    EXPECT_EQ(cuts.back(), data.size());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::size_t length = cuts[i] - (i ? cuts[i - 1] : 0);
        EXPECT_GE(length, kMinChunk);
        EXPECT_LE(length, kMaxChunk);
    }
}

TEST(CutRule, the_hash_at_the_minimum_already_covers_the_bytes_before_it) {
    // The 64 bytes ending here meet the condition; a hash begun at the minimum would not see
    // the 54 of them that lie before it and cut elsewhere.
    std::string data = testing::pseudo_random_bytes(1u << 20, 9);
    EXPECT_EQ(cut_length(bytes_of(data).subspan(160576)), kMinChunk + 10);
}

TEST(CutRule, an_insertion_moves_only_the_cuts_near_it) {
    std::string data = testing::pseudo_random_bytes(4u << 20, 2);
    auto before = cut_offsets(bytes_of(data));
    std::string edited = data;
    edited.insert(1'000'003, "1234567");
    auto after = cut_offsets(bytes_of(edited));
    std::size_t moved = 0;
    for (std::size_t cut : before) {
        std::size_t shifted = cut > 1'000'003 ? cut + 7 : cut;
        if (std::find(after.begin(), after.end(), shifted) == after.end())
            ++moved;
    }
    EXPECT_LE(moved, 2u);
}

TEST(CutRule, constant_bytes_cut_at_the_longest_length) {
    std::vector<unsigned char> zeros(1u << 20);
    auto cuts = cut_offsets(zeros);
    for (std::size_t i = 0; i < cuts.size(); ++i)
        EXPECT_EQ(cuts[i], (i + 1) * kMaxChunk);
}

TEST(CutRule, short_input_is_one_chunk) {
    std::vector<unsigned char> data(kMinChunk + 10, 7);
    EXPECT_EQ(cut_length({data.data(), 100}), 100u);
    EXPECT_EQ(cut_length({data.data(), kMinChunk}), kMinChunk);
    EXPECT_EQ(cut_length({}), 0u);
}

}  // namespace
}  // namespace brenmoor::updater::delta
