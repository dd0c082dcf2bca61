#include <gtest/gtest.h>

#include <sstream>

#include "tools/publish/progress_line.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using publish::Progress;
using publish::Stage;

TEST(PublishProgressLine, stays_quiet_for_short_publishes_and_clears_what_it_drew) {
    const Clock::time_point start{};
    std::ostringstream quiet;
    publish::ProgressLine short_run(quiet, start);
    short_run.show({Stage::hashing, 10, 100}, start + 900ms);
    short_run.finish();
    EXPECT_EQ(quiet.str(), "");

    std::ostringstream out;
    publish::ProgressLine line(out, start);
    line.show({Stage::hashing, 450'000'000, 1'000'000'000}, start + 1s);
    line.show({Stage::hashing, 460'000'000, 1'000'000'000}, start + 1s + 50ms);  // too soon
    line.show({Stage::storing, 0, 2000}, start + 1s + 60ms);  // a new stage shows at once
    line.finish();
    EXPECT_EQ(out.str(),
              "\r\x1b[Khashing 45% (450.0 MB of 1.0 GB)"
              "\r\x1b[Kstoring 0% (0 bytes of 2.0 kB)"
              "\r\x1b[K");
}

}  // namespace
}  // namespace brenmoor
