#include <gtest/gtest.h>

#include "app/failure_sentence.hpp"

namespace brenmoor::app {
namespace {

TEST(SpanishSize, decimal_units_with_a_comma_and_a_shortfall_never_rounded_into_enough) {
    struct Case {
        std::uint64_t bytes;
        SizeRounding rounding;
        const char* text;
    };
    const Case cases[] = {
        {0, SizeRounding::down, "0 MB"},
        {1'000'000, SizeRounding::up, "1 MB"},
        {16'777'228, SizeRounding::up, "16,8 MB"},
        {16'777'228, SizeRounding::down, "16,7 MB"},
        {99'960'000, SizeRounding::up, "100 MB"},
        {850'400'000, SizeRounding::down, "850 MB"},
        {850'400'000, SizeRounding::up, "851 MB"},
        {999'999'999, SizeRounding::down, "999 MB"},
        {1'000'000'000, SizeRounding::down, "1 GB"},
        {1'234'000'000, SizeRounding::down, "1,2 GB"},
        {1'234'000'000, SizeRounding::up, "1,3 GB"},
        {250'000'000'000, SizeRounding::up, "250 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spanish_size(c.bytes, c.rounding), c.text) << c.bytes;
}

}  // namespace
}  // namespace brenmoor::app
