#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/verified_files.hpp"

namespace brenmoor::metadata {
namespace {

std::vector<std::string> paths_of(const VerifiedFiles& files) {
    std::vector<std::string> paths;
    for (const auto& [path, verified] : files)
        paths.push_back(path);
    return paths;
}

TEST(VerifiedFiles, keeps_the_order_of_adding_and_finds_every_member) {
    VerifiedFiles files;
    EXPECT_EQ(files.find("a"), nullptr);
    // Far more members than the first index holds, so it is rebuilt several times.
    for (int i = 0; i < 1000; ++i)
        files.insert_or_assign("f" + std::to_string(i), Verified{std::to_string(i), {}});
    files.insert_or_assign("f7", Verified{"again", {}});
    ASSERT_EQ(files.size(), 1000u);
    EXPECT_EQ(paths_of(files).front(), "f0");
    EXPECT_EQ(paths_of(files)[7], "f7");
    EXPECT_EQ(files.at("f7").sha256, "again");
    for (int i : {0, 1, 500, 999})
        EXPECT_TRUE(files.contains("f" + std::to_string(i))) << i;
    EXPECT_FALSE(files.contains("f1000"));
    EXPECT_THROW((void)files.at("missing"), std::out_of_range);

    files.erase_if([](const auto& member) { return member.first != "f3" && member.first != "f1"; });
    EXPECT_EQ(paths_of(files), (std::vector<std::string>{"f1", "f3"}));
    EXPECT_TRUE(files.contains("f3"));
    EXPECT_FALSE(files.contains("f2"));
    files["new"].sha256 = "n";
    EXPECT_EQ(paths_of(files).back(), "new");
    EXPECT_EQ(files.at("new").sha256, "n");
}

TEST(VerifiedFiles, equal_sets_compare_equal_in_any_order) {
    VerifiedFiles one;
    VerifiedFiles two;
    one.insert_or_assign("a", Verified{"1", {1, 2, 3}});
    one.insert_or_assign("b", Verified{"2", {}});
    two.insert_or_assign("b", Verified{"2", {}});
    two.insert_or_assign("a", Verified{"1", {1, 2, 3}});
    EXPECT_EQ(one, two);
    two["a"].stamp.created = 4;
    EXPECT_NE(one, two);
    two.erase_if([](const auto& member) { return member.first == "a"; });
    EXPECT_NE(one, two);
}

}  // namespace
}  // namespace brenmoor::metadata
