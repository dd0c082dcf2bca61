#include <gtest/gtest.h>

#include <string>

#include "updater/text/byte_units.hpp"

namespace brenmoor::text {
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

TEST(ByteSize, one_decimal_in_powers_of_1000_in_each_spelling) {
    struct Case {
        std::uint64_t bytes;
        const char* symbols;
        const char* words;
    };
    const Case cases[] = {
        {0, "0 B", "0 bytes"},
        {1, "1 B", "1 byte"},
        {999, "999 B", "999 bytes"},
        {1000, "1.0 KB", "1.0 kB"},
        {12'600'000, "12.6 MB", "12.6 MB"},
        {999'950, "1000.0 KB", "1000.0 kB"},
        {4'500'000'000, "4.5 GB", "4.5 GB"},
        {2'000'000'000'000'000, "2000.0 TB", "2.0 PB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(byte_size(c.bytes), c.symbols) << c.bytes;
        EXPECT_EQ(byte_size_in_words(c.bytes), c.words) << c.bytes;
    }
    EXPECT_EQ(byte_rate(512), "512.0 B/s");
    EXPECT_EQ(byte_rate(20.0 * 1024 * 1024), "21.0 MB/s");
    EXPECT_EQ(byte_rate(5e12), "5000.0 GB/s");
}

}  // namespace
}  // namespace brenmoor::text
