#include "updater/delta/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/delta/rebuild_plan.hpp"

namespace brenmoor::updater::delta {
namespace {

TEST(ByteRanges, content_range_and_boundary_are_read_strictly) {
    auto part = parse_content_range("bytes 100-199/200");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->range, (ByteRange{100, 200}));
    EXPECT_EQ(part->total, 200u);
    for (const char* bad : {"bytes 100-199/199", "bytes 100-99/200", "bytes 1-2/*", "bytes */200",
                            "bytes -1-2/3", "bytes 1-2/3 ", "Bytes 1-2/3", "bytes 1 -2/3", ""})
        EXPECT_FALSE(parse_content_range(bad)) << bad;

    EXPECT_EQ(byteranges_boundary("multipart/byteranges; boundary=00000000000000000001"),
              "00000000000000000001");
    EXPECT_EQ(byteranges_boundary(R"(Multipart/ByteRanges;charset=x; BOUNDARY="a b")"), "a b");
    EXPECT_FALSE(byteranges_boundary("application/octet-stream"));
    EXPECT_FALSE(byteranges_boundary("multipart/byteranges"));
    EXPECT_FALSE(byteranges_boundary("multipart/mixed; boundary=x"));
}

struct Recorded final : PartSink {
    Status begin_part(const ContentRange& part) override {
        parts.push_back({part.range, ""});
        return {};
    }
    Status part_bytes(std::span<const char> bytes) override {
        parts.back().second.append(bytes.data(), bytes.size());
        return {};
    }
    std::vector<std::pair<ByteRange, std::string>> parts;
};

TEST(ByteRanges, a_multipart_body_is_split_into_its_parts_however_it_arrives) {
    const std::string body =
        "preamble\r\n--XY\r\nContent-Type: application/octet-stream\r\n"
        "content-range: bytes 0-4/20\r\n\r\nab\r\nc\r\n--XY\r\nContent-Range: bytes 10-11/20\r\n"
        "\r\n--\r\n--XY--\r\nepilogue";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, body.size()}) {
        MultipartReader reader("XY");
        Recorded sink;
        for (std::size_t at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(reader.feed(std::string_view(body).substr(at, piece), sink)) << piece;
        EXPECT_TRUE(reader.closed());
        ASSERT_EQ(sink.parts.size(), 2u);
        EXPECT_EQ(sink.parts[0].second, "ab\r\nc");
        EXPECT_EQ(sink.parts[1].first, (ByteRange{10, 12}));
        EXPECT_EQ(sink.parts[1].second, "--");
    }
    for (const char* bad :
         {"--XY\r\n\r\nno range", "--XY\r\nContent-Range: bytes 0-0/1\r\n\r\nab\r\n",
          "--XY\r\nContent-Range: x\r\n\r\n"}) {
        MultipartReader reader("XY");
        Recorded sink;
        EXPECT_FALSE(reader.feed(std::string_view(bad), sink)) << bad;
    }
    MultipartReader endless("XY");
    Recorded sink;
    EXPECT_FALSE(endless.feed(std::string(2000, 'x'), sink));
}

TEST(RebuildPlan, near_chunks_share_a_range_and_ranges_spread_over_requests) {
    ChunkIndex wanted;
    RebuildPlan plan;
    for (std::uint64_t i = 0; i < 6; ++i) {
        wanted.chunks.push_back({100, {}});
        plan.offsets.push_back(i * 100);
    }
    std::vector<std::size_t> chunks{0, 1, 3, 5};
    EXPECT_EQ(coalesce(wanted, plan, chunks, 0),
              (std::vector<ByteRange>{{0, 200}, {300, 400}, {500, 600}}));
    EXPECT_EQ(coalesce(wanted, plan, chunks, 100), (std::vector<ByteRange>{{0, 600}}));
    std::vector<ByteRange> ranges(250, ByteRange{0, 1});
    EXPECT_EQ(spread_requests(ranges, 100, 1).size(), 3u);
    EXPECT_EQ(spread_requests(ranges, 100, 4).size(), 4u);
    EXPECT_EQ(spread_requests(std::span(ranges).first(2), 100, 4).size(), 2u);
}

}  // namespace
}  // namespace brenmoor::updater::delta
