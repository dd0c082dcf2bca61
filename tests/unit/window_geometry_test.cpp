#include "shell/window_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brenmoor::shell {
namespace {

TEST(WindowGeometry, corner_cut_follows_scale_rounds_half_away_and_stays_within_half_sides) {
    struct Case {
        double scale;
        int width;
        int height;
        int cut;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The expected cut is 22 times the scale, rounded, then capped at half the shorter side. Only
    // 38.5 tells half-away from half-to-even rounding, which would give 38; 27.5 becomes 28 either
    // way.
    for (const Case& c : {
             Case{1.0, 1060, 740, 22}, Case{1.5, 1590, 1110, 33}, Case{2.0, 2120, 1480, 44},
             Case{1.25, 1325, 925, 28},   // 27.5 rounds up
             Case{1.75, 1855, 1295, 39},  // 38.5 rounds up
             Case{1.1, 1166, 814, 24},    // 24.2 rounds down
             Case{1.0, 30, 740, 15},      // half the width
             Case{1.0, 1060, 21, 10},     // half the height, truncated
             Case{1.0, 0, 0, 0}, Case{nan, 1060, 740, 0},
             Case{inf, 1060, 740, 370},  // saturates, then the half-side limit applies
         }) {
        EXPECT_EQ(corner_cut(c.scale, c.width, c.height), c.cut)
            << "scale " << c.scale << " size " << c.width << "x" << c.height;
    }
}

TEST(WindowGeometry, window_is_centred_and_never_placed_before_the_monitor_origin) {
    struct Case {
        Rect monitor;
        Point origin;
    };
    // The origin is the monitor's corner plus half the spare space, which counts as zero when
    // negative: 1920 - 1060 leaves 860, so left is 430. Monitor corners may be negative
    // themselves, as in -1280 + 110 = -1170.
    for (const Case& c : {
             Case{{0, 0, 1920, 1080}, {430, 170}},
             Case{{1920, 0, 1280, 1024}, {2030, 142}},  // second monitor to the right
             Case{{-1280, -200, 1280, 1024}, {-1170, -58}},
             Case{{0, 0, 1061, 741}, {0, 0}},       // odd remainder truncates
             Case{{100, 50, 800, 600}, {100, 50}},  // monitor smaller than the window
             Case{{0, 0, 0, 0}, {0, 0}},            // unreadable monitor
         }) {
        EXPECT_EQ(centered_origin(c.monitor, kWindowWidth, kWindowHeight), c.origin)
            << c.monitor.left << "," << c.monitor.top << " " << c.monitor.width << "x"
            << c.monitor.height;
    }
}

TEST(WindowGeometry, the_window_and_its_corner_shrink_to_the_work_area_down_to_a_minimum) {
    struct Case {
        Rect work_area;
        WindowFit fit;
        int cut;  // at scale factor 1
    };
    for (const Case& c : {
             Case{{0, 0, 1920, 1080}, {1.0, 1060, 740}, 22},
             Case{{0, 0, 1366, 768}, {1.0, 1060, 740}, 22},
             Case{{0, 0, 1060, 740}, {1.0, 1060, 740}, 22},  // exactly the window
             Case{{0, 0, 1280, 720}, {720.0 / 740, 1031, 720}, 21},
             Case{{0, 0, 1024, 600}, {600.0 / 740, 859, 600}, 18},
             Case{{0, 0, 900, 1080}, {900.0 / 1060, 900, 628}, 19},  // the width sets it
             Case{{0, 0, 320, 240}, {kMinimumFit, 742, 518}, 15},    // never smaller
             Case{{0, 0, 0, 0}, {1.0, 1060, 740}, 22},               // unreadable monitor
         }) {
        const WindowFit fit = fit_window(c.work_area);
        const std::string area =
            std::to_string(c.work_area.width) + "x" + std::to_string(c.work_area.height);
        EXPECT_DOUBLE_EQ(fit.factor, c.fit.factor) << area;
        EXPECT_EQ(fit.width, c.fit.width) << area;
        EXPECT_EQ(fit.height, c.fit.height) << area;
        EXPECT_EQ(corner_cut(fit.factor, fit.width, fit.height), c.cut) << area;
    }
    // At scale factor 2 the cut shrinks with the window too: 22 x 2 x 0.7 = 30.8.
    EXPECT_EQ(corner_cut(2 * kMinimumFit, 2 * 742, 2 * 518), 31);
}

TEST(WindowGeometry, a_fitted_window_is_centred_then_kept_clear_of_the_panels) {
    struct Case {
        Rect monitor;
        Rect work_area;
        int width;
        int height;
        Point origin;
    };
    for (const Case& c : {
             Case{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1060, 740, {430, 170}},
             // A bottom panel that the centred window does not reach changes nothing.
             Case{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1060, 740, {430, 170}},
             Case{{0, 0, 1280, 720}, {0, 27, 1280, 693}, 1011, 693, {134, 27}},  // top bar
             Case{{1920, 0, 1280, 720}, {1920, 27, 1280, 693}, 1011, 693, {2054, 27}},
             Case{{0, 0, 1024, 600}, {70, 0, 954, 600}, 954, 600, {70, 0}},  // left dock
             // Larger than the work area even at the minimum: from its top-left corner.
             Case{{0, 0, 640, 480}, {0, 24, 640, 456}, 742, 518, {0, 24}},
         }) {
        EXPECT_EQ(fitted_origin(c.monitor, c.work_area, c.width, c.height), c.origin)
            << c.work_area.left << "," << c.work_area.top << " " << c.work_area.width << "x"
            << c.work_area.height;
    }
}

TEST(WindowGeometry, octagon_points_are_exact_and_reach_the_right_and_bottom_edges) {
    // Clockwise on screen from the left side; 1060 and 740 lie one past the last pixel.
    const std::array<Point, 8> expected{
        {{0, 22}, {22, 0}, {1038, 0}, {1060, 22}, {1060, 718}, {1038, 740}, {22, 740}, {0, 718}}};
    EXPECT_EQ(octagon_points(1060, 740, 22), expected);
}

bool inside(const std::vector<Rect>& rows, int x, int y) {
    for (const Rect& r : rows) {
        if (y >= r.top && y < r.top + r.height && x >= r.left && x < r.left + r.width)
            return true;
    }
    return false;
}

TEST(WindowGeometry, octagon_rows_cut_the_corners_symmetrically_and_fill_the_rest) {
    const int w = 1060;
    const int h = 740;
    const int c = 22;
    const std::vector<Rect> rows = polygon_rows(octagon_points(w, h, c), h);

    // c - 1 narrowed rows above and below one merged full-width block: the last row of
    // each cut already reaches the side, its first pixel centre lying on the diagonal.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * c - 1));
    // This is {0, 21, 1060, 698}. The ASSERT on the row count ends the test before this index
    // could run past the end.
    EXPECT_EQ(rows[c - 1], (Rect{0, c - 1, w, h - 2 * (c - 1)}));

    long long area = 0;
    int next_top = 0;
    // Rows must follow one another without gap or overlap, since the area sum alone could hide one
    // cancelling the other.
    for (const Rect& r : rows) {
        EXPECT_EQ(r.top, next_top);
        next_top = r.top + r.height;
        EXPECT_GE(r.left, 0);
        EXPECT_EQ(r.left, w - (r.left + r.width)) << "row " << r.top;  // mirror image
        area += static_cast<long long>(r.width) * r.height;
    }
    EXPECT_EQ(next_top, h);
    // Each corner loses the c(c-1)/2 pixels whose centres lie outside the diagonal.
    EXPECT_EQ(area, static_cast<long long>(w) * h - 2LL * c * (c - 1));

    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(c); ++i) {
        const Rect& bottom = rows[rows.size() - 1 - i];
        EXPECT_EQ(rows[i].left, bottom.left) << "row " << i;  // upside down too
        EXPECT_EQ(rows[i].width, bottom.width) << "row " << i;
    }
    // The centre of row 0 is at y = 0.5, where the diagonal x + y = 22 passes x = 21.5, the centre
    // of pixel 21. A centre on the line counts as inside, so the row starts at 21 and is 1018
    // wide.
    EXPECT_EQ(rows.front(), (Rect{c - 1, 0, w - 2 * (c - 1), 1}));
    EXPECT_EQ(rows.back(), (Rect{c - 1, h - 1, w - 2 * (c - 1), 1}));

    // The centre of pixel (10, 10) sums to 21, short of the diagonal's 22, while (12, 12) below
    // sums to 25 and is kept.
    for (const Point corner : {Point{0, 0}, Point{w - 1, 0}, Point{0, h - 1}, Point{w - 1, h - 1},
                               Point{10, 10}, Point{w - 11, h - 11}}) {
        EXPECT_FALSE(inside(rows, corner.x, corner.y)) << corner.x << "," << corner.y;
    }
    for (const Point in : {Point{c, 0}, Point{0, c}, Point{12, 12}, Point{w - 1, h / 2},
                           Point{w / 2, h - 1}, Point{w - 13, h - 13}}) {
        EXPECT_TRUE(inside(rows, in.x, in.y)) << in.x << "," << in.y;
    }
}

TEST(WindowGeometry, a_zero_cut_is_one_rectangle) {
    EXPECT_EQ(polygon_rows(octagon_points(300, 200, 0), 200),
              (std::vector<Rect>{{0, 0, 300, 200}}));
}

}  // namespace
}  // namespace brenmoor::shell
